// The OIFITS writer: the table writers and mirvoSaveOiFile.
//
// Each table writer checks its record, builds the table's keywords and
// writes the table from its layout (table_layouts.h) through the table
// encoding (table_encoding.h). The save stages the file (output_file.h),
// writes the tables in their order in the file, completes the primary header
// and puts the file in place.

#include "mirvo/writer.h"
#include "oifits/flux_setting.h"
#include "oifits/messages.h"
#include "oifits/output_file.h"
#include "oifits/save.h"
#include "oifits/streamed_save.h"
#include "oifits/table_encoding.h"
#include "oifits/table_layouts.h"

#include <fitsio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace mirvo {
namespace {

using namespace writer_text;

constexpr char unknownName[] = "UNKNOWN";

template <class Record> bool isAllocated(const Record *record) {
    return record->thisPtr == record;
}

LONGLONG entryCount(int nbFrames, int nbBases) {
    if (nbFrames < 1 || nbBases < 1) return 0;
    return static_cast<LONGLONG>(nbFrames) * nbBases;
}

// The middle of the wavelength record's band in metres, where the stations'
// fields of view are given; 0 without wavelengths.
double middleWavelength(const Wavelength *wave) {
    if (wave == nullptr || wave->wlen == nullptr || wave->nbWlen < 1) return 0.0;
    const auto [low, high] = std::minmax_element(wave->wlen, wave->wlen + wave->nbWlen);
    return 0.5 * (static_cast<double>(*low) + static_cast<double>(*high)) * nanometresToMetres;
}

CompletionStatus mirvoWriteOiArray(fitsfile *file, int version, const OiArray *array,
                                   const Wavelength *wave, char *errMsg) {
    const TableLayout<ArrayRows> &table = arrayTable;
    const std::vector<Keyword> keywords = arrayKeywords(*array);
    // A record without its element table has no rows to give.
    const LONGLONG rows = array->element != nullptr ? std::max(array->nbStations, 0) : 0;
    return writeTable(file, table, version, keywords, 0, rows,
                      ArrayRows{array->element, middleWavelength(wave)}, errMsg);
}

CompletionStatus mirvoWriteOiTarget(fitsfile *file, int version, const OiTarget *target,
                                    char *errMsg) {
    const TableLayout<TargetRows> &table = targetTable;
    const std::vector<Keyword> keywords = targetKeywords();
    const LONGLONG rows = target->element != nullptr ? std::max(target->nbTargets, 0) : 0;
    return writeTable<TargetRows>(file, table, version, keywords, 0, rows, target->element, errMsg);
}

CompletionStatus mirvoWriteOiWavelength(fitsfile *file, int version, const std::string &insName,
                                        const Wavelength *wave, ChannelMetres exact, char *errMsg) {
    const TableLayout<WavelengthRows> &table = wavelengthTable;
    const std::vector<Keyword> keywords = wavelengthKeywords(insName);
    const bool hasArrays = wave->wlen != nullptr && wave->bandwidth != nullptr;
    const LONGLONG rows = hasArrays ? std::max(wave->nbWlen, 0) : 0;
    return writeTable(file, table, version, keywords, 0, rows,
                      WavelengthRows{wave->wlen, wave->bandwidth, exact}, errMsg);
}

CompletionStatus mirvoWriteOiVis(fitsfile *file, int version, const std::string &insName,
                                 const std::string &arrName, Vis *vis, char *errMsg) {
    const TableLayout<VisRows> &table = visTable;
    if (!isAllocated(vis)) {
        reportStep(errMsg, table.function, uninitializedVis, 0);
        return mirvoFAILURE;
    }
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<VisRows>(file, table, version, visKeywords(vis->dateObs, arrName, insName),
                               vis->nbWlen, entryCount(vis->nbFrames, vis->nbBases), vis->table,
                               errMsg);
}

CompletionStatus mirvoWriteOiVis2(fitsfile *file, int version, const std::string &insName,
                                  const std::string &arrName, const Vis2 *vis2, char *errMsg) {
    const TableLayout<Vis2Rows> &table = vis2Table;
    if (!isAllocated(vis2)) {
        reportStep(errMsg, table.function, uninitializedVis2, 0);
        return mirvoFAILURE;
    }
    if (vis2->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis2Rows>(file, table, version,
                                dataTableKeywords(vis2->dateObs, arrName, insName), vis2->nbWlen,
                                entryCount(vis2->nbFrames, vis2->nbBases), vis2->table, errMsg);
}

CompletionStatus mirvoWriteOiVis3(fitsfile *file, int version, const std::string &insName,
                                  const std::string &arrName, Vis3 *vis3, char *errMsg) {
    const TableLayout<Vis3Rows> &table = vis3Table;
    if (!isAllocated(vis3) || vis3->nbFrames < 1) return mirvoSUCCESS;
    return writeTable<Vis3Rows>(file, table, version,
                                dataTableKeywords(vis3->dateObs, arrName, insName), vis3->nbWlen,
                                entryCount(vis3->nbFrames, vis3->nbClosures), vis3->table, errMsg);
}

CompletionStatus mirvoWriteZircaData(fitsfile *file, int version, const std::string &insName,
                                     const Photometry *photometry, const Vis *vis,
                                     const Piston *piston, char *errMsg) {
    const TableLayout<ZircaRows> &table = zircaTable;
    auto refuse = [&](const char *label) {
        reportStep(errMsg, table.function, label, 0);
        return mirvoFAILURE;
    };
    if (!isAllocated(vis)) return refuse(uninitializedVis);
    if (vis->nbFrames < 1) return mirvoSUCCESS;
    const LONGLONG rows = entryCount(vis->nbFrames, vis->nbBases);
    if (photometry != nullptr) {
        if (!isAllocated(photometry)) return refuse(uninitializedPhotometry);
        if (photometry->nbFrames < 1) return mirvoSUCCESS;
    }
    if (piston != nullptr) {
        if (!isAllocated(piston)) return refuse(uninitializedPiston);
        if (piston->nbFrames < 1) return mirvoSUCCESS;
    }
    // Every row reads entry r-1 of each record: a shorter record would be
    // read past its end.
    if (photometry != nullptr && entryCount(photometry->nbFrames, photometry->nbBases) < rows)
        return refuse(photometryTooShort);
    if (piston != nullptr && entryCount(piston->nbFrames, piston->nbBases) < rows)
        return refuse(pistonTooShort);

    // The per-channel forms take the photometry's channel count; without
    // photometry those columns stay unwritten and the vis record's count
    // shapes them.
    const int nbWlen = photometry != nullptr ? photometry->nbWlen : vis->nbWlen;
    const ZircaRows source{vis->table, photometry != nullptr ? photometry->table : nullptr,
                           piston != nullptr ? piston->pistonOPD : nullptr,
                           piston != nullptr ? piston->pistonErr : nullptr};
    const std::vector<Keyword> keywords = zircaKeywords(vis->dateObs, insName);
    return writeTable(file, table, version, keywords, nbWlen, rows, source, errMsg);
}

// The source's spectrum, one row per time of the file: the setting's, in a
// version 2 file of its channel count only.
bool writesFlux(int version, const Wavelength *wave) {
    const FluxSetting &setting = fluxSetting();
    return version >= 2 && wave != nullptr && !setting.flux.empty() &&
           static_cast<int>(setting.flux.size()) == wave->nbWlen;
}

// The field of view of the file's first station, null without one.
double firstFieldOfView(const OiArray *array, const Wavelength *wave) {
    if (array == nullptr || array->element == nullptr || array->nbStations < 1) return BlankValue;
    return fieldOfView(middleWavelength(wave), array->element[0].diameter);
}

CompletionStatus mirvoWriteOiFlux(fitsfile *file, int version, const char (&dateObs)[33],
                                  const std::string &arrName, const std::string &insName,
                                  const std::vector<double> &mjd, float intTime, double fov,
                                  char *errMsg) {
    const FluxSetting &setting = fluxSetting();
    const std::size_t channels = setting.flux.size();
    std::vector<double> error = setting.error;
    if (error.size() != channels) {
        error.resize(channels);
        for (std::size_t c = 0; c < channels; ++c)
            error[c] = std::fabs(setting.flux[c]) * setting.relativeError;
    }
    const FluxRows rows{setting.flux.data(), error.data(), mjd.data(), intTime};
    return writeTable(file, fluxTable, version, fluxKeywords(dateObs, arrName, insName, fov),
                      static_cast<int>(channels), static_cast<LONGLONG>(mjd.size()), rows, errMsg);
}

// The times of the rows of the squared visibilities, each once, in order.
std::vector<double> distinctTimes(const Vis2 &vis2) {
    std::vector<double> times;
    const LONGLONG rows = entryCount(vis2.nbFrames, vis2.nbBases);
    if (vis2.table == nullptr) return times;
    for (LONGLONG r = 0; r < rows; ++r)
        if (times.empty() || times.back() != vis2.table[r].dateObsMJD)
            times.push_back(vis2.table[r].dateObsMJD);
    return times;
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

// The OIFITS version of the files written from now on, and the host's
// values of the version 2 primary header.
int &versionSetting() {
    static int version = 1;
    return version;
}

} // namespace

FluxSetting &fluxSetting() {
    static FluxSetting setting;
    return setting;
}

namespace {

OiFitsHeader &headerSetting() {
    static OiFitsHeader header{};
    return header;
}

// The fields of the host's header with the keyword each fills.
struct HeaderField {
    const char *keyword;
    char (OiFitsHeader::*field)[69];
};
constexpr HeaderField headerFields[] = {
    {"ORIGIN", &OiFitsHeader::origin},   {"OBSERVER", &OiFitsHeader::observer},
    {"INSMODE", &OiFitsHeader::insMode}, {"REFERENC", &OiFitsHeader::reference},
    {"PROG_ID", &OiFitsHeader::progId},  {"PROCSOFT", &OiFitsHeader::procSoft},
    {"OBSTECH", &OiFitsHeader::obsTech},
};

// The first keyword whose text a FITS header cannot hold, or null.
const char *unprintableField(const OiFitsHeader &given) {
    for (const HeaderField &f : headerFields)
        for (const char c : boundedText(given.*f.field, headerTextLength))
            if (c < ' ' || c > '~') return f.keyword;
    return nullptr;
}

// The object of a version 2 file: its one target's name, MULTI for several.
std::string objectName(const OiTarget *target) {
    if (target == nullptr || target->element == nullptr || target->nbTargets < 1)
        return unknownName;
    if (target->nbTargets > 1) return "MULTI";
    return boundedText(target->element[0].targetName);
}

// The file being saved: staged beside its target, open in CFITSIO, and put
// in place once complete. Its failures are reported under the save's name.
class SaveSession {
  public:
    CompletionStatus start(const char *path, char *errMsg) {
        if (path == nullptr) {
            reportStep(errMsg, saveFunction, openingFile, FILE_NOT_CREATED);
            return mirvoFAILURE;
        }
        path_ = path;
        switch (output_.prepare(path)) {
        case OutputFile::Preparation::cannotOverwrite:
            reportCannotOverwrite(errMsg, path);
            return mirvoFAILURE;
        case OutputFile::Preparation::cannotCreate:
            reportStep(errMsg, saveFunction, openingFile, FILE_NOT_CREATED);
            return mirvoFAILURE;
        case OutputFile::Preparation::ready:
            break;
        }
        fits_create_diskfile(file_.address(), output_.fitsName(), &status_);
        if (status_ != 0) {
            reportStep(errMsg, saveFunction, openingFile, status_);
            return mirvoFAILURE;
        }
        return mirvoSUCCESS;
    }

    fitsfile *fits() const { return file_.get(); }
    const std::string &stagedName() const { return output_.stagedName(); }

    // A failing table has printed and stored its own line; the save closes
    // the file and adds its line, with the status of the close (the table
    // kept its own status).
    CompletionStatus fail(const char *label, char *errMsg) {
        file_.close(status_);
        reportStep(errMsg, saveFunction, label, status_);
        return mirvoFAILURE;
    }

    // Dates the primary header, adds `keywords` (those of a version 2 file),
    // closes the file and renames it over the target.
    CompletionStatus finish(const std::string &dateObs, int version,
                            const std::vector<Keyword> &keywords, char *errMsg) {
        fitsfile *fits = file_.get();
        // Past the tables the file-level status holds the failing call's
        // code.
        fits_movabs_hdu(fits, 1, nullptr, &status_);
        if (status_ != 0) return fail(mainHeader, errMsg);
        const std::string now = utcNow();
        fits_write_key(fits, TSTRING, "DATE", const_cast<char *>(now.c_str()),
                       "Date this file was written", &status_);
        if (status_ != 0) return fail(completingMainHeader, errMsg);
        fits_write_key(fits, TSTRING, "DATE-OBS", const_cast<char *>(dateObs.c_str()),
                       dateObsComment, &status_);
        if (status_ != 0) return fail(dateObsStep, errMsg);
        if (!keywords.empty() && !writeKeywords(fits, keywords, version, saveFunction, errMsg))
            return fail(completingMainHeader, errMsg);

        file_.close(status_);
        if (status_ != 0) {
            reportStep(errMsg, saveFunction, closingFile, status_);
            return mirvoFAILURE;
        }
        if (!output_.commit()) {
            reportCannotOverwrite(errMsg, path_);
            return mirvoFAILURE;
        }
        return mirvoSUCCESS;
    }

  private:
    const char *path_ = nullptr;
    OutputFile output_;
    FitsFile file_;
    int status_ = 0;
};

// The small tables that open every file, in their order.
CompletionStatus writeDescriptionTables(SaveSession &session, int version, OiArray *array,
                                        OiTarget *target, Wavelength *wave, ChannelMetres exact,
                                        const std::string &insName, char *errMsg) {
    fitsfile *fits = session.fits();
    if (array != nullptr && mirvoWriteOiArray(fits, version, array, wave, errMsg) != mirvoSUCCESS)
        return session.fail(writingArray, errMsg);
    if (target != nullptr && mirvoWriteOiTarget(fits, version, target, errMsg) != mirvoSUCCESS)
        return session.fail(writingTarget, errMsg);
    if (wave != nullptr &&
        mirvoWriteOiWavelength(fits, version, insName, wave, exact, errMsg) != mirvoSUCCESS)
        return session.fail(writingWavelength, errMsg);
    return mirvoSUCCESS;
}

// The primary header's keywords beyond the dates: none in version 1.
std::vector<Keyword> primaryKeywords(int version, const std::string &arrName,
                                     const std::string &insName, const OiTarget *target) {
    if (version < 2) return {};
    return primaryKeywords2(arrName, insName, objectName(target), headerSetting());
}

std::string instrumentName(const Wavelength *wave) {
    return wave != nullptr ? boundedText(wave->insName) : unknownName;
}

std::string arrayName(const OiArray *array) {
    return array != nullptr ? boundedText(array->arrayName) : unknownName;
}

} // namespace

CompletionStatus saveOiFile(const char *path, OiArray *array, OiTarget *target,
                            Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                            Wavelength *wave, Piston *piston, ChannelMetres exact, char *errMsg) {
    // The primary header is dated from the squared visibilities: without
    // them there is nothing to date, and nothing is touched on disk.
    if (vis2 == nullptr) {
        reportStep(errMsg, saveFunction, missingVis2, 0);
        return mirvoFAILURE;
    }
    SaveSession session;
    if (session.start(path, errMsg) != mirvoSUCCESS) return mirvoFAILURE;

    const int version = versionSetting();
    const std::string insName = instrumentName(wave);
    const std::string arrName = arrayName(array);
    fitsfile *fits = session.fits();

    // The tables in their order in the file.
    if (writeDescriptionTables(session, version, array, target, wave, exact, insName, errMsg) !=
        mirvoSUCCESS)
        return mirvoFAILURE;
    if (vis != nullptr &&
        mirvoWriteOiVis(fits, version, insName, arrName, vis, errMsg) != mirvoSUCCESS)
        return session.fail(writingVis, errMsg);
    if (mirvoWriteOiVis2(fits, version, insName, arrName, vis2, errMsg) != mirvoSUCCESS)
        return session.fail(writingVis2, errMsg);
    if (vis3 != nullptr &&
        mirvoWriteOiVis3(fits, version, insName, arrName, vis3, errMsg) != mirvoSUCCESS)
        return session.fail(writingVis3, errMsg);
    if (writesFlux(version, wave) && isAllocated(vis2) &&
        mirvoWriteOiFlux(fits, version, vis2->dateObs, arrName, insName, distinctTimes(*vis2),
                         vis2->nbFrames > 0 ? vis2->table[0].expTime : 0.0f,
                         firstFieldOfView(array, wave), errMsg) != mirvoSUCCESS)
        return session.fail(writingFlux, errMsg);
    if (vis != nullptr && (photometry != nullptr || piston != nullptr) &&
        mirvoWriteZircaData(fits, version, insName, photometry, vis, piston, errMsg) !=
            mirvoSUCCESS)
        return session.fail(writingZirca, errMsg);
    return session.finish(boundedText(vis2->dateObs), version,
                          primaryKeywords(version, arrName, insName, target), errMsg);
}

// ---------------------------------------------------------------- streamed save

namespace {
std::atomic<bool> reservingSpace{true};
} // namespace

bool setReservedTables(bool reserve) {
    return reservingSpace.exchange(reserve);
}

// A data table of the streamed file: created with all its rows, written
// slice by slice.
struct StreamedTable {
    OpenTable open;
    const char *saveLabel = nullptr; // the save's line when the table fails
    LONGLONG rows = 0;
    std::vector<Keyword> keywords;
    bool created = false;
    // Slices encoded ahead: encoders [b * perBuffer, (b + 1) * perBuffer)
    // hold buffer b, whose batches and entries are these.
    int perBuffer = 0;
    std::vector<char> encoded[StreamedSave::buffers];
    LONGLONG encodedEntries[StreamedSave::buffers] = {};
    // Where row 0 lies in the file when the table's space is reserved (the
    // rows then go straight to the file), or -1.
    LONGLONG reservedAt = -1;
};

struct StreamedSave::State {
    SaveSession session;
    StreamedTable vis;
    StreamedTable vis2;
    StreamedTable vis3;
    int nbWlen = 0;
    int threads = 1;
    int version = 1;
    bool inFileOrder = false;
    std::string dateObs;
    char dateObsField[33] = {};
    std::vector<Keyword> primary;
    // OI_FLUX, written last when the setting asks for it.
    bool flux = false;
    std::string insName, arrName;
    std::vector<double> fluxTimes;
    float intTime = 0;
    double fov = BlankValue;
    std::int64_t bytes = 0;
    bool failed = false;
    // The staged file, opened again for the rows of reserved tables.
    int descriptor = -1;

    ~State() {
        if (descriptor >= 0) ::close(descriptor);
    }

    // Whether the staged file takes reserved space (fallocate, asked for
    // without changing its size): its tables can then all be created at
    // once, their rows written in any order, and none filled by CFITSIO
    // first.
    bool reservable() {
        if (!reservingSpace) return false;
        if (descriptor < 0) descriptor = ::open(session.stagedName().c_str(), O_RDWR | O_CLOEXEC);
        return descriptor >= 0 && ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, 1) == 0;
    }

    // A file whose tables are all created before their rows come reserves
    // each table's space as the table is created, and tells CFITSIO of the
    // file's new size: else CFITSIO fills the space with zeros when it
    // writes the next header, and every byte of the rows goes to the file
    // twice. The rows then go to their place with pwrite, past CFITSIO,
    // which never holds them. Where the space cannot be reserved (no
    // fallocate, a size limit, a full disk) CFITSIO writes it all, as before.
    void reserve(StreamedTable &table) {
        fitsfile *fits = session.fits();
        int status = 0;
        LONGLONG head = 0, start = 0, end = 0;
        fits_set_hdustruc(fits, &status);
        fits_get_hduaddrll(fits, &head, &start, &end, &status);
        fits_flush_buffer(fits, 0, &status);
        if (status != 0 || !reservingSpace || !table.open.encodable() ||
            end < start + table.rows * table.open.rowBytes())
            return;
        if (descriptor < 0) descriptor = ::open(session.stagedName().c_str(), O_RDWR | O_CLOEXEC);
        if (descriptor < 0 || ::fallocate(descriptor, 0, start, end - start) != 0) return;
        FITSfile &file = *fits->Fptr;
        file.filesize = std::max(file.filesize, end);
        file.logfilesize = std::max(file.logfilesize, end);
        table.reservedAt = start;
    }

    // Writes the encoded images of `buffer` at the reserved table's rows
    // at, at + 1, ...; false when some batch is not encoded, for CFITSIO to
    // write instead. A failed write is CFITSIO's write error.
    bool writeReserved(StreamedTable &table, int buffer, LONGLONG at, int &status) {
        const std::vector<char> &encoded = table.encoded[buffer];
        if (table.reservedAt < 0 || std::find(encoded.begin(), encoded.end(), 0) != encoded.end())
            return false;
        off_t offset = static_cast<off_t>(table.reservedAt + at * table.open.rowBytes());
        for (std::size_t k = 0; k < encoded.size() && status == 0; ++k) {
            const RowImage &image =
                table.open.image(buffer * table.perBuffer + static_cast<int>(k));
            const unsigned char *bytes = image.data();
            std::size_t left = image.size();
            while (left > 0) {
                const ssize_t written = ::pwrite(descriptor, bytes, left, offset);
                if (written <= 0) {
                    status = WRITE_ERROR;
                    break;
                }
                bytes += written;
                left -= static_cast<std::size_t>(written);
                offset += written;
            }
        }
        return true;
    }

    void declare(StreamedTable &table, LONGLONG rows, const char *saveLabel,
                 std::vector<Keyword> keywords) {
        table.saveLabel = saveLabel;
        table.rows = rows;
        table.keywords = std::move(keywords);
    }

    template <class Source>
    CompletionStatus create(StreamedTable &table, const TableLayout<Source> &layout, char *errMsg) {
        if (table.created || table.rows < 1) return mirvoSUCCESS;
        table.created = true;
        if (table.open.create(session.fits(), tableHeader(layout, table.rows, version), nbWlen,
                              table.keywords, errMsg) != mirvoSUCCESS)
            return fail(table.saveLabel, errMsg);
        if (!inFileOrder) reserve(table);
        return mirvoSUCCESS;
    }

    // The tables up to `last` in file order (0 OI_VIS, 1 OI_VIS2, 2 OI_T3)
    // that are not there yet.
    CompletionStatus createUpTo(int last, char *errMsg) {
        if (create(vis, visTable, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        if (last >= 1 && create(vis2, vis2Table, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        if (last >= 2 && create(vis3, vis3Table, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        return mirvoSUCCESS;
    }

    template <class Source>
    CompletionStatus write(StreamedTable &table, int position, const TableLayout<Source> &layout,
                           const Source &source, LONGLONG count, std::int64_t at, char *errMsg) {
        if (failed || table.rows < 1 || count < 1) return failed ? mirvoFAILURE : mirvoSUCCESS;
        if (createUpTo(position, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        // The rows go where the table holds them; nothing is written past it.
        count = std::min<LONGLONG>(count, table.rows - at);
        if (at < 0 || count < 1) return mirvoSUCCESS;
        int status = 0;
        // As in writeEncoded: CFITSIO's records of a reserved table are read
        // afresh and written out at once.
        if (table.reservedAt >= 0) fits_flush_buffer(session.fits(), 1, &status);
        if (status == 0) status = table.open.select();
        if (status != 0) {
            reportStep(errMsg, layout.function, layout.columns[0].label, status);
            return fail(table.saveLabel, errMsg);
        }
        if (writeRows(table.open, layout, source, 0, at, count, nbWlen, errMsg, threads) !=
            mirvoSUCCESS)
            return fail(table.saveLabel, errMsg);
        if (table.reservedAt >= 0 && fits_flush_buffer(session.fits(), 1, &status) != 0) {
            reportStep(errMsg, layout.function, layout.columns[0].label, status);
            return fail(table.saveLabel, errMsg);
        }
        bytes += count * table.open.rowBytes();
        return mirvoSUCCESS;
    }

    CompletionStatus begin(StreamedTable &table, int position, std::int64_t sliceEntries,
                           char *errMsg) {
        if (failed) return mirvoFAILURE;
        if (createUpTo(position, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        if (!table.created) return mirvoSUCCESS;
        table.perBuffer =
            static_cast<int>(batchesOf(table.open, std::max<LONGLONG>(sliceEntries, 1)));
        // Every encoder is there before any is used: none moves while
        // another thread fills it.
        table.open.prepareEncoders(StreamedSave::buffers * table.perBuffer);
        return mirvoSUCCESS;
    }

    template <class Source>
    void encode(StreamedTable &table, const TableLayout<Source> &layout, const Source &source,
                LONGLONG count, int buffer) {
        table.encodedEntries[buffer] = 0;
        table.encoded[buffer].clear();
        // Runs on a worker while the caller writes: it reads nothing the
        // writing changes (after a failure the rows are only not written).
        if (!table.created || count < 1 || batchesOf(table.open, count) > table.perBuffer) return;
        encodeBatches(table.open, buffer * table.perBuffer, layout, source, 0, count, nbWlen,
                      table.encoded[buffer]);
        table.encodedEntries[buffer] = count;
    }

    template <class Source>
    CompletionStatus writeEncoded(StreamedTable &table, int position,
                                  const TableLayout<Source> &layout, const Source &source,
                                  LONGLONG count, int buffer, std::int64_t at, char *errMsg) {
        if (failed) return mirvoFAILURE;
        if (createUpTo(position, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
        // The rows go where the table holds them; nothing is written past it.
        count = std::min<LONGLONG>(count, table.rows - at);
        if (!table.created || at < 0 || count < 1) return mirvoSUCCESS;
        // Rows not encoded as they are written now are encoded here, into
        // this buffer, which no other thread fills meanwhile; failing that,
        // they go through CFITSIO's column writes.
        if (count != table.encodedEntries[buffer]) {
            encode(table, layout, source, count, buffer);
            if (table.encodedEntries[buffer] != count)
                table.encoded[buffer].assign(static_cast<std::size_t>(batchesOf(table.open, count)),
                                             0);
        }
        int status = 0;
        if (writeReserved(table, buffer, at, status)) {
            if (status != 0) {
                reportStep(errMsg, layout.function,
                           layout.columns[table.open.layoutColumn(0)].label, status);
                return fail(table.saveLabel, errMsg);
            }
            bytes += count * table.open.rowBytes();
            return mirvoSUCCESS;
        }
        // CFITSIO rewrites whole records, which in a reserved table may hold
        // rows written past it: it reads them afresh, and writes them out
        // before the next rows go past it.
        if (table.reservedAt >= 0) fits_flush_buffer(session.fits(), 1, &status);
        if (status == 0) status = table.open.select();
        if (status != 0) {
            reportStep(errMsg, layout.function, layout.columns[0].label, status);
            return fail(table.saveLabel, errMsg);
        }
        if (writeBatches(table.open, buffer * table.perBuffer, layout, source, 0, at, count, nbWlen,
                         table.encoded[buffer], errMsg) != mirvoSUCCESS)
            return fail(table.saveLabel, errMsg);
        if (table.reservedAt >= 0 && fits_flush_buffer(session.fits(), 1, &status) != 0) {
            reportStep(errMsg, layout.function, layout.columns[0].label, status);
            return fail(table.saveLabel, errMsg);
        }
        bytes += count * table.open.rowBytes();
        return mirvoSUCCESS;
    }

    CompletionStatus fail(const char *label, char *errMsg) {
        failed = true;
        return session.fail(label, errMsg);
    }
};

StreamedSave::StreamedSave() : state_(std::make_unique<State>()) {}
StreamedSave::~StreamedSave() = default;

CompletionStatus StreamedSave::open(const char *path, const Tables &tables, char *errMsg) {
    State &s = *state_;
    if (s.session.start(path, errMsg) != mirvoSUCCESS) {
        s.failed = true;
        return mirvoFAILURE;
    }
    s.nbWlen = tables.nbWlen;
    s.threads = tables.threads;
    // Rows that come in file order still go to reserved tables where the
    // file can reserve them: the kernel writes into reserved space faster
    // than it appends, and the rows go past CFITSIO's buffers.
    s.inFileOrder = tables.inFileOrder && !s.reservable();
    s.version = versionSetting();
    char dateObs[33] = {};
    if (tables.dateObs != nullptr) std::strncpy(dateObs, tables.dateObs, 32);
    s.dateObs = boundedText(dateObs);
    const std::string insName = instrumentName(tables.wave);
    const std::string arrName = arrayName(tables.array);
    s.primary = primaryKeywords(s.version, arrName, insName, tables.target);
    std::memcpy(s.dateObsField, dateObs, sizeof dateObs);
    s.flux = writesFlux(s.version, tables.wave) && !tables.times.empty();
    s.insName = insName;
    s.arrName = arrName;
    s.fluxTimes = tables.times;
    s.intTime = tables.intTime;
    s.fov = firstFieldOfView(tables.array, tables.wave);
    if (writeDescriptionTables(s.session, s.version, tables.array, tables.target, tables.wave,
                               tables.exact, insName, errMsg) != mirvoSUCCESS) {
        s.failed = true;
        return mirvoFAILURE;
    }
    const std::vector<Keyword> keywords = dataTableKeywords(dateObs, arrName, insName);
    s.declare(s.vis, tables.visRows, writingVis, visKeywords(dateObs, arrName, insName));
    s.declare(s.vis2, tables.vis2Rows, writingVis2, keywords);
    s.declare(s.vis3, tables.vis3Rows, writingVis3, keywords);
    // Tables written in file order are created as their first rows come, so
    // that no table's space is filled before its rows overwrite it.
    return s.inFileOrder ? mirvoSUCCESS : s.createUpTo(2, errMsg);
}

CompletionStatus StreamedSave::writeVis(Vis &slice, std::int64_t at, char *errMsg) {
    return state_->write(state_->vis, 0, visTable, VisRows{slice.table},
                         entryCount(slice.nbFrames, slice.nbBases), at, errMsg);
}

CompletionStatus StreamedSave::writeVis2(const Vis2 &slice, std::int64_t at, char *errMsg) {
    return state_->write(state_->vis2, 1, vis2Table, Vis2Rows{slice.table},
                         entryCount(slice.nbFrames, slice.nbBases), at, errMsg);
}

CompletionStatus StreamedSave::writeVis3(Vis3 &slice, std::int64_t at, char *errMsg) {
    return state_->write(state_->vis3, 2, vis3Table, Vis3Rows{slice.table},
                         entryCount(slice.nbFrames, slice.nbClosures), at, errMsg);
}

CompletionStatus StreamedSave::begin(Table table, std::int64_t sliceEntries, char *errMsg) {
    State &s = *state_;
    switch (table) {
    case Table::vis:
        return s.begin(s.vis, 0, sliceEntries, errMsg);
    case Table::vis2:
        return s.begin(s.vis2, 1, sliceEntries, errMsg);
    case Table::vis3:
        return s.begin(s.vis3, 2, sliceEntries, errMsg);
    }
    return mirvoFAILURE;
}

void StreamedSave::encode(Vis &slice, int buffer) {
    state_->encode(state_->vis, visTable, VisRows{slice.table},
                   entryCount(slice.nbFrames, slice.nbBases), buffer);
}

void StreamedSave::encode(const Vis2 &slice, int buffer) {
    state_->encode(state_->vis2, vis2Table, Vis2Rows{slice.table},
                   entryCount(slice.nbFrames, slice.nbBases), buffer);
}

void StreamedSave::encode(Vis3 &slice, int buffer) {
    state_->encode(state_->vis3, vis3Table, Vis3Rows{slice.table},
                   entryCount(slice.nbFrames, slice.nbClosures), buffer);
}

CompletionStatus StreamedSave::writeEncoded(Vis &slice, int buffer, std::int64_t at, char *errMsg) {
    return state_->writeEncoded(state_->vis, 0, visTable, VisRows{slice.table},
                                entryCount(slice.nbFrames, slice.nbBases), buffer, at, errMsg);
}

CompletionStatus StreamedSave::writeEncoded(const Vis2 &slice, int buffer, std::int64_t at,
                                            char *errMsg) {
    return state_->writeEncoded(state_->vis2, 1, vis2Table, Vis2Rows{slice.table},
                                entryCount(slice.nbFrames, slice.nbBases), buffer, at, errMsg);
}

CompletionStatus StreamedSave::writeEncoded(Vis3 &slice, int buffer, std::int64_t at,
                                            char *errMsg) {
    return state_->writeEncoded(state_->vis3, 2, vis3Table, Vis3Rows{slice.table},
                                entryCount(slice.nbFrames, slice.nbClosures), buffer, at, errMsg);
}

CompletionStatus StreamedSave::refuseStationIndex(char *errMsg) {
    State &s = *state_;
    // STA_INDEX is the only column a conversion can overflow, and every
    // station number of the table reaches the first data table.
    const bool vis = s.vis.rows > 0;
    const auto label = [](const auto &layout) {
        for (int c = 0; c < layout.nbColumns; ++c)
            if (std::strcmp(layout.columns[c].spec.name, "STA_INDEX") == 0)
                return layout.columns[c].label;
        return layout.columns[0].label;
    };
    reportStep(errMsg, vis ? visTable.function : vis2Table.function,
               vis ? label(visTable) : label(vis2Table), NUM_OVERFLOW);
    return s.fail(vis ? s.vis.saveLabel : s.vis2.saveLabel, errMsg);
}

CompletionStatus StreamedSave::finish(char *errMsg) {
    State &s = *state_;
    if (s.failed) return mirvoFAILURE;
    if (s.createUpTo(2, errMsg) != mirvoSUCCESS) return mirvoFAILURE;
    s.failed = true;
    if (s.flux &&
        mirvoWriteOiFlux(s.session.fits(), s.version, s.dateObsField, s.arrName, s.insName,
                         s.fluxTimes, s.intTime, s.fov, errMsg) != mirvoSUCCESS)
        return s.session.fail(writingFlux, errMsg);
    return s.session.finish(s.dateObs, s.version, s.primary, errMsg);
}

std::int64_t StreamedSave::bytesWritten() const {
    return state_->bytes;
}

} // namespace mirvo

extern "C" {

MIRVO_API CompletionStatus mirvoSetOiFitsVersion(int version, const OiFitsHeader *header) {
    constexpr char self[] = "mirvoSetOiFitsVersion";
    if (version != 1 && version != 2) {
        std::fprintf(stderr, "%s(): OIFITS version %d unknown (1 or 2)\n", self, version);
        return mirvoFAILURE;
    }
    const OiFitsHeader given = header != nullptr ? *header : OiFitsHeader{};
    if (const char *keyword = mirvo::unprintableField(given)) {
        std::fprintf(stderr, "%s(): %s holds a character that is not printable ASCII\n", self,
                     keyword);
        return mirvoFAILURE;
    }
    mirvo::versionSetting() = version;
    mirvo::headerSetting() = given;
    return mirvoSUCCESS;
}

MIRVO_API CompletionStatus mirvoSetOiFlux(const double *flux, const double *fluxErr, int nbWlen) {
    mirvo::FluxSetting &setting = mirvo::fluxSetting();
    if (nbWlen < 0 || (nbWlen > 0 && flux == nullptr)) {
        std::fprintf(stderr, "mirvoSetOiFlux(): %d channels without their fluxes\n", nbWlen);
        return mirvoFAILURE;
    }
    setting.flux.assign(flux, flux + nbWlen);
    if (fluxErr != nullptr)
        setting.error.assign(fluxErr, fluxErr + nbWlen);
    else
        setting.error.clear();
    return mirvoSUCCESS;
}

MIRVO_API CompletionStatus mirvoSaveOiFile(const char *oifitsPath, OiArray *array, OiTarget *target,
                                           Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                                           Wavelength *wave, Piston *piston, ErrorMessage errMsg) {
    return mirvo::saveOiFile(oifitsPath, array, target, photometry, vis, vis2, vis3, wave, piston,
                             mirvo::ChannelMetres{}, errMsg);
}

} // extern "C"
