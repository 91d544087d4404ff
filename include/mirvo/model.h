#ifndef MIRVO_MODEL_H
#define MIRVO_MODEL_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

MIRVO_END_DECLS

#endif
