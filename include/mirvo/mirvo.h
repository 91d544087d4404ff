/* Umbrella header: every public declaration of mirvo. */
#ifndef MIRVO_MIRVO_H
#define MIRVO_MIRVO_H

#include "mirvo/types.h"
#include "mirvo/records.h"
#include "mirvo/arrays.h"
#include "mirvo/writer.h"
#include "mirvo/diffvis.h"
#include "mirvo/conversion.h"
#include "mirvo/noise.h"
#include "mirvo/model.h"

#endif
