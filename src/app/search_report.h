// The files of `mirvo search`: its report as JSON (the program's --json
// and the Python package's dict) and the maps as a FITS image.
#ifndef MIRVO_APP_SEARCH_REPORT_H
#define MIRVO_APP_SEARCH_REPORT_H

#include "app/result.h"
#include "fit/search.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace mirvo::app {

// Maps are rows of y (north) from the most negative, each row x (east)
// from the most negative, as the FITS image holds them; NaN (null in the
// JSON text) outside the field.
nlohmann::json searchReport(const fit::SearchResult &result, const std::vector<std::string> &data,
                            const std::string &primaryModel);

// The chi2 map in the primary image and the flux ratio, its error and the
// detection limits as image extensions (RATIO, RATIO_ERR, LIMIT3, LIMIT5),
// each with its axes in milliarcseconds, written to `path`.
Status writeSearchMaps(const fit::SearchResult &result, const std::string &path);

} // namespace mirvo::app

#endif
