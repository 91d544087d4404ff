// How a simulated channel's visibility is formed: at the channel's centre
// wavelength and the row's instant (none), averaged over the channel's band
// (band), or over the band and the row's exposure as the Earth turns
// (band+time).
#ifndef MIRVO_APP_SMEARING_H
#define MIRVO_APP_SMEARING_H

#include "model/composite.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace mirvo::app {

enum class Smearing { none, band, bandTime };

struct SmearingName {
    Smearing smearing;
    const char *name;
};
// As files and options spell them.
inline constexpr std::array<SmearingName, 3> smearingNames = {
    {{Smearing::none, "none"}, {Smearing::band, "band"}, {Smearing::bandTime, "band+time"}}};

std::optional<Smearing> findSmearing(std::string_view name);
const char *smearingName(Smearing smearing);

// The Earth's rotation, radians of hour angle per second of time.
inline constexpr double hourAngleRate = 7.292115855306589e-5;

// The (u, v) track of an exposure of `seconds` centred on (u, v) metres:
// Gauss-Legendre points in time, from the rates of u and v in hour angle,
// du/dH = X and dv/dH = u sin(dec), and their second derivatives -u and
// X sin(dec). `x` is X = u's rate (metres per radian), `sinDec` the sine of
// the declination; `reach` the source's extent in milliarcseconds and
// `wavelength` the shortest of the spectrum (metres), which set the nodes.
std::vector<model::TrackPoint> exposureTrack(double u, double v, double x, double sinDec,
                                             double seconds, double reach, double wavelength);

// X of a row from its u and v and its baseline (metres, Earth-fixed: z
// along the pole): X^2 + u^2 is the squared length of the baseline's
// equatorial part, and X's sign the one that agrees with
// v = -sin(dec) X + cos(dec) z for the baseline or its reverse.
double uRate(const std::array<double, 3> &baseline, double u, double v, double declination);

} // namespace mirvo::app

#endif
