// The report of a fit, one list of fields for every face: `mirvo fit --json`
// writes it as its file, the Python package hands it out as a dict. Stored
// files rely on its keys; a field is added here, never renamed.
#ifndef MIRVO_APP_FIT_REPORT_H
#define MIRVO_APP_FIT_REPORT_H

#include "fit/bootstrap.h"
#include "fit/fit.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace mirvo::app {

// The fit of `selected` (read from `dataPaths`, fitted together) with the
// model of `modelPath`, with "derived": the separation, position angle and
// flux ratio of every component offset from the first. "data" is the one
// path, or the list of several; "files" holds each file's points by
// observable. Numbers that are not finite are kept as they are; the JSON
// text writes them as null. Parameters are named "source[N].key",
// components counted from 1.
nlohmann::json fitReport(const fit::SelectedData &selected, const fit::FitResult &result,
                         const std::vector<std::string> &dataPaths, const std::string &modelPath);

// What may come with a fit: its bootstrap (by what it drew and its seed)
// and the warnings printed after it.
struct FitExtras {
    const fit::BootstrapResult *bootstrap = nullptr;
    std::string bootstrapBy;
    unsigned long long bootstrapSeed = 0;
    std::vector<std::string> warnings;
};

// The same with "bootstrap" (and the bootstrap's spread of every derived
// quantity) when run, and "warnings".
nlohmann::json fitReport(const fit::SelectedData &selected, const fit::FitResult &result,
                         const std::vector<std::string> &dataPaths, const std::string &modelPath,
                         const FitExtras &extras);

// The JSON of one spread: mean, std, p16, p50, p84.
nlohmann::json spreadEntry(const fit::Spread &spread);

} // namespace mirvo::app

#endif
