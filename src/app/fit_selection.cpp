/*
 * Turns observable names into one flag per entry of fit::observableNames.
 */
#include "app/fit_selection.h"

#include "app/text.h"

#include <algorithm>

namespace mirvo::app {

Result<std::array<bool, fit::observableCount>>
parseObservables(const std::vector<std::string> &names) {
    // No names keeps the defaults of fit::Selection. Otherwise the flags start false, so the names
    // replace the defaults, and a repeated name changes nothing.
    if (names.empty()) return fit::Selection{}.use;
    std::array<bool, fit::observableCount> use{};
    for (const std::string &name : names) {
        const auto found =
            std::find(fit::observableNames.begin(), fit::observableNames.end(), name);
        if (found == fit::observableNames.end())
            return Error{quoteText(name) + " is not an observable (v2, t3phi, t3amp, visamp)"};
        use[found - fit::observableNames.begin()] = true;
    }
    return use;
}

} // namespace mirvo::app
