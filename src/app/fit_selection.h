// The choice of a fit's points as the program's options and the Python
// package's arguments give it.
#ifndef MIRVO_APP_FIT_SELECTION_H
#define MIRVO_APP_FIT_SELECTION_H

#include "app/result.h"
#include "fit/fit.h"

#include <array>
#include <string>
#include <vector>

namespace mirvo::app {

// The observables a fit uses, by the names of fit::observableNames; none
// named: V^2 and closure phases. A name that is none of them is refused.
Result<std::array<bool, fit::observableCount>>
parseObservables(const std::vector<std::string> &names);

} // namespace mirvo::app

#endif
