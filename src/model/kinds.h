// The kinds of analytic source component by the names that observation and
// model files use, with their shape parameters in the order model_ takes
// them after x, y and flux. Everything that reads or writes components by
// name (the program's files, the fitting core, the Python package) uses
// this one table.
#ifndef MIRVO_MODEL_KINDS_H
#define MIRVO_MODEL_KINDS_H

#include <array>
#include <string_view>

namespace mirvo {

struct ComponentKind {
    const char *name;
    int code;       // the kind number model_ takes
    int shapeCount; // parameters after x, y and flux
    std::array<const char *, 3> shapeKeys;
};

inline constexpr std::array<ComponentKind, 12> componentKindTable = {{
    {"point", 1, 0, {}},
    {"elliptical_gaussian", 2, 3, {"major_fwhm", "minor_fwhm", "pa"}},
    {"gaussian", 3, 1, {"fwhm"}},
    {"disk", 4, 1, {"diameter"}},
    {"annulus", 5, 2, {"outer_diameter", "inner_diameter"}},
    {"exponential_disk", 6, 1, {"size"}},
    {"k0_profile", 7, 1, {"size"}},
    {"exponential_visibility", 8, 1, {"size"}},
    {"elliptical_disk", 9, 3, {"major_diameter", "minor_diameter", "pa"}},
    {"ring", 10, 1, {"diameter"}},
    {"limb_darkened_disk", 11, 3, {"diameter", "linear", "quadratic"}},
    {"binary", 12, 3, {"ratio", "separation", "pa"}},
}};

// Every component has these three before its shape parameters.
inline constexpr std::array<const char *, 3> positionFluxKeys = {"x", "y", "flux"};

inline const ComponentKind *findComponentKind(std::string_view name) {
    for (const ComponentKind &kind : componentKindTable)
        if (name == kind.name) return &kind;
    return nullptr;
}

inline const ComponentKind *findComponentKind(int code) {
    for (const ComponentKind &kind : componentKindTable)
        if (code == kind.code) return &kind;
    return nullptr;
}

// Name of parameter `position` (0 x, 1 y, 2 flux, 3.. shape) of a kind.
inline const char *parameterKey(const ComponentKind &kind, int position) {
    return position < 3 ? positionFluxKeys[position] : kind.shapeKeys[position - 3];
}

// Offsets, position angles and limb-darkening coefficients may be negative;
// fluxes, sizes, separations and ratios may not.
inline bool mayBeNegative(std::string_view key) {
    return key == "x" || key == "y" || key == "pa" || key == "linear" || key == "quadratic";
}

// Position angles, whose values repeat every half or whole turn.
inline bool isAngle(std::string_view key) {
    return key == "pa";
}

} // namespace mirvo

#endif
