// A channel's visibility averaged over its band and an exposure's track,
// against brute-force averages of the monochromatic closed forms computed
// here; the chromatic laws against their formulas and Planck's law; and the
// derivatives of both against central differences.
#include "model/composite.h"

#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

using mirvo::model::Composite;
using mirvo::model::Law;
using mirvo::model::Laws;
using mirvo::model::lawSlot;
using mirvo::model::Parameters;
using mirvo::model::Slots;
using mirvo::model::TrackPoint;
using cplx = std::complex<double>;

const double mas = M_PI / (180.0 * 3600.0 * 1000.0);
constexpr int point = MIRVO_MODEL_POINT, gaussian = MIRVO_MODEL_GAUSSIAN, disk = MIRVO_MODEL_DISK,
              binary = MIRVO_MODEL_BINARY;

double besselJ1(double x) {
    return std::cyl_bessel_j(1.0, x);
}

// The monochromatic visibility (not normalised) of one component at (u, v)
// in cycles per milliarcsecond, from the textbook forms.
cplx closedForm(int kind, const double *p, double u, double v) {
    const double rho = std::hypot(u, v);
    double shape = 1.0;
    cplx pair = 1.0;
    if (kind == gaussian) shape = std::exp(-M_PI * M_PI * p[3] * p[3] * rho * rho / (4 * M_LN2));
    if (kind == disk && rho > 0) shape = 2 * besselJ1(M_PI * p[3] * rho) / (M_PI * p[3] * rho);
    if (kind == binary) {
        const double pa = p[5] * M_PI / 180;
        const double phase = 2 * M_PI * p[4] * (u * std::sin(pa) + v * std::cos(pa));
        pair = (1.0 + p[3] * std::polar(1.0, -phase)) / (1.0 + p[3]);
    }
    return p[2] * shape * pair * std::polar(1.0, -2 * M_PI * (u * p[0] + v * p[1]));
}

// The brute-force channel: midpoint rule over the band with `n` points and
// over the track's points, the sum divided by the summed flux.
cplx bruteForce(const std::vector<int> &kinds, const std::vector<Parameters> &par,
                const std::vector<TrackPoint> &track, double wavelength, double bandwidth,
                int n = 1000) {
    cplx s = 0;
    double f = 0;
    for (const TrackPoint &t : track)
        for (int i = 0; i < n; ++i) {
            const double lambda = wavelength + bandwidth * ((i + 0.5) / n - 0.5);
            for (std::size_t c = 0; c < kinds.size(); ++c) {
                s += t.weight *
                     closedForm(kinds[c], par[c].data(), t.u * mas / lambda, t.v * mas / lambda);
                f += t.weight * par[c][2];
            }
        }
    return s / f;
}

// |V| within 1e-4 and the phase within 0.01 degree.
void expectClose(cplx got, cplx want) {
    EXPECT_NEAR(std::abs(got), std::abs(want), 1e-4);
    EXPECT_NEAR(std::arg(got / want) * 180 / M_PI, 0.0, 0.01);
}

TEST(Smearing, BandAveragesMatchBruteForceAcrossSeparationsAndResolvingPowers) {
    const double wavelength = 1.65e-6, baseline = 330.0;
    for (double resolvingPower : {5.0, 35.0, 500.0, 5000.0}) {
        const double bandwidth = wavelength / resolvingPower;
        // The separation at which a fringe moves by one across the band.
        const double smearingLength = wavelength * wavelength / (baseline * bandwidth) / mas;
        for (double times : {0.1, 0.5, 1.0, 3.0, 8.0, 20.0}) {
            const double separation = times * smearingLength;
            SCOPED_TRACE("R " + std::to_string(resolvingPower) + ", separation " +
                         std::to_string(times) + " smearing lengths");
            // The pair along a baseline at 30 degrees from its axis.
            const std::vector<int> kinds = {binary};
            const std::vector<Parameters> par = {{0, 0, 1.0, 0.6, separation, 30.0}};
            const Composite composite(kinds, &model_);
            const std::vector<TrackPoint> track = {{baseline * 0.6, baseline * 0.8, 1.0}};
            const cplx got = composite.averaged(par, track.data(), 1, wavelength, bandwidth);
            expectClose(got, bruteForce(kinds, par, track, wavelength, bandwidth));
        }
    }
}

TEST(Smearing, ExtendedComponentsAndTracksMatchBruteForce) {
    struct Case {
        const char *what;
        std::vector<int> kinds;
        std::vector<Parameters> par;
        double resolvingPower;
    };
    const std::vector<Case> cases = {
        {"a disk", {disk}, {{0, 0, 1.0, 1.2}}, 5},
        {"an offset Gaussian", {gaussian}, {{3.0, -2.0, 1.0, 1.5}}, 5},
        {"a disk and an offset point", {disk, point}, {{0, 0, 1.0, 0.8}, {15, 10, 0.3}}, 35},
    };
    const double wavelength = 2.2e-6;
    // An exposure's track: the baseline turning by about a degree.
    std::vector<TrackPoint> track;
    for (int k = 0; k < 5; ++k) {
        const double turn = (k - 2) * 0.004;
        track.push_back({120 * std::cos(turn) - 60 * std::sin(turn),
                         120 * std::sin(turn) + 60 * std::cos(turn), 0.2});
    }
    for (const Case &c : cases)
        for (std::size_t points : {std::size_t(1), track.size()}) {
            SCOPED_TRACE(std::string(c.what) + ", track of " + std::to_string(points));
            const Composite composite(c.kinds, &model_);
            const double bandwidth = wavelength / c.resolvingPower;
            const std::vector<TrackPoint> used(track.begin(), track.begin() + points);
            const std::vector<TrackPoint> one = {{track[2].u, track[2].v, 1.0}};
            const std::vector<TrackPoint> &t = points == 1 ? one : used;
            expectClose(composite.averaged(c.par, t.data(), t.size(), wavelength, bandwidth),
                        bruteForce(c.kinds, c.par, t, wavelength, bandwidth));
        }
}

TEST(Smearing, NoBandIsTheMonochromaticVisibility) {
    const Composite composite({disk, point}, &model_);
    const std::vector<Parameters> par = {{0, 0, 1.0, 0.8}, {5, 2, 0.3}};
    const TrackPoint at{100, -40, 1.0};
    const double wavelength = 1.6e-6;
    const cplx mono = composite.visibility(par, 100 * mas / wavelength, -40 * mas / wavelength);
    EXPECT_EQ(composite.averaged(par, &at, 1, wavelength, 0.0), mono);
}

TEST(Chromatic, LawsFollowTheirFormulasAndPlancksLaw) {
    const double lambda0 = 1.65;
    // Two points: the second's flux ratio to the first at wavelength w is
    // the law's factor times 0.5, seen at zero baseline through the total
    // flux and at a baseline through the visibility of the pair.
    struct Case {
        const char *what;
        Law first, second;
        std::vector<double> firstTerms, secondTerms; // index, T, line centre, fwhm, amplitude
    };
    Law power, blackbody, line;
    power.power = true;
    power.refWavelength = lambda0;
    blackbody.blackbody = true;
    blackbody.refWavelength = lambda0;
    line.line = true;
    const std::vector<Case> cases = {
        {"power law", Law{}, power, {0, 0, 0, 0, 0}, {-2.5, 0, 0, 0, 0}},
        {"two blackbodies", blackbody, blackbody, {0, 5800, 0, 0, 0}, {0, 1200, 0, 0, 0}},
        {"a line", Law{}, line, {0, 0, 0, 0, 0}, {0, 0, 2.1661, 0.002, 0.5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Parameters> par = {{0, 0, 1.0}, {4.0, 0, 0.5}};
        for (int t = 0; t < 5; ++t) {
            par[0][lawSlot(2, t)] = c.firstTerms[t];
            par[1][lawSlot(2, t)] = c.secondTerms[t];
        }
        const Composite composite({point, point}, &model_, {{c.first}, {c.second}});
        for (double w : {1.5, 1.65, 2.1655, 2.1661, 2.4}) {
            double ratio = 0.5;
            if (c.second.power) ratio *= std::pow(w / lambda0, -2.5);
            if (c.second.blackbody)
                ratio *= mirvo::model::planck(w, 1200) / mirvo::model::planck(lambda0, 1200) *
                         mirvo::model::planck(lambda0, 5800) / mirvo::model::planck(w, 5800);
            if (c.second.line)
                ratio *= 1 + 0.5 * std::exp(-4 * M_LN2 * std::pow((w - 2.1661) / 0.002, 2));
            // The pair's visibility at u: (1 + r e^(-2 pi i u x)) / (1 + r).
            const double u = 0.03;
            const cplx want = (1.0 + ratio * std::polar(1.0, -2 * M_PI * u * 4.0)) / (1.0 + ratio);
            const cplx got = composite.visibility(par, u, 0.0, w * 1e-6);
            EXPECT_NEAR(std::abs(got - want), 0.0, 1e-12) << "at " << w << " um";
        }
    }
    // Planck's law itself: B at 2.2 um and 5800 K, 2 h c^2 / l^5 / (e^(hc/lkT) - 1).
    const double h = 6.62607015e-34, cLight = 299792458, k = 1.380649e-23, l = 2.2e-6;
    EXPECT_NEAR(mirvo::model::planck(2.2, 5800) / (2 * h * cLight * cLight / std::pow(l, 5) /
                                                   std::expm1(h * cLight / (l * k * 5800))),
                1.0, 1e-12);
}

// The derivatives through the laws and through the band average, against
// central differences of the value.
TEST(Chromatic, DerivativesMatchCentralDifferences) {
    Laws primary{}, companion{};
    primary[0].blackbody = true;
    primary[0].refWavelength = 1.65;
    companion[0].power = true;
    companion[0].line = true;
    companion[0].refWavelength = 1.65;
    companion[1].power = true; // the disk's diameter
    companion[1].refWavelength = 1.65;
    const Composite composite({point, disk}, &model_, {primary, companion});
    std::vector<Parameters> par = {{0, 0, 1.0}, {6.0, -3.0, 0.4, 1.1}};
    par[0][lawSlot(2, 1)] = 4000;
    par[1][lawSlot(2, 0)] = -1.5;
    par[1][lawSlot(2, 2)] = 1.70;
    par[1][lawSlot(2, 3)] = 0.02;
    par[1][lawSlot(2, 4)] = 0.8;
    par[1][lawSlot(3, 0)] = 1.2;
    // Every parameter that matters: (component, position).
    const std::vector<std::pair<int, int>> wanted = {{0, 2},
                                                     {0, lawSlot(2, 1)},
                                                     {1, 0},
                                                     {1, 1},
                                                     {1, 2},
                                                     {1, 3},
                                                     {1, lawSlot(2, 0)},
                                                     {1, lawSlot(2, 2)},
                                                     {1, lawSlot(2, 3)},
                                                     {1, lawSlot(2, 4)},
                                                     {1, lawSlot(3, 0)}};
    std::vector<Slots> slots(2);
    for (Slots &s : slots)
        s.fill(-1);
    for (std::size_t j = 0; j < wanted.size(); ++j)
        slots[wanted[j].first][wanted[j].second] = static_cast<int>(j);
    const int n = static_cast<int>(wanted.size());
    const TrackPoint at{80, 50, 1.0};
    const double wavelength = 1.69e-6;
    for (double bandwidth : {0.0, 1.69e-6 / 20}) {
        std::vector<cplx> d(n);
        composite.averaged(par, &at, 1, wavelength, bandwidth, slots.data(), d.data(), n);
        for (int j = 0; j < n; ++j) {
            const auto [c, k] = wanted[j];
            const double step = 1e-6 * std::max(1.0, std::fabs(par[c][k]));
            std::vector<Parameters> up = par, down = par;
            up[c][k] += step;
            down[c][k] -= step;
            const cplx want = (composite.averaged(up, &at, 1, wavelength, bandwidth) -
                               composite.averaged(down, &at, 1, wavelength, bandwidth)) /
                              (2 * step);
            EXPECT_NEAR(std::abs(d[j] - want), 0.0, 1e-6 * std::max(1.0, std::abs(want)))
                << "bandwidth " << bandwidth << ", parameter " << j;
        }
    }
}

} // namespace
