// The instrument name that turns the noise model off.
#ifndef MIRVO_COMMON_INSTRUMENT_H
#define MIRVO_COMMON_INSTRUMENT_H

#include <cstring>
#include <string>

namespace mirvo {

// Also the name an observation takes when it gives none.
inline constexpr char noiseFreeInstrument[] = "NONE";

// True when the conversion leaves noise off for this instrument name:
// exactly the first four bytes decide, so "NONEXYZ" means no noise too.
// strncmp stops at a shorter name's end, where a four-byte compare would
// read past it.
inline bool isNoiseFree(const char *instrument) {
    return std::strncmp(instrument, noiseFreeInstrument, 4) == 0;
}
inline bool isNoiseFree(const std::string &instrument) {
    return isNoiseFree(instrument.c_str());
}

} // namespace mirvo

#endif
