// The commands that need the solver (fit and search) live in a module of
// their own, loaded only when one of them runs: the solver and its numerical
// libraries (several dozen shared objects) would otherwise be mapped and
// relocated by every command, `mirvo --version` included.
#ifndef MIRVO_CLI_FIT_ENGINE_H
#define MIRVO_CLI_FIT_ENGINE_H

#include "fit_command.h"
#include "search_command.h"

namespace mirvo::cli {

// The module's entries, by these C names so that dlsym finds them unmangled.
inline constexpr const char *fitEntryName = "mirvo_cli_run_fit";
inline constexpr const char *searchEntryName = "mirvo_cli_run_search";
using FitEntry = int (*)(const FitOptions *options);
using SearchEntry = int (*)(const SearchOptions *options);

// Load the module and run runFit or runSearch in it; exit status 2 with a
// one-line error when the module cannot be loaded.
int runFitEngine(const FitOptions &options);
int runSearchEngine(const SearchOptions &options);

} // namespace mirvo::cli

#endif
