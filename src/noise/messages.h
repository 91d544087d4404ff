// The texts the noise model's set-up prints.
#ifndef MIRVO_NOISE_MESSAGES_H
#define MIRVO_NOISE_MESSAGES_H

namespace mirvo::noise {

// Compatibility texts: hosts and stored logs match them as they are, so they
// must not be corrected; noise_test pins them. The set-up's list-directed
// lines ("band ... sr ... dlam ...", "nbFrameToSaturation ...") are frozen
// likewise and are printed with their labels where the values are computed.
inline constexpr const char *msgRandomized = "Values will be randomized according to noise figure";
inline constexpr const char *msgDitTooLong =
    "DIT too long. Adjusting it to (possibly impossible): ";
inline constexpr const char *msgFringeTracker =
    "Observation can take advantage of FT. Adjusting DIT to: ";

// The library's own refusal, followed by the wavelength.
inline constexpr const char *msgOutsideBands =
    "Noise set-up refused: the wavelength lies outside every photometric band; lambda =";

} // namespace mirvo::noise

#endif
