// The model-file reader of `mirvo fit` (TOML) on arbitrary bytes: a model it
// accepts has a kind for every component, bounds that hold its free values
// and grids within their bounds.

#include "fuzz_support.h"

#include "app/fit_model.h"
#include "model/kinds.h"

#include <cmath>
#include <cstdint>
#include <string_view>

using mirvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto model = mirvo::app::parseModelFile(text, "fuzz/model.toml");
    if (!model) {
        require(!model.message().empty(), "a message");
        require(model.message().find('\n') == std::string::npos, "a one-line message");
        return 0;
    }
    require(!model->components.empty(), "a component");
    for (const mirvo::fit::Component &c : model->components) {
        require(mirvo::findComponentKind(c.kind) != nullptr, "a known kind");
        for (const mirvo::fit::Parameter &p : c.parameters) {
            require(std::isfinite(p.value), "finite values");
            if (!p.free) continue;
            require(p.lower < p.upper, "bounds that hold something");
            if (p.grid.empty())
                require(p.value >= p.lower && p.value <= p.upper, "value in bounds");
            for (double start : p.grid)
                require(start >= p.lower && start <= p.upper, "grid within its bounds");
        }
    }
    return 0;
}
