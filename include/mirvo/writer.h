#ifndef MIRVO_WRITER_H
#define MIRVO_WRITER_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

MIRVO_END_DECLS

#endif
