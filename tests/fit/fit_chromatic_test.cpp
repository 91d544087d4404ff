// The fitting core with laws in wavelength and band smearing: its Jacobian
// against central differences, recovery of a power-law flux ratio and of a
// binary from band-smeared data (computed here by brute force), the bias of
// a fit that ignores the smearing, and a line's differential phase against
// the photocentre's formula.
#include "fit/fit.h"
#include "support/fit_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace mirvo::fit;
using mirvo::model::lawSlot;
using mirvo::testing::fixed;
using mirvo::testing::freeAt;
using Complex = std::complex<double>;

constexpr double pi = 3.14159265358979323846;
constexpr double mas = pi / (180.0 * 3600.0 * 1000.0);

// A binary (kind 12) with its ratio R0 (lambda / 1.65 um)^index.
Component chromaticBinary(Parameter ratio, Parameter separation, Parameter pa, Parameter index) {
    Component c;
    c.kind = 12;
    c.parameters[2] = fixed(1.0);
    c.parameters[3] = ratio;
    c.parameters[4] = separation;
    c.parameters[5] = pa;
    c.laws[1].power = true;
    c.laws[1].refWavelength = 1.65;
    c.parameters[lawSlot(3, mirvo::model::lawIndex)] = index;
    return c;
}

// The binary's visibility at (u, v) metres and wavelength w metres, from
// its definition.
Complex binary(double u, double v, double w, double ratio, double separation, double pa) {
    const double x = separation * std::sin(pa * pi / 180), y = separation * std::cos(pa * pi / 180);
    const double phase = -2 * pi * (u * x + v * y) * mas / w;
    return (1.0 + ratio * std::polar(1.0, phase)) / (1.0 + ratio);
}

// Its average over the band [w - b/2, w + b/2] by the midpoint rule.
Complex smeared(double u, double v, double w, double b, double ratio, double separation,
                double pa) {
    constexpr int n = 1000;
    Complex sum = 0;
    for (int i = 0; i < n; ++i)
        sum += binary(u, v, w + b * ((i + 0.5) / n - 0.5), ratio, separation, pa);
    return sum / double(n);
}

// Six baselines turning through the night, up to 330 m, channels from
// 1.5 um at resolving power `power`, V^2 and closure phases with Gaussian
// noise; `at(u, v, w, b)` gives the visibility.
template <class At> DataSet observe(const At &at, int channels, double power, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    DataSet data;
    const double v2Error = 0.01, phaseError = 0.5;
    for (int track = 0; track < 12; ++track) {
        const double angle = track * pi / 12, length = 100.0 + 20.0 * track;
        const double u = length * std::sin(angle), v = length * std::cos(angle);
        const double u2 = 0.7 * v - 30.0, v2 = -0.5 * u + 45.0;
        for (int c = 0; c < channels; ++c) {
            const double w = 1.5e-6 * std::pow(1.0 + 1.0 / power, c), b = w / power;
            const Complex V = at(u, v, w, b);
            data.vis2.push_back({u, v, w, std::norm(V) + v2Error * gauss(random), v2Error, b});
            const double phase =
                std::arg(V * at(u2, v2, w, b) * at(-u - u2, -v - v2, w, b)) * 180 / pi;
            data.t3Phi.push_back(
                {u, v, u2, v2, w, phase + phaseError * gauss(random), phaseError, b});
        }
    }
    return data;
}

void expectWithin3Sigma(const FitResult &r, const std::string &name, double truth) {
    for (const ParameterResult &p : r.parameters)
        if (p.name == name) {
            EXPECT_LT(std::fabs(p.value - truth), 3 * p.error)
                << name << " = " << p.value << " +- " << p.error << ", truth " << truth;
            return;
        }
    ADD_FAILURE() << "no parameter " << name;
}

TEST(FitChromatic, JacobianThroughLawsAndBandMatchesCentralDifferences) {
    Model model;
    model.components = {chromaticBinary(freeAt(0.4), freeAt(7.0), freeAt(60.0), freeAt(-1.5))};
    Component disk;
    disk.kind = 4;
    disk.parameters[0] = freeAt(2.0);
    disk.parameters[2] = freeAt(0.3);
    disk.parameters[3] = freeAt(1.2);
    disk.laws[0].blackbody = true;
    disk.laws[0].refWavelength = 1.65;
    disk.laws[1].power = true;
    disk.laws[1].refWavelength = 1.65;
    disk.parameters[lawSlot(2, mirvo::model::lawTemperature)] = freeAt(3000.0);
    disk.parameters[lawSlot(3, mirvo::model::lawIndex)] = freeAt(0.8);
    model.components.push_back(disk);
    const DataSet data = observe(
        [](double u, double v, double w, double) { return binary(u, v, w, 0.4, 7.0, 60.0); }, 4,
        20.0, 3);
    for (Smearing smearing : {Smearing::none, Smearing::band}) {
        std::vector<double> jacobian;
        const std::vector<double> r = residuals(data, model, &jacobian, smearing);
        std::vector<std::pair<int, int>> free;
        for (std::size_t c = 0; c < model.components.size(); ++c)
            for (int k : parameterPositions(model.components[c]))
                if (model.components[c].parameters[k].free) free.push_back({int(c), k});
        const int p = static_cast<int>(free.size());
        ASSERT_EQ(jacobian.size(), r.size() * p);
        for (int j = 0; j < p; ++j) {
            const auto [c, k] = free[j];
            const double h =
                1e-6 * std::max(1.0, std::fabs(model.components[c].parameters[k].value));
            Model plus = model, minus = model;
            plus.components[c].parameters[k].value += h;
            minus.components[c].parameters[k].value -= h;
            const std::vector<double> rp = residuals(data, plus, nullptr, smearing);
            const std::vector<double> rm = residuals(data, minus, nullptr, smearing);
            for (std::size_t i = 0; i < r.size(); ++i) {
                const double numeric = (rp[i] - rm[i]) / (2 * h);
                EXPECT_NEAR(jacobian[i * p + j], numeric, 1e-4 * std::max(1.0, std::fabs(numeric)))
                    << parameterName(model, c, k) << " residual " << i
                    << (smearing == Smearing::band ? " (band)" : "");
            }
        }
    }
}

TEST(FitChromatic, PowerLawFluxRatioIsRecovered) {
    // Across 1.5 to 2.4 um the ratio falls from 0.49 to 0.22.
    const double ratio = 0.35, index = -1.8, separation = 6.0, pa = 40.0;
    const DataSet data = observe(
        [&](double u, double v, double w, double) {
            return binary(u, v, w, ratio * std::pow(w / 1.65e-6, index), separation, pa);
        },
        12, 25.0, 11);
    Model model;
    model.components = {chromaticBinary(freeAt(0.5, 0.0, 1.0), freeAt(5.5, 0.0, 30.0), freeAt(45.0),
                                        freeAt(0.0, -6.0, 6.0))};
    const FitOutcome outcome = fitModel(data, model);
    ASSERT_TRUE(outcome.result) << outcome.error.message;
    const FitResult &r = *outcome.result;
    EXPECT_TRUE(r.converged) << r.solverReason;
    expectWithin3Sigma(r, "source[1].ratio", ratio);
    expectWithin3Sigma(r, "source[1].ratio.index", index);
    expectWithin3Sigma(r, "source[1].separation", separation);
    EXPECT_NEAR(r.reducedChi2, 1.0, 0.3);
}

TEST(FitChromatic, SmearedBinaryIsRecoveredWithSmearingAndBiasedWithout) {
    // At R = 35 on 330 m a 20 mas companion's fringes move by about half a
    // fringe across a channel.
    const double ratio = 0.4, separation = 20.0, pa = 70.0;
    const DataSet data =
        observe([&](double u, double v, double w,
                    double b) { return smeared(u, v, w, b, ratio, separation, pa); },
                6, 35.0, 5);
    Model model;
    Component c =
        chromaticBinary(freeAt(0.45, 0.0, 1.0), freeAt(19.8, 0.0, 40.0), freeAt(69.0), fixed(0.0));
    c.laws[1] = {};
    model.components = {c};
    Options band;
    band.smearing = Smearing::band;
    const FitOutcome withBand = fitModel(data, model, band);
    ASSERT_TRUE(withBand.result) << withBand.error.message;
    EXPECT_TRUE(withBand.result->converged);
    expectWithin3Sigma(*withBand.result, "source[1].ratio", ratio);
    expectWithin3Sigma(*withBand.result, "source[1].separation", separation);
    expectWithin3Sigma(*withBand.result, "source[1].pa", pa);
    EXPECT_NEAR(withBand.result->reducedChi2, 1.0, 0.3);

    // Without it the fringe contrast lost to the band is read as a fainter
    // companion.
    const FitOutcome without = fitModel(data, model);
    ASSERT_TRUE(without.result) << without.error.message;
    const ParameterResult &biased = without.result->parameters[3];
    EXPECT_LT(biased.value, ratio - 5 * biased.error) << biased.value << " +- " << biased.error;
    EXPECT_GT(without.result->reducedChi2, 2.0);
    std::printf("ratio %.5f +- %.5f with smearing, %.5f +- %.5f without (chi2r %.2f, %.2f)\n",
                withBand.result->parameters[3].value, withBand.result->parameters[3].error,
                biased.value, biased.error, withBand.result->reducedChi2,
                without.result->reducedChi2);
}

TEST(FitChromatic, LineShowsAsThePhotocentresDifferentialPhase) {
    // A companion whose flux doubles in an emission line: across the line
    // the visibility's phase follows the pair's photocentre.
    Model model;
    Component primary, companion;
    primary.parameters[2] = fixed(1.0);
    companion.parameters[0] = fixed(1.5);
    companion.parameters[1] = fixed(-0.8);
    companion.parameters[2] = fixed(0.2);
    companion.laws[0].line = true;
    companion.parameters[lawSlot(2, mirvo::model::lawLineWavelength)] = fixed(2.1661);
    companion.parameters[lawSlot(2, mirvo::model::lawLineFwhm)] = fixed(0.002);
    companion.parameters[lawSlot(2, mirvo::model::lawLineAmplitude)] = fixed(1.0);
    model.components = {primary, companion};
    const auto direct = [](double u, double v, double w, double flux) {
        const double phase = -2 * pi * (u * 1.5 - v * 0.8) * mas / (w * 1e-6);
        return (1.0 + flux * std::polar(1.0, phase)) / (1.0 + flux);
    };
    for (double w : {2.160, 2.165, 2.1655, 2.1661, 2.1670, 2.175}) {
        const double flux =
            0.2 * (1.0 + std::exp(-4 * std::log(2.0) * std::pow((w - 2.1661) / 0.002, 2)));
        const auto V = modelVisibility(model, 60.0, 25.0, w * 1e-6);
        EXPECT_NEAR(std::arg(Complex(V[0], V[1])), std::arg(direct(60.0, 25.0, w, flux)), 1e-12)
            << w;
        // On a short baseline the phase is -2 pi u . photocentre / lambda,
        // the photocentre at the companion's offset times its share.
        const auto S = modelVisibility(model, 3.0, 1.25, w * 1e-6);
        const double photocentre =
            -2 * pi * (3.0 * 1.5 - 1.25 * 0.8) * mas / (w * 1e-6) * flux / (1.0 + flux);
        EXPECT_NEAR(std::arg(Complex(S[0], S[1])), photocentre, 2e-3 * std::fabs(photocentre)) << w;
    }
}

TEST(FitChromatic, RefusalsOfLawsAndBands) {
    // A band as wide as its wavelength leaves nothing positive to average.
    Model disk;
    Component d;
    d.kind = 4;
    d.parameters[2] = fixed(1.0);
    d.parameters[3] = freeAt(1.0);
    disk.components = {d};
    DataSet wide;
    for (int i = 0; i < 5; ++i)
        wide.vis2.push_back({10.0 * (i + 1), 0, 2e-6, 0.5, 0.05, i == 3 ? 2e-6 : 1e-7});
    Options band;
    band.smearing = Smearing::band;
    const FitOutcome refused = fitModel(wide, disk, band);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.error.message,
              "v2 point 4 has a bandwidth of 2e-06 m, not below its wavelength; "
              "no band to average over");
    EXPECT_TRUE(fitModel(wide, disk).result); // without smearing the band is not used

    Component a, b;
    a.parameters[2] = fixed(1.0);
    b.parameters[0] = fixed(3.0);
    b.parameters[2] = fixed(0.5);
    for (Component *c : {&a, &b}) {
        c->laws[0].power = true;
        c->parameters[lawSlot(2, mirvo::model::lawIndex)] = freeAt(0.0);
    }
    Model model;
    model.components = {a, b};
    // Only flux ratios are measured: a law common to every flux cancels.
    DataSet data;
    for (int i = 0; i < 5; ++i)
        data.vis2.push_back({10.0 * (i + 1), 0, 2e-6, 0.5, 0.05});
    const FitOutcome outcome = fitModel(data, model);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error.message,
              "source[2].flux.index: only flux ratios are measured; keep one "
              "component's flux index fixed");
}

} // namespace
