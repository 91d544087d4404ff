// `mirvo search FILE... [-m PRIMARY.toml]`: the companion search. Fits the
// primary alone, then the primary and a point companion at every position
// of a grid of the field, and reports the best companion, its
// significance, and with --limits the flux ratio of a companion that
// would be detected at 3 and 5 sigma.
#ifndef MIRVO_CLI_SEARCH_COMMAND_H
#define MIRVO_CLI_SEARCH_COMMAND_H

#include <optional>
#include <string>
#include <vector>

namespace mirvo::cli {

struct SearchOptions {
    std::vector<std::string> data;
    std::string model; // empty: a uniform disk of free diameter
    std::vector<std::string> use;
    std::string insname;
    std::optional<int> targetId;
    double extent = 0, step = 0; // mas; 0: from the data
    bool limits = false;
    std::string json, maps, output; // files to write; empty: none
    int threads = 0;
    int maxIterations = 100;
};

// Exit status 0 (whether or not a companion is detected), 2 for bad input.
int runSearch(const SearchOptions &options);

} // namespace mirvo::cli

#endif
