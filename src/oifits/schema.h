// The columns of the tables mirvo writes and reads, once: for each column its
// name (TTYPE), form (TFORM), unit (TUNIT), the OIFITS versions it belongs
// to, and whether a table must have it. The writer (table_layouts.h) adds to
// each the label of its failure and how its cells come from the records; the
// reader (read/oifits_read.cpp) adds where its values go.
//
// The forms and units are those mirvo writes: a text column is as wide as
// the record's field, and the version 1 units spell "year" out. A leading
// "?" in a form stands for the number of channels, a leading "??" for its
// square (a channel-by-channel matrix, whose TDIM the writer adds).
//
// Columns the writer leaves out (the complex visibilities of OI_VIS, a
// target's CATEGORY) are listed for the reader; they are optional.
#ifndef MIRVO_OIFITS_SCHEMA_H
#define MIRVO_OIFITS_SCHEMA_H

namespace mirvo {

// The OIFITS versions a column or keyword belongs to, as a set of bits:
// 1 << version.
using Versions = unsigned;
constexpr Versions version1 = 1u << 1;
constexpr Versions version2 = 1u << 2;
constexpr Versions everyVersion = version1 | version2;

inline constexpr bool inVersion(Versions versions, int version) {
    return (versions & (1u << version)) != 0;
}

namespace schema {

enum class Need { mandatory, optional };

struct Column {
    const char *name;
    const char *form;
    const char *unit;
    Versions versions = everyVersion;
    Need need = Need::mandatory;

    constexpr bool perChannel() const { return form[0] == '?'; }
    constexpr bool channelMatrix() const { return form[0] == '?' && form[1] == '?'; }
    // The repeat count of a fixed form ("3D" holds 3; "D" holds 1).
    constexpr long repeat() const {
        long n = 0;
        const char *c = form;
        for (; *c >= '0' && *c <= '9'; ++c)
            n = 10 * n + (*c - '0');
        return c == form ? 1 : n;
    }
    // The FITS data type letter (D, E, I, J, L, A).
    constexpr char type() const {
        const char *c = form;
        while (*c == '?' || (*c >= '0' && *c <= '9'))
            ++c;
        return *c;
    }
};

inline constexpr char noUnit[] = "";

// ---------------------------------------------------------------- data tables

// The columns every data table (OI_VIS, OI_VIS2, OI_T3, ZIRCA_DATA) starts
// with, and its flags.
namespace data {
inline constexpr Column targetId{"TARGET_ID", "I", noUnit};
// The time of day in version 1; version 2 keeps the column for old readers
// and writes 0 in it, MJD carrying the time.
inline constexpr Column time{"TIME", "D", "s"};
inline constexpr Column timeOfDay{"TIME", "D", "s", version1};
inline constexpr Column timeZero{"TIME", "D", "s", version2};
inline constexpr Column mjd{"MJD", "D", "day"};
inline constexpr Column intTime{"INT_TIME", "D", "s"};
inline constexpr Column u{"UCOORD", "1D", "m"};
inline constexpr Column v{"VCOORD", "1D", "m"};
// Two stations to a baseline.
inline constexpr Column staIndex{"STA_INDEX", "2I", noUnit};
inline constexpr Column flag{"FLAG", "?L", noUnit};
} // namespace data

namespace vis {
inline constexpr Column visAmp{"VISAMP", "?D", noUnit};
inline constexpr Column visAmpErr{"VISAMPERR", "?D", noUnit};
inline constexpr Column visPhi{"VISPHI", "?D", "deg"};
inline constexpr Column visPhiErr{"VISPHIERR", "?D", "deg"};
// Element (i, j) true when channel j is part of the reference of channel i;
// needed when AMPTYP or PHITYP is differential, which mirvo's always are.
inline constexpr Column visRefMap{"VISREFMAP", "??L", noUnit, version2, Need::optional};
// The complex coherent flux, in the file's own unit.
inline constexpr Column rVis{"RVIS", "?D", noUnit, version2, Need::optional};
inline constexpr Column rVisErr{"RVISERR", "?D", noUnit, version2, Need::optional};
inline constexpr Column iVis{"IVIS", "?D", noUnit, version2, Need::optional};
inline constexpr Column iVisErr{"IVISERR", "?D", noUnit, version2, Need::optional};
} // namespace vis

// The index in the file's OI_CORR (named by the table's CORRNAME) of a
// row's first value of a column: value k of the row is at index + k.
namespace corrindx {
inline constexpr Column visAmp{"CORRINDX_VISAMP", "J", noUnit, version2, Need::optional};
inline constexpr Column visPhi{"CORRINDX_VISPHI", "J", noUnit, version2, Need::optional};
inline constexpr Column rVis{"CORRINDX_RVIS", "J", noUnit, version2, Need::optional};
inline constexpr Column iVis{"CORRINDX_IVIS", "J", noUnit, version2, Need::optional};
inline constexpr Column vis2Data{"CORRINDX_VIS2DATA", "J", noUnit, version2, Need::optional};
inline constexpr Column t3Amp{"CORRINDX_T3AMP", "J", noUnit, version2, Need::optional};
inline constexpr Column t3Phi{"CORRINDX_T3PHI", "J", noUnit, version2, Need::optional};
inline constexpr Column fluxData{"CORRINDX_FLUXDATA", "J", noUnit, version2, Need::optional};
} // namespace corrindx

namespace vis2 {
inline constexpr Column vis2Data{"VIS2DATA", "?D", noUnit};
inline constexpr Column vis2Err{"VIS2ERR", "?D", noUnit};
} // namespace vis2

namespace t3 {
inline constexpr Column t3Amp{"T3AMP", "?D", noUnit};
inline constexpr Column t3AmpErr{"T3AMPERR", "?D", noUnit};
inline constexpr Column t3Phi{"T3PHI", "?D", "deg"};
inline constexpr Column t3PhiErr{"T3PHIERR", "?D", "deg"};
inline constexpr Column u1{"U1COORD", "1D", "m"};
inline constexpr Column v1{"V1COORD", "1D", "m"};
inline constexpr Column u2{"U2COORD", "1D", "m"};
inline constexpr Column v2{"V2COORD", "1D", "m"};
// Three stations to a triangle.
inline constexpr Column staIndex{"STA_INDEX", "3I", noUnit};
} // namespace t3

// ---------------------------------------------------------------- OI_FLUX

// The spectrum of the source (calibrated) or of each telescope
// (uncalibrated, with STA_INDEX). Its unit is the file's choice; mirvo
// writes the source's flux normalised as its model is (no unit). Files of
// other programs name the flux column FLUX as often as FLUXDATA.
namespace flux {
inline constexpr Column fluxData{"FLUXDATA", "?D", noUnit, version2};
inline constexpr Column fluxOther{"FLUX", "?D", noUnit, version2, Need::optional};
inline constexpr Column fluxErr{"FLUXERR", "?D", noUnit, version2};
inline constexpr Column staIndex{"STA_INDEX", "I", noUnit, version2, Need::optional};
} // namespace flux

// ---------------------------------------------------------------- OI_CORR

// The correlations between the errors of a file's data values: the upper
// triangle (IINDX < JINDX, 1-based) of an NDATA x NDATA matrix whose
// diagonal is 1.
namespace corr {
inline constexpr Column iIndx{"IINDX", "J", noUnit, version2};
inline constexpr Column jIndx{"JINDX", "J", noUnit, version2};
inline constexpr Column corr{"CORR", "D", noUnit, version2};
} // namespace corr

// mirvo's own table of photometry and fringe tracking, beside the OIFITS
// ones; it starts as the data tables do and ends with their STA_INDEX.
namespace zirca {
inline constexpr Column fluxSum{"FLUX_PI_MORE_PJ", "?D", "e-"};
inline constexpr Column fluxSumErr{"FLUX_PI_MORE_PJ_ERR", "?D", "e-"};
inline constexpr Column fluxRatio{"FLUX_RATIO_PI_PJ", "?D", noUnit};
inline constexpr Column fluxRatioErr{"FLUX_RATIO_PI_PJ_ERR", "?D", noUnit};
inline constexpr Column fluxProduct{"PI_MULTIPLIED_BY_PJ", "?D", "e-^2"};
inline constexpr Column pistonOpd{"PISTON_OPD", "1E", "m"};
inline constexpr Column pistonErr{"PISTON_ERR", "1E", "m"};
inline constexpr Column fringeContrastSnr{"FRINGE_CONTRAST_SNR", "1D", noUnit};
} // namespace zirca

// ---------------------------------------------------------------- OI_TARGET

// Version 2 spells the units as FITS does ("yr"); the columns that differ
// come once per version.
namespace target {
inline constexpr Column targetId{"TARGET_ID", "I", noUnit};
// Version 2 widens the names and spectral types to 32 characters.
inline constexpr Column name{"TARGET", "16A", noUnit, version1};
inline constexpr Column name2{"TARGET", "32A", noUnit, version2};
inline constexpr Column raEp0{"RAEP0", "D", "deg"};
inline constexpr Column decEp0{"DECEP0", "D", "deg"};
inline constexpr Column equinox1{"EQUINOX", "E", "year", version1};
inline constexpr Column equinox2{"EQUINOX", "E", "yr", version2};
inline constexpr Column raErr{"RA_ERR", "D", "deg"};
inline constexpr Column decErr{"DEC_ERR", "D", "deg"};
inline constexpr Column sysVel{"SYSVEL", "D", "m/s"};
inline constexpr Column velTyp{"VELTYP", "8A", noUnit};
inline constexpr Column velDef{"VELDEF", "8A", noUnit};
inline constexpr Column pmRa1{"PMRA", "D", "deg/year", version1};
inline constexpr Column pmRa2{"PMRA", "D", "deg/yr", version2};
inline constexpr Column pmDec1{"PMDEC", "D", "deg/year", version1};
inline constexpr Column pmDec2{"PMDEC", "D", "deg/yr", version2};
inline constexpr Column pmRaErr1{"PMRA_ERR", "D", "deg/year", version1};
inline constexpr Column pmRaErr2{"PMRA_ERR", "D", "deg/yr", version2};
inline constexpr Column pmDecErr1{"PMDEC_ERR", "D", "deg/year", version1};
inline constexpr Column pmDecErr2{"PMDEC_ERR", "D", "deg/yr", version2};
inline constexpr Column parallax{"PARALLAX", "E", "deg"};
inline constexpr Column paraErr{"PARA_ERR", "E", "deg"};
inline constexpr Column specTyp{"SPECTYP", "16A", noUnit, version1};
inline constexpr Column specTyp2{"SPECTYP", "32A", noUnit, version2};
inline constexpr Column category{"CATEGORY", "3A", noUnit, version2, Need::optional};
} // namespace target

// ---------------------------------------------------------------- OI_ARRAY

namespace array {
inline constexpr Column telName{"TEL_NAME", "16A", noUnit};
inline constexpr Column staName{"STA_NAME", "16A", noUnit};
inline constexpr Column staIndex{"STA_INDEX", "I", noUnit};
inline constexpr Column diameter{"DIAMETER", "E", "m"};
inline constexpr Column staXyz{"STAXYZ", "3D", "m"};
inline constexpr Column fov{"FOV", "D", "arcsec", version2};
inline constexpr Column fovType{"FOVTYPE", "6A", noUnit, version2};
} // namespace array

// ---------------------------------------------------------------- OI_WAVELENGTH

namespace wavelength {
inline constexpr Column effWave{"EFF_WAVE", "E", "m"};
inline constexpr Column effBand{"EFF_BAND", "E", "m"};
} // namespace wavelength

} // namespace schema
} // namespace mirvo

#endif
