#ifndef MIRVO_NOISE_H
#define MIRVO_NOISE_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

MIRVO_END_DECLS

#endif
