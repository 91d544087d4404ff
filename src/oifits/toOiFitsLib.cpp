// The OIFITS writer: the table writers and mirvoSaveOiFile.
//
// Each table writer checks its record, builds the table's keywords and
// writes the table from its layout (table_layouts.h) through the table
// encoding (table_encoding.h). The save stages the file (output_file.h),
// writes the tables in their order in the file, completes the primary header
// and puts the file in place.

#include "mirvo/writer.h"
#include "oifits/output_file.h"
#include "oifits/table_encoding.h"
#include "oifits/table_layouts.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace mirvo {
namespace {

// Takes the place of the instrument or array name when the save gets no wavelength or array
// record, so the data tables still have a name to carry.
constexpr char unknownName[] = "UNKNOWN";

// A record counts as set up only while its thisPtr holds its own address. A struct copied by value
// keeps the address of the source and so fails the test. The pointer is dereferenced, so callers
// rule out null first.
template <class Record> bool isAllocated(const Record *record) {
    return record->thisPtr == record;
}

// Widening before the multiplication keeps large products exact: 100000 frames of 30000 bases give
// 3000000000, which a 32-bit int cannot hold. Testing both counts first also stops two negative
// counts from multiplying into a positive number of rows.
LONGLONG entryCount(int nbFrames, int nbBases) {
    if (nbFrames < 1 || nbBases < 1) return 0;
    return static_cast<LONGLONG>(nbFrames) * nbBases;
}

// The caller has already ruled out a null record. A negative station count is raised to 0, and the
// 0 passed before the row count sits where the data tables give their number of channels.
CompletionStatus mirvoWriteOiArray(fitsfile *file, const OiArray *array, char *errMsg) {
    const TableLayout<ArrayRows> &table = arrayTable;
    const std::vector<Keyword> keywords = arrayKeywords(*array);
    // A record without its element table has no rows to give.
    const LONGLONG rows = array->element != nullptr ? std::max(array->nbStations, 0) : 0;
    return writeTable<ArrayRows>(file, table, keywords, 0, rows, array->element, errMsg);
}

CompletionStatus mirvoWriteOiTarget(fitsfile *file, const OiTarget *target, char *errMsg) {
    const TableLayout<TargetRows> &table = targetTable;
    const std::vector<Keyword> keywords = targetKeywords();
    const LONGLONG rows = target->element != nullptr ? std::max(target->nbTargets, 0) : 0;
    return writeTable<TargetRows>(file, table, keywords, 0, rows, target->element, errMsg);
}

// The name comes in as a parameter instead of being read from the record, so this table and the
// data tables carry the same text. Rows need both arrays: with wlen set and bandwidth null, the
// count is 0.
CompletionStatus mirvoWriteOiWavelength(fitsfile *file, const std::string &insName,
                                        const Wavelength *wave, char *errMsg) {
    const TableLayout<WavelengthRows> &table = wavelengthTable;
    const std::vector<Keyword> keywords = wavelengthKeywords(insName);
    const bool hasArrays = wave->wlen != nullptr && wave->bandwidth != nullptr;
    const LONGLONG rows = hasArrays ? std::max(wave->nbWlen, 0) : 0;
    return writeTable(file, table, keywords, 0, rows, WavelengthRows{wave->wlen, wave->bandwidth},
                      errMsg);
}

// A record that was never set up is an error, while one with no frames succeeds and adds no table.
// The set-up test comes first because the counts of such a record mean nothing.
CompletionStatus mirvoWriteOiVis(fitsfile *file, const std::string &insName,
                                 const std::string &arrName, Vis *vis, char *errMsg) {
    const TableLayout<VisRows> &table = visTable;
    if (!isAllocated(vis)) {
        reportStep(errMsg, table.function, "unitialized vis structure", 0);
        return mirvoFAILURE;
    }
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<VisRows>(file, table, dataTableKeywords(vis->dateObs, arrName, insName),
                               vis->nbWlen, entryCount(vis->nbFrames, vis->nbBases), vis->table,
                               errMsg);
}

CompletionStatus mirvoWriteOiVis2(fitsfile *file, const std::string &insName,
                                  const std::string &arrName, const Vis2 *vis2, char *errMsg) {
    const TableLayout<Vis2Rows> &table = vis2Table;
    if (!isAllocated(vis2)) {
        reportStep(errMsg, table.function, "unitialized vis2 structure", 0);
        return mirvoFAILURE;
    }
    if (vis2->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis2Rows>(file, table, dataTableKeywords(vis2->dateObs, arrName, insName),
                                vis2->nbWlen, entryCount(vis2->nbFrames, vis2->nbBases),
                                vis2->table, errMsg);
}

// Unlike the two writers above, this one skips a record that was not set up and reports success,
// so the save goes on without the table. Rows are counted by closures, not by bases.
CompletionStatus mirvoWriteOiVis3(fitsfile *file, const std::string &insName,
                                  const std::string &arrName, Vis3 *vis3, char *errMsg) {
    const TableLayout<Vis3Rows> &table = vis3Table;
    if (!isAllocated(vis3) || vis3->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis3Rows>(file, table, dataTableKeywords(vis3->dateObs, arrName, insName),
                                vis3->nbWlen, entryCount(vis3->nbFrames, vis3->nbClosures),
                                vis3->table, errMsg);
}

// Photometry and piston may each be null, but vis may not, since it sets the rows and the date.
CompletionStatus mirvoWriteZircaData(fitsfile *file, const std::string &insName,
                                     const Photometry *photometry, const Vis *vis,
                                     const Piston *piston, char *errMsg) {
    const TableLayout<ZircaRows> &table = zircaTable;
    auto refuse = [&](const char *label) {
        reportStep(errMsg, table.function, label, 0);
        return mirvoFAILURE;
    };
    if (!isAllocated(vis)) return refuse("unitialized vis structure");
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    // The vis record alone fixes the row count. With 4 frames of 3 bases there are 12 rows:
    // photometry of 4 by 2 holds 8 entries and is refused below, while 5 by 3 holds 15 and is
    // accepted.
    const LONGLONG rows = entryCount(vis->nbFrames, vis->nbBases);
    if (photometry != nullptr) {
        if (!isAllocated(photometry)) return refuse("unitialized photometry structure");
        // An empty photometry record drops the whole table, even when the piston record has data;
        // an empty piston record does the same below.
        if (photometry->nbFrames < 1) return mirvoSUCCESS;
    }
    if (piston != nullptr) {
        if (!isAllocated(piston)) return refuse("unitialized pst structure");
        if (piston->nbFrames < 1) return mirvoSUCCESS;
    }
    // Every row reads entry r-1 of each record: a shorter record would be
    // read past its end.
    if (photometry != nullptr && entryCount(photometry->nbFrames, photometry->nbBases) < rows)
        return refuse("photometry structure smaller than vis structure");
    if (piston != nullptr && entryCount(piston->nbFrames, piston->nbBases) < rows)
        return refuse("pst structure smaller than vis structure");

    // The per-channel forms take the photometry's channel count; without
    // photometry those columns stay unwritten and the vis record's count
    // shapes them.
    const int nbWlen = photometry != nullptr ? photometry->nbWlen : vis->nbWlen;
    const ZircaRows source{vis->table, photometry != nullptr ? photometry->table : nullptr,
                           piston != nullptr ? piston->pistonOPD : nullptr,
                           piston != nullptr ? piston->pistonErr : nullptr};
    const std::vector<Keyword> keywords = zircaKeywords(vis->dateObs, insName);
    return writeTable(file, table, keywords, nbWlen, rows, source, errMsg);
}

// ---------------------------------------------------------------- the file

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[80];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

// Runs in a fixed order: prepare the output, create the file, write the tables, complete the
// primary header, close, commit. Each failure returns before the commit succeeds, with a line
// stored for the caller.
CompletionStatus saveOiFile(const char *path, OiArray *array, OiTarget *target,
                            Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                            Wavelength *wave, Piston *piston, char *errMsg) {
    constexpr char self[] = "mirvoSaveOiFile";
    // The primary header is dated from the squared visibilities: without
    // them there is nothing to date, and nothing is touched on disk.
    if (vis2 == nullptr) {
        reportStep(errMsg, self, "missing vis2 structure", 0);
        return mirvoFAILURE;
    }
    if (path == nullptr) {
        // No CFITSIO call has been made yet, so its code for a file that could not be created is
        // borrowed for the report.
        reportStep(errMsg, self, "opening file", FILE_NOT_CREATED);
        return mirvoFAILURE;
    }

    // Declared before the FitsFile so that it is destroyed after it: on an early return the FITS
    // handle goes first.
    OutputFile output;
    switch (output.prepare(path)) {
    case OutputFile::Preparation::cannotOverwrite:
        reportCannotOverwrite(errMsg, path);
        return mirvoFAILURE;
    case OutputFile::Preparation::cannotCreate:
        reportStep(errMsg, self, "opening file", FILE_NOT_CREATED);
        return mirvoFAILURE;
    case OutputFile::Preparation::ready:
        break;
    }

    int status = 0;
    FitsFile file;
    // The diskfile variant takes the name literally, so brackets or parentheses in a path are not
    // parsed as CFITSIO's extended file name syntax.
    fits_create_diskfile(file.address(), output.fitsName(), &status);
    if (status != 0) {
        reportStep(errMsg, self, "opening file", status);
        return mirvoFAILURE;
    }

    // Both names are settled once, because OIFITS readers match a data table to its wavelength
    // table by the instrument name.
    const std::string insName = wave != nullptr ? boundedText(wave->insName) : unknownName;
    const std::string arrName = array != nullptr ? boundedText(array->arrayName) : unknownName;
    fitsfile *fits = file.get();

    // A failing table has printed and stored its own line; the save closes
    // the file and adds its line, with the status of the close (the table
    // kept its own status).
    auto closeAndFail = [&](const char *label) {
        file.close(status);
        reportStep(errMsg, self, label, status);
        return mirvoFAILURE;
    };
    // The tables in their order in the file.
    if (array != nullptr && mirvoWriteOiArray(fits, array, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_ARRAY table");
    if (target != nullptr && mirvoWriteOiTarget(fits, target, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_TARGET table");
    if (wave != nullptr && mirvoWriteOiWavelength(fits, insName, wave, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_WAVELENGTH table");
    if (vis != nullptr && mirvoWriteOiVis(fits, insName, arrName, vis, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_VIS table");
    // No null test is needed here, as a missing vis2 was refused at the start. One that was not
    // set up fails only now, with the file already created.
    if (mirvoWriteOiVis2(fits, insName, arrName, vis2, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_VIS2 table");
    if (vis3 != nullptr && mirvoWriteOiVis3(fits, insName, arrName, vis3, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing OI_T3");
    if (vis != nullptr && (photometry != nullptr || piston != nullptr) &&
        mirvoWriteZircaData(fits, insName, photometry, vis, piston, errMsg) != mirvoSUCCESS)
        return closeAndFail("writing ZIRCA_DATA table");

    // Past the tables the file-level status holds the failing call's code.
    fits_movabs_hdu(fits, 1, nullptr, &status);
    // Writing tables leaves the last one as the current HDU. The move to HDU 1 makes the two date
    // keywords land in the primary header.
    if (status != 0) return closeAndFail("main header");
    const std::string now = utcNow();
    fits_write_key(fits, TSTRING, "DATE", const_cast<char *>(now.c_str()),
                   "Date this file was written", &status);
    if (status != 0) return closeAndFail("completing main header");
    // The date is read even when vis2 has no frames and its table was left out.
    const std::string dateObs = boundedText(vis2->dateObs);
    fits_write_key(fits, TSTRING, "DATE-OBS", const_cast<char *>(dateObs.c_str()), dateObsComment,
                   &status);
    if (status != 0) return closeAndFail("DATE-OBS");

    // Closing flushes CFITSIO's buffers, so a write error such as a full disk may show only here.
    // The status is therefore checked before the commit.
    file.close(status);
    if (status != 0) {
        reportStep(errMsg, self, "closing file", status);
        return mirvoFAILURE;
    }
    if (!output.commit()) {
        reportCannotOverwrite(errMsg, path);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

} // namespace
} // namespace mirvo

extern "C" {

// Only the path and vis2 are required, and null for either returns mirvoFAILURE. Any other record
// may be null, which leaves out its table.
MIRVO_API CompletionStatus mirvoSaveOiFile(const char *oifitsPath, OiArray *array, OiTarget *target,
                                           Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                                           Wavelength *wave, Piston *piston, ErrorMessage errMsg) {
    return mirvo::saveOiFile(oifitsPath, array, target, photometry, vis, vis2, vis3, wave, piston,
                             errMsg);
}

} // extern "C"
