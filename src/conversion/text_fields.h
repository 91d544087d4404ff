// The records' fixed-size text fields, filled from a host's texts.
#ifndef MIRVO_CONVERSION_TEXT_FIELDS_H
#define MIRVO_CONVERSION_TEXT_FIELDS_H

#include <algorithm>
#include <cstddef>

namespace mirvo {

// Text fields get at most n characters of the host's text, the rest of the
// field zeroed; a text that fills the field is not NUL-terminated (the
// writer bounds every field by its size). Conversion.LongNamesAreCutToTheirFields
// pins the lengths.
template <std::size_t N> void copyText(char (&field)[N], const char *text, std::size_t n) {
    const std::size_t limit = std::min(n, N);
    std::size_t i = 0;
    for (; i < limit && text[i] != '\0'; ++i)
        field[i] = text[i];
    for (; i < limit; ++i)
        field[i] = '\0';
}

} // namespace mirvo

#endif
