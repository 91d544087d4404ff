// The texts the array family returns in its error messages.
#ifndef MIRVO_ARRAYS_MESSAGES_H
#define MIRVO_ARRAYS_MESSAGES_H

namespace mirvo::arrays {

// Compatibility texts: hosts and stored logs match them as they are (the
// wording and the fixed "file:line" locations included), so they must not
// be corrected. arrays_test pins them.

// Locations reported in the refusal messages.
inline constexpr const char *locAlloc2DUnsignedChar = "mirvoMultiDimArray.cpp:60";
inline constexpr const char *locAlloc2DDouble = "mirvoMultiDimArray.cpp:99";
inline constexpr const char *locAlloc3DDouble = "mirvoMultiDimArray.cpp:138";
inline constexpr const char *locAlloc2DFloat = "mirvoMultiDimArray.cpp:183";
inline constexpr const char *locAlloc3DFloat = "mirvoMultiDimArray.cpp:222";
inline constexpr const char *locAlloc2DComplex = "mirvoMultiDimArray.cpp:268";
inline constexpr const char *locAlloc3DComplex = "mirvoMultiDimArray.cpp:310";
inline constexpr const char *locWrap2DDimension = "mirvoMultiDimArray.cpp:365";
inline constexpr const char *locWrap2DNull = "mirvoMultiDimArray.cpp:372";
inline constexpr const char *locWrap3DDimension = "mirvoMultiDimArray.cpp:416";
inline constexpr const char *locWrap3DNull = "mirvoMultiDimArray.cpp:423";
inline constexpr const char *locWrap4DDimension = "mirvoMultiDimArray.cpp:476";
inline constexpr const char *locWrap4DNull = "mirvoMultiDimArray.cpp:483";

inline constexpr const char *msgNilDimension = "%s: Nil dimension";
inline constexpr const char *msgComplex3DNil =
    "%s: One of the mirvoCOMPLEX 3D-array dimension is null";
inline constexpr const char *msgNullBlock = "%s: Array to wrap NULL";
inline constexpr const char *msgNoMemory = "%s: Memory allocation failure";

} // namespace mirvo::arrays

#endif
