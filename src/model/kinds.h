// The kinds of analytic source component by the names that observation and
// model files use, with their shape parameters in the order model_ takes
// them after x, y and flux. Everything that reads or writes components by
// name (the program's files, the fitting core, the Python package) uses
// this one table.
#ifndef MIRVO_MODEL_KINDS_H
#define MIRVO_MODEL_KINDS_H

#include "mirvo/model.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace mirvo {

struct ComponentKind {
    const char *name;
    int code;       // the kind number model_ takes (enum mirvo_model_kind)
    int shapeCount; // parameters after x, y and flux
    std::array<const char *, 3> shapeKeys;
};

inline constexpr std::array<ComponentKind, 12> componentKindTable = {{
    {"point", MIRVO_MODEL_POINT, 0, {}},
    {"elliptical_gaussian", MIRVO_MODEL_ELLIPTICAL_GAUSSIAN, 3, {"major_fwhm", "minor_fwhm", "pa"}},
    {"gaussian", MIRVO_MODEL_GAUSSIAN, 1, {"fwhm"}},
    {"disk", MIRVO_MODEL_DISK, 1, {"diameter"}},
    {"annulus", MIRVO_MODEL_ANNULUS, 2, {"outer_diameter", "inner_diameter"}},
    {"exponential_disk", MIRVO_MODEL_EXPONENTIAL_DISK, 1, {"size"}},
    {"k0_profile", MIRVO_MODEL_K0_PROFILE, 1, {"size"}},
    {"exponential_visibility", MIRVO_MODEL_EXPONENTIAL_VISIBILITY, 1, {"size"}},
    {"elliptical_disk", MIRVO_MODEL_ELLIPTICAL_DISK, 3, {"major_diameter", "minor_diameter", "pa"}},
    {"ring", MIRVO_MODEL_RING, 1, {"diameter"}},
    {"limb_darkened_disk", MIRVO_MODEL_LIMB_DARKENED_DISK, 3, {"diameter", "linear", "quadratic"}},
    {"binary", MIRVO_MODEL_BINARY, 3, {"ratio", "separation", "pa"}},
}};

// Every kind once, in the order of their numbers.
constexpr bool everyKindInOrder() {
    for (std::size_t i = 0; i < componentKindTable.size(); ++i)
        if (componentKindTable[i].code != MIRVO_MODEL_POINT + static_cast<int>(i)) return false;
    return componentKindTable.size() == MIRVO_MODEL_BINARY;
}
static_assert(everyKindInOrder(), "componentKindTable lists every enum mirvo_model_kind in order");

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
