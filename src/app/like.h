// Real coverage in: the stations, rows, target and spectral axis of an
// OIFITS file, ready for a simulation on exactly that coverage
// (`mirvo simulate --like`), and the Array Description File of a file's
// OI_ARRAY (`mirvo adf`).
#ifndef MIRVO_APP_LIKE_H
#define MIRVO_APP_LIKE_H

#include "app/adf.h"
#include "app/observation.h"
#include "app/result.h"
#include "app/simulate.h"
#include "app/uvtable.h"
#include "read/oifits_read.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::app {

// Where a table sits, for messages: "FILE: HDU n (EXTNAME)".
std::string tableLocation(const oifits::OiFits &file, const oifits::DataTable &table);

struct LikeOptions {
    bool fromVis = false;              // rows from OI_VIS instead of OI_VIS2
    std::optional<int> targetId;       // exactly this TARGET_ID
    std::optional<std::string> target; // a name (any case) or a TARGET_ID
    std::optional<std::string> insname;
    std::vector<std::string> insnames; // the file's own structure: these instruments, or all
    // Stations supplied by an Array Description File: matched by name to
    // the file's OI_ARRAY when it has one, else STA_INDEX n is station n.
    std::optional<std::string> adfPath;
    const std::vector<Station> *adf = nullptr; // its stations, when adfPath is set
};

// One row of the coverage: u, v in metres, the time as the UV table holds
// it, and the two stations as numbers of the Array Description File.
struct CoverageRow {
    double u = 0, v = 0;
    float date = 0, time = 0; // whole MJD; seconds since its 0 h
    double mjd = 0;           // as the file gives it, for messages
    int station1 = 0, station2 = 0;
};

struct Coverage {
    std::string path;
    std::string extname; // OI_VIS2 or OI_VIS
    std::string insname;
    std::string arrayName;
    std::array<double, 3> centre{}; // metres, as the file gives it
    std::vector<Station> stations;  // the Array Description File's stations
    std::string adfText;            // the file to write; empty when the user gave one
    std::string adfPath;            // the file the user gave, else empty
    std::string targetName;
    double ra = 0, dec = 0, equinox = 2000; // degrees, years
    // EFF_WAVE and EFF_BAND of every channel, metres, the floats the file
    // holds.
    std::vector<float> effWave, effBand;
    int channels = 0;
    double integrationTime = 0;    // seconds, the first row's INT_TIME
    std::vector<CoverageRow> rows; // gathered by time stamp
    int timeGroups = 0;
    int stationsUsed = 0;
};

// What `simulate --like` takes from the observation file: its source,
// instrument and noise. The sections the real file replaces ([array],
// [observation], [target], [spectrum]) are refused, not ignored.
Status requireForLike(const Observation &observation, const std::string &likePath);

// The Array Description File of an OI_ARRAY: STA_NAME cut to four
// characters (refused when two names become equal), then STAXYZ.
Result<std::string> arrayDescription(const oifits::Array &array, const std::string &path);

// Picks the table kind, INSNAME, target and stations, takes the channels as
// the file gives them, checks that no time stamp holds a baseline twice,
// and gathers the rows by time stamp.
Result<Coverage> coverageOf(const oifits::OiFits &file, const LikeOptions &options);

// The UV table of the observation's source on the coverage.
Result<UvTable> likeTable(const Observation &observation, const Coverage &coverage,
                          SourceRoutine model);

} // namespace mirvo::app

#endif
