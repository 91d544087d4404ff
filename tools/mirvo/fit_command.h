// `mirvo fit DATA.fits -m MODEL.toml`: fits the model file's free keys to
// the file's V^2 and closure phases (or the observables --use names), and
// prints the best values, their errors, chi2 and the fit's statistics.
#ifndef MIRVO_CLI_FIT_COMMAND_H
#define MIRVO_CLI_FIT_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace mirvo::cli {

struct FitOptions {
    std::string data;
    std::string model;
    std::vector<std::string> use; // empty: v2 and t3phi
    std::string insname;
    std::optional<int> targetId;
    std::vector<double> wavelength;  // MIN, MAX in micrometres, or empty
    std::string correlations = "on"; // "off": the file's OI_CORR tables are ignored
    std::string json;                // files to write; empty: none
    std::string output;
    std::string simulate;
    int threads = 0;         // 0: one per core, at most 8
    int maxIterations = 200; // per start
};

// Exit status 0 when the fit converged, 1 when it did not, 2 for bad input.
int runFit(const FitOptions &options);

} // namespace mirvo::cli

#endif
