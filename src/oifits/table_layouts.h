// The OIFITS tables as data: for each table the rows it is written from,
// its columns (name, form, unit, the label of a failure, and how the cells
// come from the rows) and its layout (function named in messages, EXTNAME,
// creation label, declared rows), and the keywords of its header.
//
// The function names, creation labels and column labels are compatibility
// texts that hosts and stored logs match, misspellings included: they must
// not be corrected (writer_test pins them). The save's own texts are in
// messages.h.
#ifndef MIRVO_OIFITS_TABLE_LAYOUTS_H
#define MIRVO_OIFITS_TABLE_LAYOUTS_H

#include "common/constants.h"
#include "mirvo/records.h"
#include "mirvo/writer.h"
#include "oifits/channel_metres.h"
#include "oifits/reference_channels.h"
#include "oifits/schema.h"
#include "oifits/table_encoding.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace mirvo {

// About 57.29578. It serves both the phase columns, through degrees(), and the field of view,
// which multiplies it by 3600 to reach arcseconds.
inline constexpr double radiansToDegrees = 180.0 / pi;
// Kept as a double so that metres() can form its product in double precision before rounding once
// to float.
inline constexpr double nanometresToMetres = 1e-9;

// Keyword stores its comment as a bare pointer, so a text shared by several keyword lists needs
// static storage. A local array would dangle as soon as the list was returned.
inline constexpr char revisionComment[] = "Revision number of the table definition";
// The table revisions of the two OIFITS versions.
inline constexpr int revision1 = 1;
// The keyword lists carry both revisions under the same OI_REVN name, each tied to its version,
// and writeKeywords picks the one that matches the file.
inline constexpr int revision2 = 2;
// Used by the tables that carry DATE-OBS; static for the same reason as revisionComment.
inline constexpr char dateObsComment[] = "UTC start date of observations";

// Radians to degrees; a blank stays blank (and so null), a NaN stays NaN.
inline double degrees(double radians) {
    // The test comes first because scaling would destroy the marker: -1e10 times 57.3 is about
    // -5.7e11, which no longer equals the null value handed to the sink and would be stored as a
    // number. A NaN fails the comparison and passes through the product as NaN. An ordinary pi/2
    // gives 90.
    return radians == BlankValue ? BlankValue : radians * radiansToDegrees;
}

// ---------------------------------------------------------------- keywords

inline std::string datePart(const char (&dateObs)[33]) {
    // Ten characters cover YYYY-MM-DD, so "2024-03-05T12:30:00" gives "2024-03-05". A shorter text
    // ends at its NUL, and an empty field gives an empty value.
    return boundedText(dateObs, 10);
}

// The part of the header that OI_VIS and similar data tables share. Taking the date as a reference
// to an array of 33 keeps its size known, which boundedText needs to stop at the end of an
// unterminated field.
inline std::vector<Keyword> dataTableKeywords(const char (&dateObs)[33], const std::string &arrName,
                                              const std::string &insName) {
    // The list order is the order in the header. The two OI_REVN entries exclude each other by
    // version, while the entries without a version fall back to everyVersion. The names are copied
    // into the list, so it may outlive the arguments.
    return {{"OI_REVN", revision1, revisionComment, nullptr, version1},
            {"OI_REVN", revision2, revisionComment, nullptr, version2},
            {"DATE-OBS", datePart(dateObs), dateObsComment, nullptr},
            {"ARRNAME", arrName, "Array Name", nullptr},
            {"INSNAME", insName, "Instrument name", nullptr}};
}

// OI_VIS holds differential visibilities: its phases are differential
// phases and its amplitudes (all null) would be differential ones.
inline std::vector<Keyword> visKeywords(const char (&dateObs)[33], const std::string &arrName,
                                        const std::string &insName) {
    // Starting from the shared list puts the two type keywords after INSNAME, and a change to the
    // common keywords reaches OI_VIS as well.
    std::vector<Keyword> keywords = dataTableKeywords(dateObs, arrName, insName);
    // Restricted to version 2, so a version 1 header ends with INSNAME.
    keywords.push_back(
        {"AMPTYP", std::string("differential"), "Type of amplitudes", nullptr, version2});
    // Describes the diffVisPhi and diffVisPhiErr channels, which visColumns writes in degrees.
    keywords.push_back(
        {"PHITYP", std::string("differential"), "Type of phases", nullptr, version2});
    return keywords;
}

// Header of the station table. Data tables refer to it by ARRNAME, so the name in the record has
// to be the same text that is passed to them as arrName.
inline std::vector<Keyword> arrayKeywords(const OiArray &array) {
    // The names go through boundedText because a field filled to its full width has no terminator.
    // The three centre coordinates carry "m" as key unit, which the other entries leave null.
    return {
        {"OI_REVN", revision1, revisionComment, nullptr, version1},
        {"OI_REVN", revision2, revisionComment, nullptr, version2},
        {"ARRNAME", boundedText(array.arrayName), "Array name", nullptr},
        {"FRAME", boundedText(array.coordinateFrame), "Coordinate frame", nullptr},
        {"ARRAYX", array.arrayCenterCoordinates[0], "Array centre x coordinate", "m"},
        {"ARRAYY", array.arrayCenterCoordinates[1], "Array centre y coordinate", "m"},
        {"ARRAYZ", array.arrayCenterCoordinates[2], "Array centre z coordinate", "m"},
    };
}

// Needs no record: the target table is identified by its EXTNAME, and its header differs between
// versions in the revision number alone.
inline std::vector<Keyword> targetKeywords() {
    return {{"OI_REVN", revision1, revisionComment, nullptr, version1},
            {"OI_REVN", revision2, revisionComment, nullptr, version2}};
}

// Data tables find their wavelengths by INSNAME, so insName must be the same text that
// dataTableKeywords receives; otherwise the link between the tables is lost.
inline std::vector<Keyword> wavelengthKeywords(const std::string &insName) {
    return {{"OI_REVN", revision1, revisionComment, nullptr, version1},
            {"OI_REVN", revision2, revisionComment, nullptr, version2},
            {"INSNAME", insName, "Detector Name", nullptr}};
}

// A FITS header's text value holds this many characters.
inline constexpr std::size_t headerTextLength = 68;

// The host's value of a version 2 primary-header keyword, or its default.
inline std::string givenOr(const char (&field)[69], const std::string &fallback) {
    // The field is an array of 69, yet at most 68 characters are taken. If all 69 are filled
    // without a NUL, the last one is dropped instead of reaching the header.
    const std::string given = boundedText(field, headerTextLength);
    // Empty means that the first character is NUL. A field of blanks counts as given and is kept.
    return given.empty() ? fallback : given;
}

// The primary header of a version 2 file beyond DATE and DATE-OBS: what the
// records give (the array, instrument and target names), what the host
// gives, the standard's UNKNOWN where nothing does.
inline std::vector<Keyword> primaryKeywords2(const std::string &arrName, const std::string &insName,
                                             const std::string &object, const OiFitsHeader &given) {
    // The fallback for origin, observer, instrument mode, reference and programme. The software
    // and technique entries have defaults of their own.
    const std::string unknown = "UNKNOWN";
    // No entry names a version, so writeKeywords would write this list into a file of either
    // version; choosing it for version 2 is up to the caller. TELESCOP, INSTRUME and OBJECT are
    // taken as passed, without a fallback for an empty text.
    return {
        {"CONTENT", std::string("OIFITS2"), "Format of the file", nullptr},
        {"ORIGIN", givenOr(given.origin, unknown), "Institution responsible for the file", nullptr},
        {"TELESCOP", arrName, "Array", nullptr},
        {"INSTRUME", insName, "Instrument", nullptr},
        {"OBSERVER", givenOr(given.observer, unknown), "Who acquired the data", nullptr},
        {"INSMODE", givenOr(given.insMode, unknown), "Instrument mode", nullptr},
        {"OBJECT", object, "Object observed", nullptr},
        {"REFERENC", givenOr(given.reference, unknown), "Bibliographic reference", nullptr},
        {"PROG_ID", givenOr(given.progId, unknown), "Programme", nullptr},
        {"PROCSOFT", givenOr(given.procSoft, std::string("mirvo ") + MIRVO_LIBRARY_VERSION),
         "Software that wrote the file", nullptr},
        {"OBSTECH", givenOr(given.obsTech, "INTERFEROMETRY"), "Technique of observation", nullptr},
    };
}

// The revision has its own keyword, ZIR_REVN, in place of OI_REVN, and it is 1 whatever the
// version of the file.
inline std::vector<Keyword> zircaKeywords(const char (&dateObs)[33], const std::string &insName) {
    return {
        {"DATE-OBS", datePart(dateObs), dateObsComment, nullptr},
        {"INSNAME", insName, "Detector name", nullptr},
        {"ZIR_REVN", 1, revisionComment, nullptr},
    };
}

// ---------------------------------------------------------------- OI_ARRAY

// The stations, and the wavelength (metres) their field of view is given at:
// the middle of the band, 0 when the file has no wavelengths.
struct ArrayRows {
    // Borrowed, not owned. Source row i reads element[i], so the array needs as many entries as
    // rows are written.
    const OiArrayElement *element;
    // One value serves all stations. When it is 0, fieldOfView returns the blank for each of them
    // and the whole FOV column is null.
    double wavelength;
};

// The full width at half maximum of a telescope's diffraction pattern,
// 1.029 lambda / D, in arcseconds; null when either is unknown (a field of
// 0 arcsec would be a claim, not a gap).
inline double fieldOfView(double wavelength, float diameter) {
    // About 206264.8 arcseconds in a radian.
    constexpr double radiansToArcseconds = radiansToDegrees * 3600.0;
    // The negated comparisons also catch NaN, which would pass a test written as `wavelength <=
    // 0`. Zero and negative values are caught too, so the division below has a positive divisor.
    if (!(wavelength > 0) || !(diameter > 0)) return BlankValue;
    // For example, 2.2e-6 m on a 1.8 m telescope gives 1.258e-6 rad, or about 0.26 arcsec.
    return 1.029 * wavelength / diameter * radiansToArcseconds;
}

// Shared by the FOVTYPE column of OI_ARRAY and the FOVTYPE keyword of OI_FLUX, so the two cannot
// drift apart.
inline constexpr char fovType[] = "FWHM";

// tableHeader walks this list in order and keeps the entries of the file's version, so the order
// here is the column order in the file. The outer lambdas must stay free of captures to convert to
// the plain function pointer in Column; they get the rows as an argument. The inner ones may
// capture by reference, because they are called before write returns.
inline constexpr Column<ArrayRows> arrayColumns[] = {
    {schema::array::telName, "telescopeName",
     [](Batch &b, const ArrayRows &r) {
         // sizeof does not evaluate its operand, so the pointer is not read here. The full array
         // size is the width: writeTexts stops at the NUL or at that width, and gives each cell
         // one more byte for the terminator.
         writeTexts(b, sizeof r.element->telescopeName,
                    [&r](LONGLONG i) { return r.element[i].telescopeName; });
     }},
    {schema::array::staName, "stationName",
     [](Batch &b, const ArrayRows &r) {
         writeTexts(b, sizeof r.element->stationName,
                    [&r](LONGLONG i) { return r.element[i].stationName; });
     }},
    {schema::array::staIndex, "stationIndex",
     [](Batch &b, const ArrayRows &r) {
         writeValues<int>(b, [&r](LONGLONG i) { return r.element[i].stationIndex; });
     }},
    {schema::array::diameter, "diameter",
     [](Batch &b, const ArrayRows &r) {
         // Goes through writeValues, which names no null value: the diameter is stored as it
         // stands in the record.
         writeValues<float>(b, [&r](LONGLONG i) { return r.element[i].diameter; });
     }},
    {schema::array::staXyz, "staXYZ",
     [](Batch &b, const ArrayRows &r) { writeFixedArrays(b, r.element, &OiArrayElement::staXYZ); }},
    {schema::array::fov, "fov",
     [](Batch &b, const ArrayRows &r) {
         // The blank returned for an unknown wavelength or diameter equals the null value that
         // writeNullableValues hands to the sink, so it becomes a FITS null.
         writeNullableValues<double>(
             b, [&r](LONGLONG i) { return fieldOfView(r.wavelength, r.element[i].diameter); });
     }},
    {schema::array::fovType, "fovType",
     [](Batch &b, const ArrayRows &) {
         // The row index is ignored and each row gets the same text, including rows whose FOV is
         // null.
         writeTexts(b, sizeof fovType, [](LONGLONG) { return fovType; });
     }},
};

// ---------------------------------------------------------------- OI_TARGET

using TargetRows = const OiTargetElement *;

// The member pointer is a template argument, not a function argument, so that each instantiation
// has exactly the signature Column::write expects and can be named in the list below. The cells
// are stored without a null value.
template <double OiTargetElement::*Field> void writeTargetDouble(Batch &b, const TargetRows &t) {
    writeValues<double>(b, [t](LONGLONG i) { return t[i].*Field; });
}

// Serves both equinox entries, whose specs differ while the source field is the same.
inline void writeEquinox(Batch &b, const TargetRows &t) {
    writeValues<float>(b, [t](LONGLONG i) { return t[i].equinox; });
}

// The record's fields hold 32 characters: a version 1 column keeps the
// first 16.
inline void writeTargetName(Batch &b, const TargetRows &t) {
    // The width handed over is that of the record's field, not that of the column, so one function
    // can fill both the narrow and the wide column.
    writeTexts(b, sizeof t->targetName, [t](LONGLONG i) { return t[i].targetName; });
}

inline void writeSpectralType(Batch &b, const TargetRows &t) {
    writeTexts(b, sizeof t->specTyp, [t](LONGLONG i) { return t[i].specTyp; });
}

// Constants, not read from the target records: each row of a table that has these columns gets
// them.
inline constexpr char velocityType[] = "UNKNOWN";
inline constexpr char velocityDefinition[] = "OPTICAL";

// Several quantities appear twice with the same label and writer but different specs. tableHeader
// keeps the entries whose versions include the file's, so a change to how such a quantity is
// gathered must be made in both entries, or in the function they share. An index into this list is
// not a column number in the file; OpenTable::layoutColumn maps between the two.
inline constexpr Column<TargetRows> targetColumns[] = {
    {schema::target::targetId, "targetId",
     [](Batch &b, const TargetRows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {schema::target::name, "targetName", writeTargetName},
    {schema::target::name2, "targetName", writeTargetName},
    {schema::target::raEp0, "raEp0", writeTargetDouble<&OiTargetElement::raEp0>},
    {schema::target::decEp0, "decEp0", writeTargetDouble<&OiTargetElement::decEp0>},
    {schema::target::equinox1, "equinox", writeEquinox},
    {schema::target::equinox2, "equinox", writeEquinox},
    {schema::target::raErr, "raErr", writeTargetDouble<&OiTargetElement::raErr>},
    {schema::target::decErr, "decErr", writeTargetDouble<&OiTargetElement::decErr>},
    {schema::target::sysVel, "sysVel", writeTargetDouble<&OiTargetElement::sysVel>},
    {schema::target::velTyp, "velTyp",
     [](Batch &b, const TargetRows &) {
         writeTexts(b, sizeof velocityType, [](LONGLONG) { return velocityType; });
     }},
    {schema::target::velDef, "velDef",
     [](Batch &b, const TargetRows &) {
         writeTexts(b, sizeof velocityDefinition, [](LONGLONG) { return velocityDefinition; });
     }},
    {schema::target::pmRa1, "pmRa", writeTargetDouble<&OiTargetElement::pmRa>},
    {schema::target::pmRa2, "pmRa", writeTargetDouble<&OiTargetElement::pmRa>},
    {schema::target::pmDec1, "pmDec", writeTargetDouble<&OiTargetElement::pmDec>},
    {schema::target::pmDec2, "pmDec", writeTargetDouble<&OiTargetElement::pmDec>},
    {schema::target::pmRaErr1, "pmRaErr", writeTargetDouble<&OiTargetElement::pmRaErr>},
    {schema::target::pmRaErr2, "pmRaErr", writeTargetDouble<&OiTargetElement::pmRaErr>},
    {schema::target::pmDecErr1, "pmDecErr", writeTargetDouble<&OiTargetElement::pmDecErr>},
    {schema::target::pmDecErr2, "pmDecErr", writeTargetDouble<&OiTargetElement::pmDecErr>},
    // The record keeps the parallax in double precision; the column is single.
    {schema::target::parallax, "parallax",
     [](Batch &b, const TargetRows &t) {
         // The cast rounds to the nearest float explicitly, because the buffer is of floats.
         writeValues<float>(b, [t](LONGLONG i) { return static_cast<float>(t[i].parallax); });
     }},
    {schema::target::paraErr, "paraErr",
     [](Batch &b, const TargetRows &t) {
         writeValues<float>(b, [t](LONGLONG i) { return t[i].paraErr; });
     }},
    {schema::target::specTyp, "specTyp", writeSpectralType},
    {schema::target::specTyp2, "specTyp", writeSpectralType},
};

// ---------------------------------------------------------------- OI_WAVELENGTH

struct WavelengthRows {
    // In nanometres, one value per channel. Rows of this table are channels, so the row index is
    // the channel index. Read when exact.effWave is null.
    const float *wlen;
    // In nanometres, read when exact.effBand is null.
    const float *bandwidth;
    // The channels in metres as a caller holds them, written as they are
    // when given: not every float in metres is reachable from a float in
    // nanometres.
    ChannelMetres exact;
};

// Nanometres to metres: the product is formed in double precision and then
// rounded, so 500 nm is the float nearest 5e-07.
inline float metres(float nanometres) {
    // Multiplying in float would round twice, once for the factor 1e-9 and once for the product,
    // and could end on a neighbouring float. Also used for the pistons of ZIRCA_DATA.
    return static_cast<float>(static_cast<double>(nanometres) * nanometresToMetres);
}

// Each of the two columns decides for itself between the caller's metres and the converted
// nanometres, so a caller may supply one array and leave the other null.
inline constexpr Column<WavelengthRows> wavelengthColumns[] = {
    {schema::wavelength::effWave, "EFFective_WAVElengh",
     [](Batch &b, const WavelengthRows &w) {
         // The test is on the array pointer, so the choice is the same for every channel of the
         // column.
         writeValues<float>(b, [&w](LONGLONG i) {
             return w.exact.effWave ? w.exact.effWave[i] : metres(w.wlen[i]);
         });
     }},
    {schema::wavelength::effBand, "EFFective_BANDwidth",
     [](Batch &b, const WavelengthRows &w) {
         writeValues<float>(b, [&w](LONGLONG i) {
             return w.exact.effBand ? w.exact.effBand[i] : metres(w.bandwidth[i]);
         });
     }},
};

// ---------------------------------------------------------------- data tables

// Version 2's TIME column: 0 in every row.
inline void writeZeroTime(Batch &b) {
    // Takes the batch alone because nothing is read from the rows. That lets the data tables share
    // it whatever their row type, each through a small lambda with the signature Column needs.
    writeValues<double>(b, [](LONGLONG) { return 0.0; });
}

// ---------------------------------------------------------------- OI_VIS

using VisRows = VisTableEntry *;

// The reference map of every row, a channel-by-channel matrix of logicals.
inline void writeReferenceMaps(Batch &b, const VisRows &t) {
    // Without channels nothing reaches the sink, and the column stays unwritten.
    if (b.nbWlen < 1) return;
    // The square makes this the largest cell of the table: with 4 channels a row holds 16
    // logicals, so a batch of 3 rows needs 48 bytes and its last row starts at byte 32. With 1000
    // channels it is a million bytes per row. The product is formed in LONGLONG.
    const LONGLONG cells = b.nbWlen * b.nbWlen;
    // room() does not clear the buffer, which may still hold another column's cells or an earlier
    // batch, so referenceMap has to set every cell of its row.
    char *bytes = room(b.scratch.bytes, static_cast<std::size_t>(b.count * cells));
    for (LONGLONG k = 0; k < b.count; ++k)
        referenceMap(t[b.first + k], static_cast<int>(b.nbWlen), bytes + k * cells);
    b.sink.putLogicals(bytes, cells);
}

// The rows are not const because the two amplitude columns overwrite diffVisAmp and diffVisAmpErr
// in the caller's records with the blank before writing them. Batches encoded at the same time
// cover different rows, so they blank different records, provided that no two records share a
// channel array. Writing a batch a second time, row by row, yields the same blanks.
inline constexpr Column<VisRows> visColumns[] = {
    {schema::data::targetId, "TARGET_IDentity",
     [](Batch &b, const VisRows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {schema::data::timeOfDay, "TIME",
     [](Batch &b, const VisRows &t) {
         // Competes with the timeZero entry below for the same label; the version ranges in the
         // specs decide which of them reaches the file.
         writeValues<double>(b, [t](LONGLONG i) { return t[i].time; });
     }},
    {schema::data::timeZero, "TIME", [](Batch &b, const VisRows &) { writeZeroTime(b); }},
    {schema::data::mjd, "ModifiedJulianDay",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].dateObsMJD; });
     }},
    {schema::data::intTime, "INTegration_TIME",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {schema::vis::visAmp, "VISibilityAMPlitude",
     [](Batch &b, const VisRows &t) { writeBlankedChannels(b, t, &VisTableEntry::diffVisAmp); }},
    {schema::vis::visAmpErr, "VISibilityAMPlitudeERRor",
     [](Batch &b, const VisRows &t) { writeBlankedChannels(b, t, &VisTableEntry::diffVisAmpErr); }},
    {schema::vis::visPhi, "VISibilityPHI",
     [](Batch &b, const VisRows &t) {
         // degrees() keeps blanks, so a channel without a phase is written as null.
         writeConvertedChannels(b, t, &VisTableEntry::diffVisPhi, degrees);
     }},
    {schema::vis::visPhiErr, "VISibilityPHIERRor",
     [](Batch &b, const VisRows &t) {
         // An error scales by the same factor as its phase: 0.01 rad becomes about 0.573 degrees,
         // and a blank error stays null.
         writeConvertedChannels(b, t, &VisTableEntry::diffVisPhiErr, degrees);
     }},
    {schema::vis::visRefMap, "VISREFMAP", writeReferenceMaps},
    {schema::data::u, "UCOORDinate",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].uCoord; });
     }},
    {schema::data::v, "VCOORDinates",
     [](Batch &b, const VisRows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].vCoord; });
     }},
    {schema::data::staIndex, "STAtion_INDEX",
     [](Batch &b, const VisRows &t) { writeFixedArrays(b, t, &VisTableEntry::stationIndex); }},
    {schema::data::flag, "FLAG",
     [](Batch &b, const VisRows &t) { writeFlags(b, t, &VisTableEntry::flag); }},
};

// ---------------------------------------------------------------- OI_VIS2

using Vis2Rows = const Vis2TableEntry *;

// These rows are const: the squared visibilities and their errors are written as the record holds
// them, with the blank as null, and nothing in the records changes. The labels differ from those
// of OI_VIS for the same shared specs, so they cannot be merged into a common list.
inline constexpr Column<Vis2Rows> vis2Columns[] = {
    {schema::data::targetId, "TARGET_IDentity",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {schema::data::timeOfDay, "Time",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].time; });
     }},
    {schema::data::timeZero, "Time", [](Batch &b, const Vis2Rows &) { writeZeroTime(b); }},
    {schema::data::mjd, "dateObsMJD",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].dateObsMJD; });
     }},
    {schema::data::intTime, "expTime",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {schema::vis2::vis2Data, "vis2",
     [](Batch &b, const Vis2Rows &t) { writeChannels(b, t, &Vis2TableEntry::vis2); }},
    {schema::vis2::vis2Err, "vis2Error",
     [](Batch &b, const Vis2Rows &t) { writeChannels(b, t, &Vis2TableEntry::vis2Error); }},
    {schema::data::u, "uCoord",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].uCoord; });
     }},
    {schema::data::v, "vCoord",
     [](Batch &b, const Vis2Rows &t) {
         writeValues<double>(b, [t](LONGLONG i) { return t[i].vCoord; });
     }},
    {schema::data::staIndex, "stationIndex",
     [](Batch &b, const Vis2Rows &t) { writeFixedArrays(b, t, &Vis2TableEntry::stationIndex); }},
    {schema::data::flag, "FLAG",
     [](Batch &b, const Vis2Rows &t) { writeFlags(b, t, &Vis2TableEntry::flag); }},
};

// ---------------------------------------------------------------- OI_T3

using Vis3Rows = Vis3TableEntry *;

// Plays the part that writeTargetDouble has for targets: one function per scalar double of the
// record, without a null value. The pointer to the rows is captured by value.
template <double Vis3TableEntry::*Field> void writeVis3Double(Batch &b, const Vis3Rows &t) {
    writeValues<double>(b, [t](LONGLONG i) { return t[i].*Field; });
}

// As in OI_VIS, writing has a side effect on the caller's records: vis3Amplitude and
// vis3AmplitudeError are filled with the blank. The phases are converted through a scratch buffer
// and stay in radians in the record.
inline constexpr Column<Vis3Rows> vis3Columns[] = {
    {schema::data::targetId, "TARGET_ID",
     [](Batch &b, const Vis3Rows &t) {
         writeValues<int>(b, [t](LONGLONG i) { return t[i].targetId; });
     }},
    {schema::data::timeOfDay, "TIME", writeVis3Double<&Vis3TableEntry::time>},
    {schema::data::timeZero, "TIME", [](Batch &b, const Vis3Rows &) { writeZeroTime(b); }},
    {schema::data::mjd, "DATEOBS", writeVis3Double<&Vis3TableEntry::dateObsMJD>},
    {schema::data::intTime, "EXPTIME",
     [](Batch &b, const Vis3Rows &t) {
         // Cannot use writeVis3Double, because the exposure time is cast to double here instead of
         // being read as a double member.
         writeValues<double>(b, [t](LONGLONG i) { return static_cast<double>(t[i].expTime); });
     }},
    {schema::t3::t3Amp, "VIS3AMP",
     [](Batch &b, const Vis3Rows &t) {
         writeBlankedChannels(b, t, &Vis3TableEntry::vis3Amplitude);
     }},
    {schema::t3::t3AmpErr, "VIS3AMPERR",
     [](Batch &b, const Vis3Rows &t) {
         writeBlankedChannels(b, t, &Vis3TableEntry::vis3AmplitudeError);
     }},
    {schema::t3::t3Phi, "VIS3PHI",
     [](Batch &b, const Vis3Rows &t) {
         writeConvertedChannels(b, t, &Vis3TableEntry::vis3Phi, degrees);
     }},
    {schema::t3::t3PhiErr, "VIS3PHIERR",
     [](Batch &b, const Vis3Rows &t) {
         writeConvertedChannels(b, t, &Vis3TableEntry::vis3PhiError, degrees);
     }},
    {schema::t3::u1, "U1COORD", writeVis3Double<&Vis3TableEntry::u1Coord>},
    {schema::t3::v1, "V1COORD", writeVis3Double<&Vis3TableEntry::v1Coord>},
    {schema::t3::u2, "U2COORD", writeVis3Double<&Vis3TableEntry::u2Coord>},
    {schema::t3::v2, "V2COORD", writeVis3Double<&Vis3TableEntry::v2Coord>},
    {schema::t3::staIndex, "STATINDEX",
     [](Batch &b, const Vis3Rows &t) { writeFixedArrays(b, t, &Vis3TableEntry::stationIndex); }},
    {schema::data::flag, "FLAG",
     [](Batch &b, const Vis3Rows &t) { writeFlags(b, t, &Vis3TableEntry::flag); }},
};

// Unlike OI_VIS and OI_VIS2, a record that is not allocated simply has no
// closures to write.

// ---------------------------------------------------------------- ZIRCA_DATA

// Row r uses entry r-1 of every record given; photometry and piston are null
// when not given, and their columns are then left unwritten (zero-filled).
struct ZircaRows {
    // Must not be null: the target, the times, the contrast ratio and the stations are read from
    // it without a test.
    const VisTableEntry *vis;
    // One test on this pointer per column covers the flux sums, ratios, products and their
    // deviations, so these columns are either all written or all skipped.
    const PhotometryTableEntry *photometry;
    // One value per row, in nanometres; the column gets metres.
    const float *pistonOPD;
    // Independent of pistonOPD: either array may be null while the other is written. In nanometres
    // as well.
    const float *pistonErr;
};

// The error columns hold standard deviations: the square root of a variance
// that is not blank (a negative one gives NaN); a blank or NaN variance gives
// a null.
inline double standardDeviation(double variance) {
    // A variance of 0.04 gives 0.2. Near -1e10 neighbouring doubles lie about 2e-6 apart, so the
    // tolerance of 1e-8 amounts to an exact comparison with the blank. The comparison is false for
    // NaN, which is why NaN takes the blank branch; turning the test around would let it through.
    return std::fabs(variance - BlankValue) > 1e-8 ? std::sqrt(variance) : BlankValue;
}

// Copies the channels unchanged, with blanks as nulls. When the photometry is missing, the sink is
// not called at all, so a row image does not record the column as covered and finish() zeroes its
// bytes: the cells read 0, not null.
template <double *PhotometryTableEntry::*Field>
void writePhotometry(Batch &b, const ZircaRows &rows) {
    if (rows.photometry != nullptr) writeChannels(b, rows.photometry, Field);
}

// The record's field is a variance, while the cell gets its square root. The failure labels in the
// list still carry the name of the variance field.
template <double *PhotometryTableEntry::*Variance>
void writePhotometryDeviation(Batch &b, const ZircaRows &rows) {
    if (rows.photometry != nullptr)
        writeConvertedChannels(b, rows.photometry, Variance, standardDeviation);
}

// The template argument selects one of the pointer members of ZircaRows, so the same body serves
// the piston and its error.
template <const float *ZircaRows::*Field> void writePiston(Batch &b, const ZircaRows &rows) {
    const float *piston = rows.*Field;
    // Tested once per batch, before anything is gathered, so the lambda can index the array
    // freely.
    if (piston == nullptr) return;
    writeNullableValues<float>(b, [piston](LONGLONG i) { return metres(piston[i]); });
}

// The column set does not depend on which inputs are given: a missing photometry or piston leaves
// cells unwritten, but the columns are still declared in the header.
inline constexpr Column<ZircaRows> zircaColumns[] = {
    {schema::data::targetId, "Target Id",
     [](Batch &b, const ZircaRows &r) {
         writeValues<int>(b, [&r](LONGLONG i) { return r.vis[i].targetId; });
     }},
    {schema::data::time, "Time",
     [](Batch &b, const ZircaRows &r) {
         writeValues<double>(b, [&r](LONGLONG i) { return r.vis[i].time; });
     }},
    {schema::data::mjd, "dateObsMJD",
     [](Batch &b, const ZircaRows &r) {
         writeValues<double>(b, [&r](LONGLONG i) { return r.vis[i].dateObsMJD; });
     }},
    {schema::data::intTime, "expTime",
     [](Batch &b, const ZircaRows &r) {
         // Gathered as float, unlike the exposure time of the OIFITS data tables, which is widened
         // to double.
         writeValues<float>(b, [&r](LONGLONG i) { return r.vis[i].expTime; });
     }},
    {schema::zirca::fluxSum, "fluxSumPiPj", writePhotometry<&PhotometryTableEntry::fluxSumPiPj>},
    {schema::zirca::fluxSumErr, "sigma2FluxSumPiPj",
     writePhotometryDeviation<&PhotometryTableEntry::sigma2FluxSumPiPj>},
    {schema::zirca::fluxRatio, "fluxRatPiPj", writePhotometry<&PhotometryTableEntry::fluxRatPiPj>},
    {schema::zirca::fluxRatioErr, "sigma2FluxRatPiPj",
     writePhotometryDeviation<&PhotometryTableEntry::sigma2FluxRatPiPj>},
    {schema::zirca::fluxProduct, "PiMultPj", writePhotometry<&PhotometryTableEntry::PiMultPj>},
    {schema::zirca::pistonOpd, "pistonOPD", writePiston<&ZircaRows::pistonOPD>},
    {schema::zirca::pistonErr, "pistonErr", writePiston<&ZircaRows::pistonErr>},
    {schema::zirca::fringeContrastSnr, "frgContrastSnr",
     [](Batch &b, const ZircaRows &r) {
         // One value per row, with the blank stored as null, while the scalars above are stored as
         // they stand.
         writeNullableValues<double>(b, [&r](LONGLONG i) { return r.vis[i].frgContrastSnr; });
     }},
    {schema::data::staIndex, "stationIndex",
     [](Batch &b, const ZircaRows &r) {
         writeFixedArrays(b, r.vis, &VisTableEntry::stationIndex);
     }},
};

// ---------------------------------------------------------------- OI_FLUX

// One spectrum per time of the file, the same in every row: the source's
// flux per channel and its error, and the rows' times.
struct FluxRows {
    // One value per channel, not per row: the same nbWlen values are repeated in each row.
    // Borrowed like the other pointers here.
    const double *flux;
    // Laid out like flux, one value per channel.
    const double *error;
    // One value per row, so it needs as many entries as rows are written.
    const double *mjd;
    // A single value for the whole table.
    float intTime;
};

// Takes the place of writeChannels, which follows a separate channel pointer in each record; here
// a single array is copied into each row.
template <const double *FluxRows::*Field> void writeSpectrum(Batch &b, const FluxRows &rows) {
    if (b.nbWlen < 1) return;
    // With 3 rows of 5 channels the buffer holds 15 doubles, and the copies start at 0, 5 and 10.
    // The sink expects the rows back to back.
    double *values = room(b.scratch.doubles, static_cast<std::size_t>(b.count * b.nbWlen));
    for (LONGLONG k = 0; k < b.count; ++k)
        std::copy_n(rows.*Field, b.nbWlen, values + k * b.nbWlen);
    // Blank channels of the flux or its error become nulls in each row.
    b.sink.put(values, b.nbWlen, &nullDouble);
}

// Of these columns, MJD alone varies from row to row. TARGET_ID is 1 throughout, so the spectrum
// belongs to the target with that number in OI_TARGET.
inline constexpr Column<FluxRows> fluxColumns[] = {
    {schema::data::targetId, "TARGET_ID",
     [](Batch &b, const FluxRows &) { writeValues<int>(b, [](LONGLONG) { return 1; }); }},
    {schema::data::mjd, "MJD",
     [](Batch &b, const FluxRows &r) {
         writeValues<double>(b, [&r](LONGLONG i) { return r.mjd[i]; });
     }},
    {schema::data::intTime, "INT_TIME",
     [](Batch &b, const FluxRows &r) {
         // The row index is ignored: each row gets the same integration time.
         writeValues<double>(b, [&r](LONGLONG) { return static_cast<double>(r.intTime); });
     }},
    {schema::flux::fluxData, "FLUXDATA", writeSpectrum<&FluxRows::flux>},
    {schema::flux::fluxErr, "FLUXERR", writeSpectrum<&FluxRows::error>},
    {schema::data::flag, "FLAG",
     [](Batch &b, const FluxRows &) {
         if (b.nbWlen < 1) return;
         // The byte buffer is shared with other columns and reused between batches, and room()
         // leaves old contents in place.
         char *bytes = room(b.scratch.bytes, static_cast<std::size_t>(b.count * b.nbWlen));
         // Sets the flags explicitly for that reason. Zero is written as false, so no channel is
         // flagged.
         std::fill_n(bytes, b.count * b.nbWlen, 0);
         b.sink.putLogicals(bytes, b.nbWlen);
     }},
};

// OI_FLUX is of the first revision of its table in version 2. The spectrum
// is the source's, calibrated; its field of view is the stations' (null
// fields of view leave FOV and FOVTYPE out).
inline std::vector<Keyword> fluxKeywords(const char (&dateObs)[33], const std::string &arrName,
                                         const std::string &insName, double fov) {
    // The revision entry is bound to version 2, so a header written for version 1 would have no
    // OI_REVN. The list has five entries, or seven with the field of view.
    std::vector<Keyword> keywords = {
        {"OI_REVN", 1, revisionComment, nullptr, version2},
        {"DATE-OBS", datePart(dateObs), dateObsComment, nullptr},
        {"INSNAME", insName, "Instrument name", nullptr},
        {"ARRNAME", arrName, "Array name", nullptr},
        {"CALSTAT", std::string("C"), "Calibrated spectrum", nullptr},
    };
    // An exact comparison is enough, because fieldOfView returns BlankValue itself when the field
    // is unknown.
    if (fov != BlankValue) {
        // In arcseconds, as fieldOfView returns it and as the key unit states.
        keywords.push_back({"FOV", fov, "Field of view", "arcsec"});
        // Added together with FOV, because the definition means nothing without the value.
        keywords.push_back(
            {"FOVTYPE", std::string(fovType), "Definition of the field of view", nullptr});
    }
    return keywords;
}

// ---------------------------------------------------------------- layouts

inline constexpr auto arrayTable =
    layout("mirvoWriteOiArray", "OI_ARRAY", "Creating Binary Table", 1, arrayColumns);
// layout() takes the number of columns from the array, so adding an entry to a list needs no
// change here. The table is declared with one row: the first row written fills it, and later ones
// extend the table.
inline constexpr auto targetTable =
    layout("mirvoWriteOiTarget", "OI_TARGET", "Creating Binary Table", 1, targetColumns);
// Its rows are channels, so the row count passed to writeTable is the number of wavelengths.
inline constexpr auto wavelengthTable = layout("mirvoWriteOiWavelength", "OI_WAVELENGTH",
                                               "Creating Binary Table", 1, wavelengthColumns);
// The data tables declare no rows, so each row written extends the table, and one created without
// rows stays empty. The creation label differs from that of the other tables and is part of the
// pinned texts.
inline constexpr auto visTable = layout("mirvoWriteOiVis", "OI_VIS", "BINARY_TBL", 0, visColumns);
inline constexpr auto vis2Table =
    layout("mirvoWriteOiVis2", "OI_VIS2", "BINARY_TBL", 0, vis2Columns);
inline constexpr auto vis3Table =
    layout("mirvoWriteOiVis3", "OI_T3", "Creating Binary Table", 0, vis3Columns);
inline constexpr auto fluxTable =
    layout("mirvoWriteOiFlux", "OI_FLUX", "Creating Binary Table", 0, fluxColumns);
// Not one of the standard OIFITS tables, but created and written through the same layout and
// writer.
inline constexpr auto zircaTable =
    layout("mirvoWriteZircaData", "ZIRCA_DATA", "Creating Binary Table", 0, zircaColumns);

} // namespace mirvo

#endif
