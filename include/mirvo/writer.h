/* Writing OI records to an OIFITS file.
 *
 * mirvoSaveOiFile writes, in this order: an empty primary HDU, then the
 * binary tables OI_ARRAY (when array is given), OI_TARGET (target given),
 * OI_WAVELENGTH (wave given), OI_VIS (vis given and holding frames),
 * OI_VIS2 (vis2 holding frames), OI_T3 (vis3 given, allocated and holding
 * frames) and ZIRCA_DATA (vis given together with photometry, piston or
 * both, every given record holding frames). Absent tables leave no HDU, so
 * readers should find tables by EXTNAME. Last the primary header receives
 * DATE (UTC time of writing, "YYYY-MM-DDThh:mm:ss") and DATE-OBS (the whole
 * vis2->dateObs); the data tables carry only its first 10 characters.
 *
 * Every record except vis2 may be null. The data tables' INSNAME is
 * wave->insName, or "UNKNOWN" without wave; their ARRNAME is
 * array->arrayName, or "UNKNOWN" without array. A given vis or vis2 record
 * that is not allocated makes the call fail; an unallocated vis3 is skipped.
 * Text fields that fill their whole array without a NUL are read no further
 * than the array.
 *
 * Units converted on the way: wavelengths, bandwidths and pistons from
 * nanometres to metres, phases and their errors from radians to degrees.
 * In the per-channel double columns and FRINGE_CONTRAST_SNR an element
 * equal to BlankValue is stored as a FITS null, and a blank phase stays
 * blank through its conversion; a NaN is stored as a NaN. Wavelengths and
 * bandwidths have no null. The piston columns compare with BlankValue after
 * the conversion to metres, so a piston of BlankValue nanometres is written
 * as -10 m, not as a null. Flags are written as logicals from the low-order
 * byte of each flag.
 *
 * The records are only read, except that every written entry of vis has
 * diffVisAmp and diffVisAmpErr, and every written entry of vis3 has
 * vis3Amplitude and vis3AmplitudeError, set to BlankValue in all channels:
 * those columns are written all null.
 *
 * The path is a plain file name: no extended file-name syntax of the FITS
 * library applies ("!x.fits", "a[1].fits", "mem://x" or "-" name files
 * literally). The file is written under a temporary name in a private
 * directory created beside the target and renamed over the path only after
 * it was closed without error, so a failed save leaves whatever was at the
 * path untouched and removes its temporary file. A path naming a directory,
 * a device, a FIFO or a socket, or an existing file in a directory that
 * cannot be written, fails with
 * "mirvoSaveOiFile(): could not overwrite file <path>" in errMsg and nothing
 * on standard error.
 *
 * On failure every failing step prints "<function>(): <label> - <FITS
 * status text>" to standard error; errMsg receives the save function's own
 * line (a failing table adds "mirvoSaveOiFile(): writing <table> ..." after
 * the table writer's line). On success errMsg is not touched. */
#ifndef MIRVO_WRITER_H
#define MIRVO_WRITER_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

/* The values of a version 2 primary header that no record holds. Each field
 * is a text read up to its NUL, to the end of its array or to 68 characters
 * (what a FITS header holds), whichever comes first; an empty field (first
 * byte NUL) leaves the keyword its default. */
typedef struct {
    char origin[69];    /* ORIGIN: institution responsible for the file; UNKNOWN */
    char observer[69];  /* OBSERVER: who acquired the data; UNKNOWN */
    char insMode[69];   /* INSMODE: instrument mode; UNKNOWN */
    char reference[69]; /* REFERENC: bibliographic reference; UNKNOWN */
    char progId[69];    /* PROG_ID: programme identifier; UNKNOWN */
    char procSoft[69];  /* PROCSOFT: software; "mirvo <version>" */
    char obsTech[69];   /* OBSTECH: technique of observation; INTERFEROMETRY */
} OiFitsHeader;

/* The OIFITS version of the files written from the next save or conversion
 * on: 1 (the initial setting) or 2, and the values `header` gives (may be
 * null: every field empty; the values are copied, and written only in
 * version 2). Version 2 files differ from version 1 files only in what that
 * version defines: every table has OI_REVN = 2; the primary header adds
 * CONTENT = 'OIFITS2', TELESCOP (the array name), INSTRUME (the instrument
 * name), OBJECT (the target's name, 'MULTI' for several), and ORIGIN,
 * OBSERVER, INSMODE, REFERENC, PROG_ID, PROCSOFT and OBSTECH from `header`
 * or their defaults above; OI_ARRAY adds the columns FOV (the diffraction
 * FWHM, 1.029 lambda / D in arcseconds at the middle of the band; null
 * without wavelengths or a diameter above 0) and FOVTYPE ('FWHM'); OI_TARGET
 * spells its units "yr" and "deg/yr" and holds TARGET and SPECTYP in 32
 * characters (version 1: the first 16); OI_VIS adds AMPTYP and PHITYP =
 * 'differential' and the column VISREFMAP (NWAVE x NWAVE logicals, TDIM
 * '(NWAVE,NWAVE)': element (i, j) true when channel j is part of the
 * reference of channel i, as mirvoFakeZircaDiffVis forms it: the entry's
 * other channels that are neither flagged nor blank, when i is one of them
 * and at least two are); TIME is 0 in every row of OI_VIS, OI_VIS2 and
 * OI_T3 (MJD holds the time). The other data are the same.
 *
 * Refused with mirvoFAILURE, a line on standard error and nothing changed:
 * any other version ("mirvoSetOiFitsVersion(): OIFITS version <n> unknown
 * (1 or 2)"), and a field holding a character outside printable ASCII
 * (space to '~') within its first 68 ("mirvoSetOiFitsVersion(): <KEYWORD>
 * holds a character that is not printable ASCII"). */
MIRVO_API CompletionStatus mirvoSetOiFitsVersion(int version, const OiFitsHeader *header);

/* The source's spectrum, written as an OI_FLUX table by the version 2 saves
 * and conversions from now on: flux[c] for channel c of the file's
 * wavelength record (the unit is the host's; mirvo's program gives the
 * total flux of its source's components), fluxErr[c] its error, or null
 * fluxErr for errors of 0 (in a conversion with noise: the flux times the
 * relative error of the noise model's photometric channels). The values
 * are copied. The table has one row per time of the squared visibilities
 * (their MJD and integration time), TARGET_ID 1, CALSTAT = 'C', FLAG false,
 * and FOV and FOVTYPE of the first station when it has a field of view. A
 * version 1 file, or one of another channel count, gets none. nbWlen 0
 * (the initial setting) writes no OI_FLUX. Refused, with a line on
 * standard error: a negative nbWlen, or channels without `flux`. */
MIRVO_API CompletionStatus mirvoSetOiFlux(const double *flux, const double *fluxErr, int nbWlen);

MIRVO_API CompletionStatus mirvoSaveOiFile(const char *oifitsPath, OiArray *array, OiTarget *target,
                                           Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                                           Wavelength *wave, Piston *piston, ErrorMessage errMsg);

MIRVO_END_DECLS

#endif
