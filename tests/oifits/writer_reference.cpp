// The cell-by-cell reference writer: every table written the plain way, one
// fits_write_col per cell, so that its file can be compared with the
// library's batched writes.

#include "oifits/writer_reference.h"

#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace reference {
namespace {

// Builds an OIFITS file one cell at a time, so that its bytes can stand as the yardstick for a
// faster writer. saveCellByCell creates the file, hands it to one table writer after another and
// finishes with the primary header; each table writer creates its table, adds the keywords, then
// fills rows in order and columns in order within a row. One CFITSIO status runs through all of
// it: after a failure the later writes do nothing, so the first error is the one returned. Writing
// OI_VIS and OI_T3 also blanks the amplitudes in the caller's records.
const double blank = BlankValue;
// The null for TFLOAT writes, where CFITSIO compares float with float. The blank, -1e10, is
// 9765625 * 1024 and so has an exact float form.
const float blankFloat = static_cast<float>(BlankValue);

// Record fields may fill their arrays with no NUL at the end, so the scan stops at `size`. The
// same bound shortens: a size of 10 turns "2008-03-14T02:17:05.0000" into "2008-03-14".
std::string text(const char *field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// The type of `value` picks the overload and with it the CFITSIO type code, so passing 1.0 for 1
// would change the header card. Taking the value by copy gives CFITSIO an address to read.
void key(fitsfile *f, const char *name, int value, const char *comment, int *st) {
    fits_write_key(f, TINT, name, &value, comment, st);
}
void key(fitsfile *f, const char *name, double value, const char *comment, int *st) {
    fits_write_key(f, TDOUBLE, name, &value, comment, st);
}
// CFITSIO takes a non-const pointer but only reads the text, hence the cast.
void key(fitsfile *f, const char *name, const std::string &value, const char *comment, int *st) {
    fits_write_key(f, TSTRING, name, const_cast<char *>(value.c_str()), comment, st);
}

// Appends a binary table. A form that starts with '?' gets the channel count in its place: with 5
// channels "?D" becomes "5D", while "3D" stays. `rows` is only the starting size, as CFITSIO
// lengthens the table when a later row is written; a table created with one row keeps it, zero
// filled, when there are no entries.
void create(fitsfile *f, long rows, std::vector<const char *> names, std::vector<std::string> forms,
            std::vector<const char *> units, int nbWlen, const char *extname, int *st) {
    std::vector<char *> n, fo, u;
    for (auto &form : forms) {
        // The replacement comes before data() is taken, since assigning to the string may move its
        // buffer. The pointers lead into `forms`, which lives until the call below is done.
        if (form[0] == '?') form = std::to_string(nbWlen) + form.substr(1);
        fo.push_back(form.data());
    }
    for (auto name : names)
        n.push_back(const_cast<char *>(name));
    for (auto unit : units)
        u.push_back(const_cast<char *>(unit));
    // The column count comes from the names alone, so the lists of forms and units must be as
    // long.
    fits_create_tbl(f, BINARY_TBL, rows, static_cast<int>(n.size()), n.data(), fo.data(), u.data(),
                    extname, st);
}

// For TSTRING, CFITSIO expects an array of string pointers, hence the address of `cell`. Text
// longer than the column is cut to its width.
void cellString(fitsfile *f, int col, long row, const std::string &value, int *st) {
    char *cell = const_cast<char *>(value.c_str());
    fits_write_col(f, TSTRING, col, row, 1, 1, &cell, st);
}
// `T` must be the C type that `type` stands for, because the value goes out as an untyped pointer:
// int for TINT, float for TFLOAT, double for TDOUBLE. This is why callers cast. A value too large
// for its column sets the status.
template <class T> void cell(fitsfile *f, int type, int col, long row, T value, int *st) {
    fits_write_col(f, type, col, row, 1, 1, &value, st);
}
// With no channels there is no element to write (CFITSIO would refuse
// element 1 of an empty cell).
void cells(fitsfile *f, int col, long row, int n, double *values, int *st) {
    if (n == 0) return;
    // Elements equal to this value are stored as the FITS null, all bits set. A NaN equals
    // nothing, so it is stored as the NaN it is.
    double null = blank;
    fits_write_colnull(f, TDOUBLE, col, row, 1, n, values, &null, st);
}
// Keeps the low byte of each flag, and what is left counts as true when it is not zero: 1 gives T,
// 256 gives F. The copy is needed because TLOGICAL reads one char per element.
void flags(fitsfile *f, int col, long row, int n, const int *flag, int *st) {
    if (n == 0) return;
    std::vector<char> bytes(n);
    for (int c = 0; c < n; ++c)
        bytes[c] = static_cast<char>(flag[c] & 0xff);
    fits_write_col(f, TLOGICAL, col, row, 1, n, bytes.data(), st);
}
// Blanks pass through unscaled, otherwise -1e10 would become about -5.7e11 and no longer match the
// null in cells(). NaNs stay NaNs. The files are compared byte for byte, so the last digits of the
// factor count.
std::vector<double> degrees(const double *radians, int n) {
    std::vector<double> out(n);
    for (int c = 0; c < n; ++c)
        out[c] = radians[c] == blank ? blank : radians[c] * 57.29577951308232;
    return out;
}

// The keywords shared by OI_VIS, OI_VIS2 and OI_T3. Their order is part of the file's bytes, and
// the date is cut to its day.
void dataKeys(fitsfile *f, const char *dateObs, const std::string &arr, const std::string &ins,
              int *st) {
    key(f, "OI_REVN", 1, "Revision number of the table definition", st);
    key(f, "DATE-OBS", text(dateObs, 10), "UTC start date of observations", st);
    key(f, "ARRNAME", arr, "Array Name", st);
    key(f, "INSNAME", ins, "Instrument name", st);
}

// Starts with one row, so an array without stations still has a zero row; three stations lengthen
// it to three.
void writeArray(fitsfile *f, const OiArray *a, int *st) {
    create(f, 1, {"TEL_NAME", "STA_NAME", "STA_INDEX", "DIAMETER", "STAXYZ"},
           {"16A", "16A", "I", "E", "3D"}, {"", "", "", "m", "m"}, 0, "OI_ARRAY", st);
    key(f, "OI_REVN", 1, "Revision number of the table definition", st);
    key(f, "ARRNAME", text(a->arrayName, 16), "Array name", st);
    key(f, "FRAME", text(a->coordinateFrame, 12), "Coordinate frame", st);
    const char *axes[] = {"ARRAYX", "ARRAYY", "ARRAYZ"};
    const char *comments[] = {"Array centre x coordinate", "Array centre y coordinate",
                              "Array centre z coordinate"};
    for (int i = 0; i < 3; ++i) {
        key(f, axes[i], a->arrayCenterCoordinates[i], comments[i], st);
        // The unit goes into an existing card, in brackets before the comment, so the key has to
        // be written first.
        fits_write_key_unit(f, axes[i], "m", st);
    }
    for (int i = 0; i < a->nbStations; ++i) {
        const OiArrayElement &e = a->element[i];
        cellString(f, 1, i + 1, text(e.telescopeName, 16), st);
        cellString(f, 2, i + 1, text(e.stationName, 16), st);
        cell(f, TINT, 3, i + 1, e.stationIndex, st);
        cell(f, TFLOAT, 4, i + 1, e.diameter, st);
        double xyz[3] = {e.staXYZ[0], e.staXYZ[1], e.staXYZ[2]};
        fits_write_col(f, TDOUBLE, 5, i + 1, 1, 3, xyz, st);
    }
}

// One row to start with, as for the array. Velocity type and definition are fixed texts, not taken
// from the record.
void writeTarget(fitsfile *f, const OiTarget *t, int *st) {
    create(
        f, 1,
        {"TARGET_ID", "TARGET", "RAEP0", "DECEP0", "EQUINOX", "RA_ERR", "DEC_ERR", "SYSVEL",
         "VELTYP", "VELDEF", "PMRA", "PMDEC", "PMRA_ERR", "PMDEC_ERR", "PARALLAX", "PARA_ERR",
         "SPECTYP"},
        {"I", "16A", "D", "D", "E", "D", "D", "D", "8A", "8A", "D", "D", "D", "D", "E", "E", "16A"},
        {"", "", "deg", "deg", "year", "deg", "deg", "m/s", "", "", "deg/year", "deg/year",
         "deg/year", "deg/year", "deg", "deg", ""},
        0, "OI_TARGET", st);
    key(f, "OI_REVN", 1, "Revision number of the table definition", st);
    for (int i = 0; i < t->nbTargets; ++i) {
        const OiTargetElement &e = t->element[i];
        const long r = i + 1;
        cell(f, TINT, 1, r, e.targetId, st);
        // Up to 32 characters are read from the record, and the 16A column keeps the first 16.
        cellString(f, 2, r, text(e.targetName, 32), st);
        cell(f, TDOUBLE, 3, r, e.raEp0, st);
        cell(f, TDOUBLE, 4, r, e.decEp0, st);
        cell(f, TFLOAT, 5, r, e.equinox, st);
        cell(f, TDOUBLE, 6, r, e.raErr, st);
        cell(f, TDOUBLE, 7, r, e.decErr, st);
        cell(f, TDOUBLE, 8, r, e.sysVel, st);
        cellString(f, 9, r, "UNKNOWN", st);
        cellString(f, 10, r, "OPTICAL", st);
        cell(f, TDOUBLE, 11, r, e.pmRa, st);
        cell(f, TDOUBLE, 12, r, e.pmDec, st);
        cell(f, TDOUBLE, 13, r, e.pmRaErr, st);
        cell(f, TDOUBLE, 14, r, e.pmDecErr, st);
        cell(f, TFLOAT, 15, r, static_cast<float>(e.parallax), st);
        cell(f, TFLOAT, 16, r, e.paraErr, st);
        cellString(f, 17, r, text(e.specTyp, 32), st);
    }
}

// Nanometres become metres: 500 is written as 5e-7. The product is formed in double and rounded to
// float once, at the cast.
void writeWave(fitsfile *f, const std::string &ins, const Wavelength *w, int *st) {
    create(f, 1, {"EFF_WAVE", "EFF_BAND"}, {"E", "E"}, {"m", "m"}, 0, "OI_WAVELENGTH", st);
    key(f, "OI_REVN", 1, "Revision number of the table definition", st);
    key(f, "INSNAME", ins, "Detector Name", st);
    for (int i = 0; i < w->nbWlen; ++i) {
        cell(f, TFLOAT, 1, i + 1, static_cast<float>(w->wlen[i] * 1e-9), st);
        cell(f, TFLOAT, 2, i + 1, static_cast<float>(w->bandwidth[i] * 1e-9), st);
    }
}

// No frames means no table, while frames without baselines give a table with no rows. The record
// is not const because its amplitudes are blanked on the way.
void writeVis(fitsfile *f, const std::string &ins, const std::string &arr, Vis *v, int *st) {
    if (v->nbFrames < 1) return;
    const int n = v->nbWlen;
    create(f, 0,
           {"TARGET_ID", "TIME", "MJD", "INT_TIME", "VISAMP", "VISAMPERR", "VISPHI", "VISPHIERR",
            "UCOORD", "VCOORD", "STA_INDEX", "FLAG"},
           {"I", "D", "D", "D", "?D", "?D", "?D", "?D", "1D", "1D", "2I", "?L"},
           {"", "s", "day", "s", "", "", "deg", "deg", "m", "m", "", ""}, n, "OI_VIS", st);
    dataKeys(f, v->dateObs, arr, ins, st);
    long row = 1;
    for (int frame = 0; frame < v->nbFrames; ++frame)
        for (int base = 0; base < v->nbBases; ++base, ++row) {
            // Frames are the outer loop: with 3 baselines, frame 1 and baseline 0 meet at entry 3,
            // which is row 4.
            VisTableEntry &e = v->table[frame * v->nbBases + base];
            cell(f, TINT, 1, row, e.targetId, st);
            cell(f, TDOUBLE, 2, row, e.time, st);
            cell(f, TDOUBLE, 3, row, e.dateObsMJD, st);
            cell(f, TDOUBLE, 4, row, static_cast<double>(e.expTime), st);
            // The blanks go into the record itself, so the amplitudes it held are gone after the
            // call and both columns come out null.
            for (int c = 0; c < n; ++c)
                e.diffVisAmp[c] = e.diffVisAmpErr[c] = blank;
            cells(f, 5, row, n, e.diffVisAmp, st);
            cells(f, 6, row, n, e.diffVisAmpErr, st);
            cells(f, 7, row, n, degrees(e.diffVisPhi, n).data(), st);
            cells(f, 8, row, n, degrees(e.diffVisPhiErr, n).data(), st);
            cell(f, TDOUBLE, 9, row, e.uCoord, st);
            cell(f, TDOUBLE, 10, row, e.vCoord, st);
            fits_write_col(f, TINT, 11, row, 1, 2, e.stationIndex, st);
            flags(f, 12, row, n, e.flag, st);
        }
}

// Same row order as OI_VIS, but the record is only read: the squared visibilities and their errors
// go out without scaling, and blanks become nulls.
void writeVis2(fitsfile *f, const std::string &ins, const std::string &arr, Vis2 *v, int *st) {
    if (v->nbFrames < 1) return;
    const int n = v->nbWlen;
    create(f, 0,
           {"TARGET_ID", "TIME", "MJD", "INT_TIME", "VIS2DATA", "VIS2ERR", "UCOORD", "VCOORD",
            "STA_INDEX", "FLAG"},
           {"I", "D", "D", "D", "?D", "?D", "1D", "1D", "2I", "?L"},
           {"", "s", "day", "s", "", "", "m", "m", "", ""}, n, "OI_VIS2", st);
    dataKeys(f, v->dateObs, arr, ins, st);
    long row = 1;
    for (int frame = 0; frame < v->nbFrames; ++frame)
        for (int base = 0; base < v->nbBases; ++base, ++row) {
            Vis2TableEntry &e = v->table[frame * v->nbBases + base];
            cell(f, TINT, 1, row, e.targetId, st);
            cell(f, TDOUBLE, 2, row, e.time, st);
            cell(f, TDOUBLE, 3, row, e.dateObsMJD, st);
            cell(f, TDOUBLE, 4, row, static_cast<double>(e.expTime), st);
            cells(f, 5, row, n, e.vis2, st);
            cells(f, 6, row, n, e.vis2Error, st);
            cell(f, TDOUBLE, 7, row, e.uCoord, st);
            cell(f, TDOUBLE, 8, row, e.vCoord, st);
            fits_write_col(f, TINT, 9, row, 1, 2, e.stationIndex, st);
            flags(f, 10, row, n, e.flag, st);
        }
}

// A record whose thisPtr does not point back at itself is skipped without an error, as is one with
// no frames.
void writeVis3(fitsfile *f, const std::string &ins, const std::string &arr, Vis3 *v, int *st) {
    if (v->thisPtr != v || v->nbFrames < 1) return;
    const int n = v->nbWlen;
    create(f, 0,
           {"TARGET_ID", "TIME", "MJD", "INT_TIME", "T3AMP", "T3AMPERR", "T3PHI", "T3PHIERR",
            "U1COORD", "V1COORD", "U2COORD", "V2COORD", "STA_INDEX", "FLAG"},
           {"I", "D", "D", "D", "?D", "?D", "?D", "?D", "1D", "1D", "1D", "1D", "3I", "?L"},
           {"", "s", "day", "s", "", "", "deg", "deg", "m", "m", "m", "m", "", ""}, n, "OI_T3", st);
    dataKeys(f, v->dateObs, arr, ins, st);
    long row = 1;
    for (int frame = 0; frame < v->nbFrames; ++frame)
        for (int clo = 0; clo < v->nbClosures; ++clo, ++row) {
            Vis3TableEntry &e = v->table[frame * v->nbClosures + clo];
            cell(f, TINT, 1, row, e.targetId, st);
            cell(f, TDOUBLE, 2, row, e.time, st);
            cell(f, TDOUBLE, 3, row, e.dateObsMJD, st);
            cell(f, TDOUBLE, 4, row, static_cast<double>(e.expTime), st);
            // As in OI_VIS, the caller's amplitudes are overwritten before they are written as
            // nulls.
            for (int c = 0; c < n; ++c)
                e.vis3Amplitude[c] = e.vis3AmplitudeError[c] = blank;
            cells(f, 5, row, n, e.vis3Amplitude, st);
            cells(f, 6, row, n, e.vis3AmplitudeError, st);
            cells(f, 7, row, n, degrees(e.vis3Phi, n).data(), st);
            cells(f, 8, row, n, degrees(e.vis3PhiError, n).data(), st);
            cell(f, TDOUBLE, 9, row, e.u1Coord, st);
            cell(f, TDOUBLE, 10, row, e.v1Coord, st);
            cell(f, TDOUBLE, 11, row, e.u2Coord, st);
            cell(f, TDOUBLE, 12, row, e.v2Coord, st);
            fits_write_col(f, TINT, 13, row, 1, 3, e.stationIndex, st);
            flags(f, 14, row, n, e.flag, st);
        }
}

// Rows follow the vis record, and photometry and piston are read at the same index, so each must
// hold at least as many entries as vis. A record that is given but has no frames suppresses the
// table.
void writeZirca(fitsfile *f, const std::string &ins, Photometry *p, Vis *v, Piston *pst, int *st) {
    if (v->nbFrames < 1 || (p && p->nbFrames < 1) || (pst && pst->nbFrames < 1)) return;
    const int n = p ? p->nbWlen : v->nbWlen;
    create(f, 0,
           {"TARGET_ID", "TIME", "MJD", "INT_TIME", "FLUX_PI_MORE_PJ", "FLUX_PI_MORE_PJ_ERR",
            "FLUX_RATIO_PI_PJ", "FLUX_RATIO_PI_PJ_ERR", "PI_MULTIPLIED_BY_PJ", "PISTON_OPD",
            "PISTON_ERR", "FRINGE_CONTRAST_SNR", "STA_INDEX"},
           {"I", "D", "D", "D", "?D", "?D", "?D", "?D", "?D", "1E", "1E", "1D", "2I"},
           {"", "s", "day", "s", "e-", "e-", "", "", "e-^2", "m", "m", "", ""}, n, "ZIRCA_DATA",
           st);
    key(f, "DATE-OBS", text(v->dateObs, 10), "UTC start date of observations", st);
    key(f, "INSNAME", ins, "Detector name", st);
    key(f, "ZIR_REVN", 1, "Revision number of the table definition", st);
    // Variance to standard deviation: 4 gives 2 and a blank stays blank. A NaN fails the
    // comparison and so becomes blank too, whereas -1 passes it and its square root is a NaN.
    auto deviation = [n](const double *variance) {
        std::vector<double> out(n);
        for (int c = 0; c < n; ++c)
            out[c] = std::fabs(variance[c] - blank) > 1e-8 ? std::sqrt(variance[c]) : blank;
        return out;
    };
    long row = 1;
    for (int frame = 0; frame < v->nbFrames; ++frame)
        for (int base = 0; base < v->nbBases; ++base, ++row) {
            const VisTableEntry &e = v->table[row - 1];
            cell(f, TINT, 1, row, e.targetId, st);
            cell(f, TDOUBLE, 2, row, e.time, st);
            cell(f, TDOUBLE, 3, row, e.dateObsMJD, st);
            cell(f, TFLOAT, 4, row, e.expTime, st);
            // Without photometry these five columns are not written and keep the zeros of the new
            // rows; the same holds for the piston columns below.
            if (p) {
                PhotometryTableEntry &ph = p->table[row - 1];
                cells(f, 5, row, n, ph.fluxSumPiPj, st);
                cells(f, 6, row, n, deviation(ph.sigma2FluxSumPiPj).data(), st);
                cells(f, 7, row, n, ph.fluxRatPiPj, st);
                cells(f, 8, row, n, deviation(ph.sigma2FluxRatPiPj).data(), st);
                cells(f, 9, row, n, ph.PiMultPj, st);
            }
            if (pst) {
                // The null test sees metres, not nanometres: a blank of -1e10 nm becomes -10 m, an
                // ordinary value, and only about -1e19 nm reaches the null.
                float opd = static_cast<float>(pst->pistonOPD[row - 1] * 1e-9);
                float err = static_cast<float>(pst->pistonErr[row - 1] * 1e-9);
                float null = blankFloat;
                fits_write_colnull(f, TFLOAT, 10, row, 1, 1, &opd, &null, st);
                fits_write_colnull(f, TFLOAT, 11, row, 1, 1, &err, &null, st);
            }
            double snr = e.frgContrastSnr;
            cells(f, 12, row, 1, &snr, st);
            int sta[2] = {e.stationIndex[0], e.stationIndex[1]};
            fits_write_col(f, TINT, 13, row, 1, 2, sta, st);
        }
}

} // namespace

// `vis2` must not be null, as it is used without a test; the other records may be.
int saveCellByCell(const char *path, const char *date, OiArray *array, OiTarget *target,
                   Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3, Wavelength *wave,
                   Piston *piston) {
    int st = 0;
    fitsfile *f = nullptr;
    // The diskfile variant takes the path literally, without CFITSIO's bracket and prefix syntax.
    fits_create_diskfile(&f, path, &st);
    if (st) return st;
    const std::string ins = wave ? text(wave->insName, 32) : "UNKNOWN";
    const std::string arr = array ? text(array->arrayName, 16) : "UNKNOWN";
    if (array) writeArray(f, array, &st);
    if (target) writeTarget(f, target, &st);
    if (wave) writeWave(f, ins, wave, &st);
    if (vis) writeVis(f, ins, arr, vis, &st);
    writeVis2(f, ins, arr, vis2, &st);
    if (vis3) writeVis3(f, ins, arr, vis3, &st);
    if (vis && (photometry || piston)) writeZirca(f, ins, photometry, vis, piston, &st);
    // The tables left the file at its last extension, so it goes back to the primary header before
    // the dates are written there.
    fits_movabs_hdu(f, 1, nullptr, &st);
    key(f, "DATE", std::string(date), "Date this file was written", &st);
    key(f, "DATE-OBS", text(vis2->dateObs, 33), "UTC start date of observations", &st);
    // Also reached after a failed write, so that the file is released.
    fits_close_file(f, &st);
    return st;
}

} // namespace reference
