// The six records of an OIFITS file as the conversion hands them to the
// writer (OI_ARRAY, OI_TARGET, OI_WAVELENGTH, OI_VIS, OI_VIS2, OI_T3), owned
// together: each test allocates and fills them with values it knows, and
// the set releases all six when it goes.
#pragma once

#include "mirvo/writer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace mirvo_test {

// Puts `text` into a fixed-width text field of a record, the rest zeroed. A
// text of the field's full width fills it without a terminating NUL, as the
// writer accepts; a longer one is cut at the width.
template <std::size_t N> void setText(char (&field)[N], const std::string &text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

struct RecordSet {
    OiArray array{};
    OiTarget target{};
    Wavelength wave{};
    Vis vis{};
    Vis2 vis2{};
    Vis3 vis3{};

    RecordSet() = default;
    RecordSet(const RecordSet &) = delete;
    RecordSet &operator=(const RecordSet &) = delete;
    ~RecordSet() { release(); }

    // Releases all six; harmless on records never allocated or already
    // released.
    void release() {
        mirvoReleaseOiArray(&array);
        mirvoReleaseOiTarget(&target);
        mirvoReleaseWavelength(&wave);
        mirvoReleaseVis(&vis);
        mirvoReleaseVis2(&vis2);
        mirvoReleaseVis3(&vis3);
    }

    // Saves the set as the conversion does, without photometry and piston;
    // without the array when `withArray` is false.
    CompletionStatus save(const std::string &path, char *errMsg, bool withArray = true) {
        return mirvoSaveOiFile(path.c_str(), withArray ? &array : nullptr, &target, nullptr, &vis,
                               &vis2, &vis3, &wave, nullptr, errMsg);
    }
};

} // namespace mirvo_test
