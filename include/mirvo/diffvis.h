/* Differential visibilities and achromatic piston correction.
 *
 * Every channel of a Vis entry (one frame, one baseline) is compared with a
 * reference made of the entry's other valid channels, after the achromatic
 * piston has been taken out. A channel is valid when its flag is zero and the
 * real part of its visibility is not BlankValue (a NaN counts as valid).
 *
 * Three-dimensional tables are mirvoCOMPLEX arrays made by
 * mirvoAlloc3DArrayComplex(nbWlen, nbBases, nbFrames, ...), indexed
 * [frame][baseline][channel]; the piston table is made by
 * mirvoAlloc2DArrayDouble(nbBases, nbFrames, ...), indexed [frame][baseline].
 *
 * On failure the functions write one line into the ErrorMessage, of the form
 * "<source file>:<line>: <text>", print nothing and leave their outputs
 * unchanged. */
#ifndef MIRVO_DIFFVIS_H
#define MIRVO_DIFFVIS_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

/* Fills, for every entry of `vis` and every channel below vis->nbWlen, the
 * four differential fields: diffVisAmp (the channel's amplitude over its
 * reference's, no unit), diffVisAmpErr (the standard deviation of the
 * interspectrum), diffVisPhi (the phase of the channel relative to its
 * reference, radians, in [-pi, pi]) and diffVisPhiErr (radians, from
 * mirvoAbacusErrPhi). Nothing else in either record changes.
 *
 * Where there is nothing to measure all four fields are BlankValue: a
 * flagged or blank channel, every channel of an entry with fewer than two
 * valid channels, and a channel whose reference is zero.
 *
 * `vis` must hold nbFrames x nbBases entries, each with its vis, sigma2Vis,
 * flag and four differential arrays; `wave` at least vis->nbWlen wavelengths
 * (nanometres). Returns mirvoSUCCESS, or mirvoFAILURE with both records
 * unchanged: a zero count fails as "toOiFits.cpp:1131: Allocation of
 * cNopTable failed", a record without entries with the wrapping's "Array to
 * wrap NULL". */
MIRVO_API CompletionStatus mirvoFakeZircaDiffVis(Vis *vis, Wavelength *wave, ErrorMessage errMsg);

/* Phase error (radians) of an interspectrum of standard deviation `sigma`,
 * or BlankValue beyond pi/sqrt(3). At pi/sqrt(3) itself the result is
 * +infinity. No state. */
MIRVO_API double mirvoAbacusErrPhi(double sigma);

/* Removes from every entry [frame][baseline] of `cpxVisTable` the phase
 * 2 pi opd / wlen of each channel, then multiplies the entry by the conjugate
 * of the mean of its valid channels, writing the result into `cNopTable`.
 * A channel whose real part is BlankValue, and every channel of an entry
 * whose piston is BlankValue, comes out BlankValue in both parts. `opd` and
 * `wlen` share one length unit (nanometres in this library).
 *
 * The input is only read; the output is another array of the same shape.
 * Returns mirvoSUCCESS, or mirvoFAILURE with the output untouched when the
 * working table cannot be allocated (the allocator's message stands) or an
 * array is missing. */
MIRVO_API CompletionStatus mirvoCorrect3DVisTableFromAchromaticPiston(
    mirvoCOMPLEX ***cpxVisTable, mirvoCOMPLEX ***cNopTable, int nbFrames, int nbBases, int nbWlen,
    const double *wlen, double **opd, ErrorMessage errMsg);

MIRVO_END_DECLS

#endif
