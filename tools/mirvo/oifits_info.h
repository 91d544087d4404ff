// A readable summary of an OIFITS file, built on the OIFITS reader.
#ifndef MIRVO_CLI_OIFITS_INFO_H
#define MIRVO_CLI_OIFITS_INFO_H

#include "app/result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mirvo::cli {

struct HduSummary {
    int number = 0;      // 1 is the primary HDU
    std::string extname; // empty for the primary HDU
    long long rows = -1; // -1: not a table
    long channels = -1;  // -1: the table has no per-channel columns
    std::string insname;
    std::string arrname;
};

// The values found in one kind of column over every table that has it:
// the statistics are over the unflagged values that are not null (NaN),
// the others only counted.
struct Spread {
    int tables = 0; // tables that hold the column
    long count = 0; // unflagged, not null
    long nulls = 0;
    long flagged = 0;                           // not null, FLAG set
    double min = 0, max = 0, mean = 0, rms = 0; // rms about the mean
};

// A median over the unflagged values that have a positive error; `count`
// 0 when there are none (a noise-free file has errors of 0).
struct Median {
    long count = 0;
    double value = 0;
};

struct InstrumentSummary {
    std::string insname;
    long channels = 0;
    double wavelengthMin = 0, wavelengthMax = 0; // metres
};

struct OifitsSummary {
    int version = 1;
    std::vector<HduSummary> hdus;
    std::vector<std::string> targets; // "NAME (TARGET_ID n)"
    std::string dateObs;              // the primary header's, else the first data table's
    double mjdMin = 0, mjdMax = 0;    // days; both 0 without rows
    std::vector<InstrumentSummary> instruments;
    long baselines = 0; // baselines of OI_VIS, OI_VIS2 rows and OI_T3 triangles
    long vis2Rows = 0, visRows = 0, t3Rows = 0;
    double baselineMin = 0, baselineMax = 0;   // metres
    double frequencyMin = 0, frequencyMax = 0; // B / lambda, cycles per radian
    double resolution = 0; // lambda / (2 B) at the highest frequency, milliarcseconds; 0: none
    Spread vis2;           // VIS2DATA
    Spread visPhi;         // VISPHI, degrees
    Spread closurePhase;   // T3PHI, degrees
    Median vis2Snr;        // VIS2DATA / VIS2ERR
    Median closureSnr;     // 1 / T3PHIERR, the error in radians
    // The optional tables (OI_FLUX, OI_CORR, OI_INSPOL) and the optional
    // columns of the data tables (VISREFMAP, CORRINDX_*, RVIS, IVIS) the
    // file holds, each with where: "OI_FLUX (HDU 8)", "VISREFMAP (HDU 5)".
    std::vector<std::string> optional;
};

// Fails, with one line naming the file, when it cannot be read, is
// truncated, is not FITS, breaks the OIFITS rules the reader checks, or
// holds no OIFITS data table (OI_VIS, OI_VIS2 or OI_T3).
// How the rows are read: in blocks of `blockRows` rows (0: the reader's
// choice), each median holding at most `medianBudget` values at a time.
// The summary does not depend on them; tests make them small.
struct SummaryReading {
    std::size_t blockRows = 0;
    std::size_t medianBudget = std::size_t{1} << 22;
};
app::Result<OifitsSummary> readOifitsSummary(const std::string &path,
                                             const SummaryReading &reading = {});

std::string formatOifitsSummary(const OifitsSummary &summary, const std::string &path);

} // namespace mirvo::cli

#endif
