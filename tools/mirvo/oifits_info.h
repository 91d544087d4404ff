// A readable summary of an OIFITS file.
#ifndef MIRVO_CLI_OIFITS_INFO_H
#define MIRVO_CLI_OIFITS_INFO_H

#include "result.h"

#include <string>
#include <vector>

namespace mirvo::cli {

struct HduSummary {
    int number = 0;      // 1 is the primary HDU
    std::string extname; // empty for the primary HDU
    long rows = -1;      // -1: not a table
    long channels = -1;  // -1: the table has no per-channel columns
    std::string insname;
    std::string arrname;
};

// The values found in one kind of column over every table that has it,
// nulls (NaN) left out.
struct Spread {
    int tables = 0; // tables that hold the column
    long count = 0;
    long nulls = 0;
    double min = 0, max = 0, mean = 0, rms = 0; // rms about the mean
};

struct OifitsSummary {
    std::vector<HduSummary> hdus;
    long wavelengths = 0;                        // rows of every OI_WAVELENGTH table
    double wavelengthMin = 0, wavelengthMax = 0; // metres
    Spread vis2;                                 // VIS2DATA
    Spread visPhi;                               // VISPHI, degrees
    Spread closurePhase;                         // T3PHI, degrees
};

// Fails, with one line naming the file, when it cannot be read, is not FITS
// or holds no OIFITS data table (OI_VIS, OI_VIS2 or OI_T3).
Result<OifitsSummary> readOifitsSummary(const std::string &path);

std::string formatOifitsSummary(const OifitsSummary &summary, const std::string &path);

} // namespace mirvo::cli

#endif
