#ifndef MIRVO_DIFFVIS_H
#define MIRVO_DIFFVIS_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

MIRVO_END_DECLS

#endif
