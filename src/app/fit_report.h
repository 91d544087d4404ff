// The report of a fit, one list of fields for every face: `mirvo fit --json`
// writes it as its file, the Python package hands it out as a dict. Stored
// files rely on its keys; a field is added here, never renamed.
#ifndef MIRVO_APP_FIT_REPORT_H
#define MIRVO_APP_FIT_REPORT_H

#include "fit/fit.h"

#include <nlohmann/json.hpp>

#include <string>

namespace mirvo::app {

// The fit of `selected` (read from `dataPath`) with the model of
// `modelPath`. Numbers that are not finite are kept as they are; the JSON
// text writes them as null. Parameters are named "source[N].key",
// components counted from 1.
nlohmann::json fitReport(const fit::SelectedData &selected, const fit::FitResult &result,
                         const std::string &dataPath, const std::string &modelPath);

} // namespace mirvo::app

#endif
