#include "app/smearing.h"

#include <algorithm>
#include <cmath>

namespace mirvo::app {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double milliarcsecond = pi / (180.0 * 3600.0 * 1000.0);

} // namespace

std::optional<Smearing> findSmearing(std::string_view name) {
    for (const SmearingName &s : smearingNames)
        if (name == s.name) return s.smearing;
    return std::nullopt;
}

const char *smearingName(Smearing smearing) {
    for (const SmearingName &s : smearingNames)
        if (s.smearing == smearing) return s.name;
    return "none";
}

std::vector<model::TrackPoint> exposureTrack(double u, double v, double x, double sinDec,
                                             double seconds, double reach, double wavelength) {
    const double turn = hourAngleRate * seconds; // radians over the exposure
    const double du = x * turn, dv = sinDec * u * turn;
    // The phase of the farthest structure changes by 2 pi reach |d(u, v)| /
    // lambda over the exposure.
    const double range = 2.0 * pi * reach * milliarcsecond * std::hypot(du, dv) / wavelength;
    const model::Nodes &nodes = model::gaussNodes(model::nodesFor(range));
    std::vector<model::TrackPoint> track;
    for (std::size_t k = 0; k < nodes.at.size(); ++k) {
        const double h = turn * nodes.at[k];
        track.push_back(
            {u + x * h - 0.5 * u * h * h, v + sinDec * (u * h + 0.5 * x * h * h), nodes.weight[k]});
    }
    return track;
}

double uRate(const std::array<double, 3> &baseline, double u, double v, double declination) {
    const double equatorial2 = baseline[0] * baseline[0] + baseline[1] * baseline[1];
    // u^2 + X^2 is the equatorial part's squared length; its sign comes
    // from v, for the baseline as given or reversed, whichever fits.
    const double size = std::sqrt(std::max(0.0, equatorial2 - u * u));
    const double sd = std::sin(declination), cd = std::cos(declination);
    double best = size, misfit = INFINITY;
    for (double z : {baseline[2], -baseline[2]})
        for (double x : {size, -size}) {
            const double m = std::fabs(v - (-sd * x + cd * z));
            if (m < misfit) misfit = m, best = x;
        }
    return best;
}

} // namespace mirvo::app
