// The program's readers of angles and quantities on arbitrary text: an
// accepted right ascension lies in [0, 360) degrees, a declination within
// +-90, a quantity is finite; a refusal is one line.

#include "fuzz_support.h"

#include "app/angles.h"
#include "app/units.h"

#include <cmath>
#include <cstdint>
#include <string_view>

using mirvo::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto oneLine = [](const std::string &message) {
        return !message.empty() && message.find('\n') == std::string::npos;
    };
    const auto ra = mirvo::app::parseRightAscension(text);
    if (ra)
        require(*ra >= 0.0 && *ra < 360.0, "right ascension within [0, 360)");
    else
        require(oneLine(ra.message()), "a one-line refusal");
    const auto dec = mirvo::app::parseDeclination(text);
    if (dec)
        require(std::fabs(*dec) <= 90.0, "declination within +-90");
    else
        require(oneLine(dec.message()), "a one-line refusal");
    using mirvo::app::Dimension;
    for (Dimension d : {Dimension::wavelength, Dimension::duration, Dimension::angularSize,
                        Dimension::angle, Dimension::length}) {
        const auto q = mirvo::app::parseQuantity(text, d);
        if (q)
            require(std::isfinite(*q), "a finite quantity");
        else
            require(oneLine(q.message()), "a one-line refusal");
    }
    return 0;
}
