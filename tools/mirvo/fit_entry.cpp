// The entries of the fit module (fit_engine.h).
#include "fit_engine.h"

extern "C" __attribute__((visibility("default"))) int
mirvo_cli_run_fit(const mirvo::cli::FitOptions *options) {
    return mirvo::cli::runFit(*options);
}

extern "C" __attribute__((visibility("default"))) int
mirvo_cli_run_search(const mirvo::cli::SearchOptions *options) {
    return mirvo::cli::runSearch(*options);
}
