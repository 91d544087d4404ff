// The library's switch for its own informational lines (the noise set-up's
// parameters, strehl_'s line, the conversion's progress lines). Warnings and
// failure lines print whatever the switch says: they are a host's only
// account of what went wrong.
#ifndef MIRVO_PRINT_PRINTING_H
#define MIRVO_PRINT_PRINTING_H

namespace mirvo {

// False once a host has called mirvoSetQuiet with a non-zero argument.
bool informationalPrinting();

} // namespace mirvo

#endif
