// Constants the components share, each defined once.
#ifndef MIRVO_COMMON_CONSTANTS_H
#define MIRVO_COMMON_CONSTANTS_H

namespace mirvo {

// The double nearest pi.
inline constexpr double pi = 3.14159265358979323846;

} // namespace mirvo

#endif
