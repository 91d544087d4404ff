// The texts the noise model's set-up prints.
#ifndef MIRVO_NOISE_MESSAGES_H
#define MIRVO_NOISE_MESSAGES_H

#include <array>
#include <cstddef>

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

// What the set-up's unlabelled list-directed lines hold, in the order they
// come: the five lines of the parameters it starts from, then the Strehl
// ratio's inputs and results. The lines stay as they are; a caller that
// shows them to a person labels them from this (noise_test checks it against
// the lines printed).
struct EchoItem {
    const char *name;
    const char *unit; // "" for a plain number
};
struct EchoLine {
    std::array<EchoItem, 8> items;
    std::size_t count;
};
inline constexpr EchoLine setUpEchoLines[] = {
    {{{{"totalobstime", "s"}, {"dit", "s"}, {"ron", ""}, {"detectorsaturation", ""}}}, 4},
    {{{{"instrumentalvisibility", ""},
       {"fringetrackerinstrumentalvisibility", ""},
       {"fringetrackerpresent", ""},
       {"fringetrackerlimit", ""},
       {"fringetrackermaxinttime", "s"},
       {"nbpixinterf", ""}}},
     6},
    {{{{"nbpixphoto", ""}, {"fracfluxininterferometry", ""}, {"nbtel", ""}, {"objectmag", ""}}}, 4},
    {{{{"fringetrackermag", ""}, {"adaptiveopticsmag", ""}, {"seeing", ""}, {"nbofactuators", ""}}},
     4},
    {{{{"teldiam", "m"}, {"transmission", ""}, {"lambda", "um"}, {"spectralresolution", ""}}}, 4},
    {{{{"strehl magnitude", ""},
       {"lambda", "um"},
       {"teldiam", "m"},
       {"seeing", ""},
       {"nbofactuators", ""},
       {"band", ""},
       {"r0", "m"},
       {"teldiam/r0", ""}}},
     8},
};

} // namespace mirvo::noise

#endif
