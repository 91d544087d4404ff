/* Conversion of a host's UV table into an OIFITS file, closure triplets and
 * date conversion.
 *
 * UV table: nbRows rows of rowLength floats, row after row. Columns of a
 * row: 0 u (m), 1 v (m), 2 third coordinate (not read), 3 date (MJD, days),
 * 4 time of day (s), 5 and 6 the two station numbers, then for every
 * channel c: 7+3c real part, 8+3c imaginary part, 9+3c error (the error of
 * the visibility and of V2 when noise is off; 0 or below counts as 1).
 * nbWlen = (rowLength - 7) / 3.
 *
 * The conversion entries follow the host convention: every argument by
 * reference; text arguments are NUL-terminated and the hidden length
 * arguments a host appends are ignored. They return a CompletionStatus:
 * mirvoSUCCESS when the file was written, mirvoFAILURE otherwise, with a
 * line on standard error. They always return to the host. Refused before
 * anything is read or written: a missing argument, a negative row count, a
 * row length below 10 (seven leading values and one channel), no table for
 * a positive row count. Failures after that release every record: an
 * empty table ("Found only 1 telescope, exiting"), a noise set-up refused
 * for a wavelength outside every band, more closures written than counted
 * (a duplicated baseline in a time group), exhausted memory, a failed save.
 * A missing or unreadable Array Description File is only warned about.
 *
 * A table of some 32 000 channels or more is computed on up to 8 worker
 * threads of the conversion's own, started and joined within the call,
 * while the calling thread writes the file; a host's own rangau_ is called
 * only from the calling thread. The file's bytes and the noise draws do not
 * depend on the threads. One conversion at a time per process. */
#ifndef MIRVO_CONVERSION_H
#define MIRVO_CONVERSION_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

/* Non-zero: the conversion routes every value through the noise routines.
 * Zero at load; a conversion whose instrument name does not begin with the
 * four bytes "NONE" sets it once the noise set-up has been accepted. Nothing
 * in the library clears it; the host may. */
MIRVO_API extern int do_noise;

MIRVO_API int do_conversion_uvt_oifits_(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const char *insName, const int *axisIsFrequency,
    const double *refChannel, const double *refValue, const double *channelIncrement,
    const float *expTime, const char *adfPath, const char *oifitsPath);

/* The conversion with the channels given as tables instead of an axis:
 * effWave and effBand hold nbWlen values each, in metres, as OI_WAVELENGTH
 * holds them (EFF_WAVE and EFF_BAND); the file's OI_WAVELENGTH gets exactly
 * these values, in any order and spacing. Everything else is as in
 * do_conversion_uvt_oifits_, whose evenly spaced axis is the special case
 * EFF_WAVE = ((c + 1) - refChannel) x increment + refValue. Also refused
 * before anything is read or written: a channel whose EFF_WAVE is not a
 * positive number or whose EFF_BAND is not a finite one. */
MIRVO_API int mirvoConvertUvTableChannels(
    const float *uvData, const int *rowLength, const int *nbRows, const char *arrayName,
    const double *arrayCenterCoordinates, const double *raRadians, const double *decRadians,
    const float *equinox, const char *targetName, const char *insName, const float *effWave,
    const float *effBand, const float *expTime, const char *adfPath, const char *oifitsPath);

/* Arguments 10 to 13 are accepted and not used. Wavelengths in micrometres;
 * the instrument is "NONE", the axis a wavelength axis and the integration
 * time 0. */
MIRVO_API int
telvoruvtabletooifitsfile_(const float *uvData, const int *rowLength, const int *nbRows,
                           const char *arrayName, const double *arrayCenterCoordinates,
                           const double *raRadians, const double *decRadians, const float *equinox,
                           const char *targetName, const void *unused10, const void *unused11,
                           const void *unused12, const void *unused13, const float *refWavelength,
                           const float *wavelengthStep, const double *refChannel,
                           const char *adfPath, const char *oifitsPath);

/* Progress of the conversions: once set, every conversion that gets past
 * its checks and opens its output calls function(rowsDone, rowsTotal,
 * bytesWritten, userData) on the host's thread: first with rowsDone 0, then
 * with rowsDone increasing, at most about once per thousandth of the rows,
 * and last with rowsDone equal to rowsTotal once every row is written (the
 * file is then put in place). Rows count the rows of the output's data
 * tables (OI_VIS2, OI_VIS and OI_T3) and bytesWritten their bytes so far.
 * The function must not start another conversion. A null function (the
 * initial setting) turns the calls off. */
typedef void (*mirvoProgressFunction)(long long rowsDone, long long rowsTotal,
                                      long long bytesWritten, void *userData);
MIRVO_API void mirvoSetProgressFunction(mirvoProgressFunction function, void *userData);

/* Closure triplets of one time group, rows first to last (0-based, both
 * included). uvtFindTriplets counts the triangles and writes the reference
 * station (first station of the first triangle's first row) when there is
 * one; uvtFindIndependentTriplets counts the triangles through the
 * reference station; uvtFillIndependentTriplets fills one Vis3 entry per
 * closure from entry *nbClosuresWritten on and advances that count. A
 * baseline present twice in the group yields more closures than counted:
 * they are counted on but never written past the record's table. Station
 * numbers are truncated to ints; NaN gives 0 and values beyond the int
 * range saturate. A range holding nothing (no table, last < first, first
 * < 0, rowLength < 7) gives no triangle. */
MIRVO_API int uvtFindTriplets(const float *uvData, int rowLength, int first, int last,
                              int *referenceStation);
MIRVO_API int uvtFindIndependentTriplets(const float *uvData, int rowLength, int first, int last);
MIRVO_API void uvtFillIndependentTriplets(const float *uvData, int rowLength, int first, int last,
                                          Vis3 *vis3, int *nbClosuresWritten);

/* Switches the library's informational printing off (non-zero) or back on
 * (zero) for the whole process, and returns the previous setting (1: it was
 * off), so a host can restore it. Printing is on at load. Off silences the
 * lines that only report progress or parameters: the noise set-up's
 * parameter lines (init_parameters_), strehl_'s line, and the conversion's
 * "Opening Array Description File", "Found N simultaneous telescopes" and
 * "Found total of N Independent Triplets." lines. Warnings and the line of
 * every failure print regardless. */
MIRVO_API int mirvoSetQuiet(int quiet);

/* Returns a static buffer, overwritten by every call:
 * "YYYY-MM-DDThh:mm:ss.ssss". */
MIRVO_API char *mirvoMJD2ISODate(double mjd);
/* Julian day number to Gregorian calendar date. */
MIRVO_API void mirvoJDNL2YMD(int jdn, int *year, int *month, int *day);

MIRVO_END_DECLS

#endif
