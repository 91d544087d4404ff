#include "print/printing.h"

#include "mirvo/conversion.h"

namespace mirvo {
namespace {

// Process-wide, as the noise parameters are: printing is on at load.
bool quietSet = false;

} // namespace

bool informationalPrinting() {
    return !quietSet;
}

} // namespace mirvo

extern "C" MIRVO_API int mirvoSetQuiet(int quiet) {
    const int previous = mirvo::quietSet ? 1 : 0;
    mirvo::quietSet = quiet != 0;
    return previous;
}
