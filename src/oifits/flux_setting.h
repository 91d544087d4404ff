// The source's spectrum that the version 2 files written next carry as
// OI_FLUX (mirvoSetOiFlux), and the relative error the conversion's noise
// model gives it.
#ifndef MIRVO_OIFITS_FLUX_SETTING_H
#define MIRVO_OIFITS_FLUX_SETTING_H

#include <vector>

namespace mirvo {

struct FluxSetting {
    std::vector<double> flux;  // per channel; empty: no OI_FLUX
    std::vector<double> error; // per channel, or empty
    // The error relative to the flux where the host gave none: the
    // photometric channel's while a conversion with noise runs, else 0.
    double relativeError = 0;
};

FluxSetting &fluxSetting();

// The relative error for the duration of a conversion.
class FluxNoise {
  public:
    explicit FluxNoise(double relativeError) { fluxSetting().relativeError = relativeError; }
    ~FluxNoise() { fluxSetting().relativeError = 0; }
    FluxNoise(const FluxNoise &) = delete;
    FluxNoise &operator=(const FluxNoise &) = delete;
};

} // namespace mirvo

#endif
