// The value-only path against model_ and the composite built on it: every
// kind, at and off the phase centre, at the origin of the plane, on both
// signs of zero, near the disks' nulls and far out, must give the same
// doubles, bit for bit (signs of zeros and NaN included).
#include "model/values.h"

#include "model/composite.h"
#include "model/kinds.h"

#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using mirvo::model::Composite;
using mirvo::model::Parameters;
using mirvo::model::Values;
using cplx = std::complex<double>;

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

::testing::AssertionResult sameBits(cplx a, cplx b) {
    if (sameBits(a.real(), b.real()) && sameBits(a.imag(), b.imag()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " differs from " << b;
}

cplx fromModel(int kind, double u, double v, const Parameters &par) {
    const int npar = 6;
    double value[2], pairs[12];
    model_(&kind, &npar, &u, &v, par.data(), value, pairs);
    return {value[0], value[1]};
}

// Shape parameters of each kind that reach its special cases and its
// ordinary values; offsets of 0 and not.
const std::vector<Parameters> shapesOf(int kind) {
    switch (kind) {
    case MIRVO_MODEL_ELLIPTICAL_GAUSSIAN:
    case MIRVO_MODEL_ELLIPTICAL_DISK:
        return {{0, 0, 1, 2.0, 1.0, 30.0}, {0, 0, 1, 1.5, 1.5, -120.0}};
    case MIRVO_MODEL_ANNULUS:
        return {{0, 0, 1, 3.0, 1.0, 0}, {0, 0, 1, 2.0, 2.0, 0}};
    case MIRVO_MODEL_LIMB_DARKENED_DISK:
        return {{0, 0, 1, 2.5, 0.3, 0.1}, {0, 0, 1, 1.0, -0.2, 0.5}};
    case MIRVO_MODEL_BINARY:
        return {{0, 0, 1, 0.4, 6.5, 70.0}, {0, 0, 1, 1.0, 0.0, 0.0}};
    default:
        return {{0, 0, 1, 1.2, 0, 0}, {0, 0, 1, 0.0, 0, 0}};
    }
}

std::vector<std::array<double, 2>> planePoints() {
    std::vector<std::array<double, 2>> points = {
        {0.0, 0.0},   {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}, {0.3, 0.0}, {-0.3, -0.0},
        {1e-12, 0.0}, {1e3, -2e3}, {0.5, 0.5},  {-0.2, 0.7},  {NAN, 0.1}, {INFINITY, 0.0},
    };
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    for (int k = 0; k < 400; ++k)
        points.push_back({uniform(random), uniform(random)});
    return points;
}

TEST(ModelValues, EveryKindGivesModelsValueBitForBit) {
    const std::vector<std::array<double, 2>> points = planePoints();
    // Kind 0 and an unknown number are the point source, as for model_.
    std::vector<int> kinds = {0, 99, -1};
    for (const auto &kind : mirvo::componentKindTable)
        kinds.push_back(kind.code);
    for (int kind : kinds)
        for (Parameters par : shapesOf(kind))
            for (const auto offset :
                 {std::array<double, 3>{0.0, 0.0, 1.0}, std::array<double, 3>{-0.0, 0.0, 2.5},
                  std::array<double, 3>{1.3, -0.4, 0.7}}) {
                par[0] = offset[0];
                par[1] = offset[1];
                par[2] = offset[2];
                for (const auto &[u, v] : points)
                    ASSERT_TRUE(sameBits(mirvo::model::componentValue(kind, u, v, par),
                                         fromModel(kind, u, v, par)))
                        << "kind " << kind << " at (" << u << ", " << v << "), x " << par[0]
                        << ", shape " << par[3] << ", " << par[4] << ", " << par[5];
            }
}

TEST(ModelValues, SumsAndVisibilitiesEqualTheComposites) {
    struct Case {
        const char *what;
        std::vector<int> kinds;
        std::vector<Parameters> par;
    };
    const std::vector<Case> cases = {
        {"one disk", {MIRVO_MODEL_DISK}, {{0, 0, 1, 1.2, 0, 0}}},
        {"a disk and an offset Gaussian",
         {MIRVO_MODEL_DISK, MIRVO_MODEL_GAUSSIAN},
         {{0, 0, 0.8, 1.2, 0, 0}, {5, 3, 0.3, 0.5, 0, 0}}},
        {"three kinds, a negative flux among them",
         {MIRVO_MODEL_LIMB_DARKENED_DISK, MIRVO_MODEL_BINARY, MIRVO_MODEL_POINT},
         {{0, 0, 1, 2.5, 0.3, 0.1}, {0.2, -1, 0.5, 0.4, 6.5, 70}, {-2, 2, -0.2, 0, 0, 0}}},
    };
    const std::vector<std::array<double, 2>> points = planePoints();
    std::vector<double> us, vs;
    for (const auto &[u, v] : points) {
        us.push_back(u);
        vs.push_back(v);
    }
    for (const Case &c : cases) {
        const Composite composite(c.kinds, &model_);
        const Values values(c.kinds, c.par);
        // The batches over all the points, from garbage-filled outputs.
        std::vector<cplx> sums(points.size(), cplx(7, 7)), visibilities(points.size(), cplx(7, 7));
        values.sums(us.data(), vs.data(), points.size(), sums.data());
        values.visibilities(us.data(), vs.data(), points.size(), visibilities.data());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const double u = us[i], v = vs[i];
            const cplx sum = composite.sum(c.par, u, v), V = composite.visibility(c.par, u, v);
            ASSERT_TRUE(sameBits(values.sum(u, v), sum)) << c.what;
            ASSERT_TRUE(sameBits(values.visibility(u, v), V)) << c.what;
            ASSERT_TRUE(sameBits(sums[i], sum)) << c.what << ", point " << i;
            ASSERT_TRUE(sameBits(visibilities[i], V)) << c.what << ", point " << i;
        }
    }
}

// The batches evaluate a block of points at a time, each step over the
// whole block: every kind, alone and after another component, at and off
// the phase centre, must give the composite's doubles at every point of
// several blocks, the last one short, wherever its points lie (the disks'
// nulls and their asymptotic forms beyond x = 8, NaN and infinities among
// ordinary points of the same block), in every instruction set the loops
// are compiled for that this processor has.
TEST(ModelValues, EveryKindInBatchesEqualsTheComposite) {
    std::vector<double> us, vs;
    for (const auto &[u, v] : planePoints()) {
        us.push_back(u);
        vs.push_back(v);
    }
    // Far out too: the sizes reach x = 8 and beyond on a few points only.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> far(-12.0, 12.0);
    for (int k = 0; k < 300; ++k) {
        us.push_back(far(random));
        vs.push_back(far(random));
    }
    const std::size_t n = us.size();
    // Every variant of the loops this processor can run.
    const std::vector<std::string> sets = mirvo::model::availableInstructionSets();
    ASSERT_FALSE(sets.empty());
    for (const std::string &set : sets)
        for (const auto &kind : mirvo::componentKindTable)
            for (Parameters par : shapesOf(kind.code))
                for (const auto offset :
                     {std::array<double, 3>{0.0, 0.0, 1.0}, std::array<double, 3>{-0.0, 0.0, 2.5},
                      std::array<double, 3>{1.3, -0.4, 0.7}})
                    for (bool second : {false, true}) {
                        par[0] = offset[0];
                        par[1] = offset[1];
                        par[2] = offset[2];
                        std::vector<int> kinds = {kind.code};
                        std::vector<Parameters> pars = {par};
                        if (second) {
                            kinds.insert(kinds.begin(), MIRVO_MODEL_GAUSSIAN);
                            pars.insert(pars.begin(), Parameters{0.5, 0.25, 0.6, 0.8, 0, 0});
                        }
                        ASSERT_TRUE(mirvo::model::useInstructionSet(set)) << set;
                        const Composite composite(kinds, &model_);
                        const Values values(kinds, pars);
                        std::vector<cplx> sums(n, cplx(7, 7)), visibilities(n, cplx(7, 7));
                        values.sums(us.data(), vs.data(), n, sums.data());
                        values.visibilities(us.data(), vs.data(), n, visibilities.data());
                        for (std::size_t i = 0; i < n; ++i) {
                            ASSERT_TRUE(sameBits(sums[i], composite.sum(pars, us[i], vs[i])))
                                << set << ": " << kind.name << (second ? " after a Gaussian" : "")
                                << " at (" << us[i] << ", " << vs[i] << "), x " << par[0]
                                << ", shape " << par[3] << ", " << par[4] << ", " << par[5];
                            ASSERT_TRUE(
                                sameBits(visibilities[i], composite.visibility(pars, us[i], vs[i])))
                                << set << ": " << kind.name << " at point " << i;
                        }
                    }
    mirvo::model::useInstructionSet(sets.front());
}

// From metres and wavelengths, the frequencies are formed as the callers
// form them, u / wavelength * scale: the same doubles as the batch over
// frequencies formed beforehand.
TEST(ModelValues, FrequenciesFromWavelengthsAsTheCallerFormsThem) {
    const std::vector<int> kinds = {MIRVO_MODEL_DISK, MIRVO_MODEL_BINARY};
    const std::vector<Parameters> pars = {{0, 0, 1, 1.2, 0, 0}, {5, 3, 0.3, 0.4, 6.5, 70}};
    const Values values(kinds, pars);
    constexpr double scale = 4.84813681109536e-9; // radians per milliarcsecond
    std::mt19937 random(3);
    std::uniform_real_distribution<double> baseline(-130.0, 130.0), wavelength(1.5e-6, 2.4e-6);
    std::vector<double> u, v, w, uc, vc;
    for (int k = 0; k < 1000; ++k) {
        u.push_back(baseline(random));
        v.push_back(baseline(random));
        w.push_back(wavelength(random));
        uc.push_back(u.back() / w.back() * scale);
        vc.push_back(v.back() / w.back() * scale);
    }
    std::vector<cplx> fromMetres(u.size()), fromFrequencies(u.size());
    values.visibilities(u.data(), v.data(), w.data(), scale, u.size(), fromMetres.data());
    values.visibilities(uc.data(), vc.data(), uc.size(), fromFrequencies.data());
    for (std::size_t i = 0; i < u.size(); ++i)
        ASSERT_TRUE(sameBits(fromMetres[i], fromFrequencies[i])) << "point " << i;
}

// The wavelengths' range check: inclusive bounds, NaN outside, and a value
// outside found wherever it lies (in a vector's lanes or the loop's tail),
// in every instruction set.
TEST(ModelValues, AllWithinFindsAValueOutsideAnywhere) {
    struct Case {
        const char *what;
        double odd; // put at one position among 1.0s
        bool within;
    };
    const std::vector<Case> cases = {
        {"the lower bound itself", 0.5, true},
        {"the upper bound itself", 2.0, true},
        {"below", 0.49999999999999994, false},
        {"above", 2.0000000000000004, false},
        {"NaN", NAN, false},
        {"infinity", INFINITY, false},
        {"minus infinity", -INFINITY, false},
    };
    for (const std::string &set : mirvo::model::availableInstructionSets()) {
        ASSERT_TRUE(mirvo::model::useInstructionSet(set));
        EXPECT_TRUE(mirvo::model::allWithin(nullptr, 0, 0.5, 2.0)) << set;
        for (const Case &c : cases)
            for (std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{41}})
                for (std::size_t at = 0; at < length; ++at) {
                    std::vector<double> x(length, 1.0);
                    x[at] = c.odd;
                    ASSERT_EQ(mirvo::model::allWithin(x.data(), length, 0.5, 2.0), c.within)
                        << set << ": " << c.what << " at " << at << " of " << length;
                }
    }
    mirvo::model::useInstructionSet(mirvo::model::availableInstructionSets().front());
}

// Every point is handled by exactly one part, whatever the thread count
// and the part length.
TEST(ModelValues, PartsCoverEveryPointOnce) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100003}})
        for (int threads : {0, 1, 3, 8})
            for (std::size_t minimum : {std::size_t{1}, std::size_t{1000}}) {
                std::vector<int> seen(count, 0);
                mirvo::model::forEachPart(count, threads, minimum,
                                          [&](std::size_t first, std::size_t last) {
                                              for (std::size_t i = first; i < last; ++i)
                                                  ++seen[i];
                                          });
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(seen[i], 1) << count << " points, " << threads << " threads";
            }
}

} // namespace
