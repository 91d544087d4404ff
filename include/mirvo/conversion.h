/* Conversion of a host's UV table into an OIFITS file, closure triplets and
 * date conversion.
 *
 * UV table: nbRows rows of rowLength floats, row after row. Columns of a
 * row: 0 u (m), 1 v (m), 2 third coordinate (not read), 3 date (MJD, days),
 * 4 time of day (s), 5 and 6 the two station numbers, then for every
 * channel c: 7+3c real part, 8+3c imaginary part, 9+3c weight.
 * nbWlen = (rowLength - 7) / 3.
 *
 * The two conversion entries follow the host convention: every argument by
 * reference; text arguments are NUL-terminated and the hidden length
 * arguments a host appends are ignored. They return a CompletionStatus. */
#ifndef MIRVO_CONVERSION_H
#define MIRVO_CONVERSION_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

/* Non-zero: the conversion routes every value through the noise routines.
 * Zero at load; a conversion with an instrument other than "NONE" sets it,
 * nothing in the library clears it. */
MIRVO_API extern int do_noise;

MIRVO_API int do_conversion_uvt_oifits_(const float *uvData, const int *rowLength,
                                        const int *nbRows, const char *arrayName,
                                        const double *arrayCenterCoordinates,
                                        const double *raRadians, const double *decRadians,
                                        const float *equinox, const char *targetName,
                                        const char *insName, const int *axisIsFrequency,
                                        const double *refChannel, const double *refValue,
                                        const double *channelIncrement, const float *expTime,
                                        const char *adfPath, const char *oifitsPath);

/* Arguments 10 to 13 are accepted and not used. Wavelengths in micrometres;
 * the instrument is "NONE", the axis a wavelength axis and the integration
 * time 0. */
MIRVO_API int telvoruvtabletooifitsfile_(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const void *unused10, const void *unused11,
    const void *unused12, const void *unused13, const float *refWavelength,
    const float *wavelengthStep, const double *refChannel, const char *adfPath,
    const char *oifitsPath);

/* Row ranges are 0-based, first and last included. */
MIRVO_API int uvtFindTriplets(const float *uvData, int rowLength, int first, int last,
                              int *referenceStation);
MIRVO_API int uvtFindIndependentTriplets(const float *uvData, int rowLength, int first, int last);
MIRVO_API void uvtFillIndependentTriplets(const float *uvData, int rowLength, int first, int last,
                                          Vis3 *vis3, int *nbClosuresWritten);

/* Returns a static buffer, overwritten by every call:
 * "YYYY-MM-DDThh:mm:ss.ssss". */
MIRVO_API char *mirvoMJD2ISODate(double mjd);
/* Julian day number to Gregorian calendar date. */
MIRVO_API void mirvoJDNL2YMD(int jdn, int *year, int *month, int *day);

MIRVO_END_DECLS

#endif
