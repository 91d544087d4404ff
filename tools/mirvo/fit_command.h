// `mirvo fit DATA.fits... -m MODEL.toml`: fits the model file's free keys to
// the files' V^2 and closure phases (or the observables --use names), and
// prints the best values, their errors, chi2 and the fit's statistics.
#ifndef MIRVO_CLI_FIT_COMMAND_H
#define MIRVO_CLI_FIT_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace mirvo::cli {

struct FitOptions {
    std::vector<std::string> data; // fitted together, targets matched by name
    std::string model;
    std::vector<std::string> use; // empty: v2 and t3phi
    std::string insname;
    std::optional<int> targetId;
    std::string target;              // a name or TARGET_ID; empty: the only target
    std::vector<double> wavelength;  // MIN, MAX in micrometres, or empty
    std::string correlations = "on"; // "off": the file's OI_CORR tables are ignored
    std::string json;                // files to write; empty: none
    std::string output;
    std::string simulate;
    int threads = 0;         // 0: one per core, at most 8
    int maxIterations = 200; // per start
    int bootstrap = 0;       // samples; 0: none
    std::string bootstrapBy = "time";
    unsigned long long seed = 1;
    int mcmc = 0;                  // sampler steps; 0: none (handed over to the Python package)
    std::string smearing = "none"; // "none" or "band"
};

// Exit status 0 when the fit converged, 1 when it did not, 2 for bad input.
int runFit(const FitOptions &options);

} // namespace mirvo::cli

#endif
