// The warnings printed after a fit: results that look fine and are not.
// One line each, without the "warning: " the program puts before them;
// they never change a fit's exit status.
#ifndef MIRVO_APP_FIT_WARNINGS_H
#define MIRVO_APP_FIT_WARNINGS_H

#include "fit/fit.h"

#include <string>
#include <vector>

namespace mirvo::app {

// Above this reduced chi2 a fit from a single start is suspect.
inline constexpr double suspectReducedChi2 = 10.0;

// A free parameter that ended on a bound; a best minimum that one start
// of several reached; a grid of positions (x, y, a binary's separation)
// whose step is coarser than lambda / (4 B_max) of the data; a reduced
// chi2 above suspectReducedChi2 from one start.
std::vector<std::string> fitWarnings(const fit::DataSet &data, const fit::Model &model,
                                     const fit::FitResult &result);

} // namespace mirvo::app

#endif
