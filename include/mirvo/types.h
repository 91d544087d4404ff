/* Types shared by every mirvo subsystem. */
#ifndef MIRVO_TYPES_H
#define MIRVO_TYPES_H

#include "mirvo/export.h"

MIRVO_BEGIN_DECLS

/* Result of the record, conversion, writer and simulation functions.
 * Neither value is 0: test against the names, never against zero. */
typedef enum { mirvoFAILURE = 1, mirvoSUCCESS = 2 } CompletionStatus;

/* A failing function writes exactly one line of text into this buffer. */
typedef char ErrorMessage[256];

/* Marks a missing or invalid datum. Only exact equality counts: a NaN is not
 * blank. The OIFITS writer stores blank cells as FITS nulls. */
#define BlankValue (-1.0e10)

/* A complex number: real part first. */
typedef struct {
    double re;
    double im;
} mirvoCOMPLEX;

MIRVO_END_DECLS

#endif
