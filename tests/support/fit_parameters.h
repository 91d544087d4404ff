// Parameters and components of fit models, as the fitting core's tests
// build them.
#ifndef MIRVO_TESTS_FIT_PARAMETERS_H
#define MIRVO_TESTS_FIT_PARAMETERS_H

#include "fit/fit.h"

#include <cstddef>
#include <vector>

namespace mirvo::testing {

inline fit::Parameter fixed(double value) {
    fit::Parameter p;
    p.value = value;
    return p;
}

inline fit::Parameter freeAt(double value, double lower = -fit::unbounded,
                             double upper = fit::unbounded) {
    fit::Parameter p = fixed(value);
    p.free = true;
    p.lower = lower;
    p.upper = upper;
    return p;
}

// A component of `kind` with its first parameters as given.
inline fit::Component component(int kind, const std::vector<fit::Parameter> &parameters) {
    fit::Component c;
    c.kind = kind;
    for (std::size_t k = 0; k < parameters.size(); ++k)
        c.parameters[k] = parameters[k];
    return c;
}

} // namespace mirvo::testing

#endif
