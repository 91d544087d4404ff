// The library's generator taken in bulk: deviates drawn many at a time,
// draws skipped over and the state saved and restored must leave exactly
// the sequence that one rangau_ call after another gives, and the noise
// routines fed with given deviates must give the bits the drawing routines
// give. The reference is a polar method written here on its own engine.

#include "mirvo/noise.h"
#include "noise/noise_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace mirvo::noise;

// Marsaglia's polar method over a 32-bit Mersenne twister: uniforms u/2^32
// mapped to [-1, 1), pairs inside the unit circle (and not at its centre)
// accepted, each accepted pair giving x then y scaled by
// sqrt(-2 ln r^2 / r^2).
class ReferencePolar {
  public:
    explicit ReferencePolar(unsigned seed) : engine_(seed) {}
    double next() {
        if (held_) {
            held_ = false;
            return spare_;
        }
        for (;;) {
            const double x = engine_() / 4294967296.0 * 2.0 - 1.0;
            const double y = engine_() / 4294967296.0 * 2.0 - 1.0;
            const double r2 = x * x + y * y;
            if (r2 < 1.0 && r2 > 0.0) {
                const double f = std::sqrt(-2.0 * std::log(r2) / r2);
                spare_ = y * f;
                held_ = true;
                return x * f;
            }
        }
    }

  private:
    std::mt19937 engine_;
    bool held_ = false;
    double spare_ = 0.0;
};

float unitDraw() {
    const float one = 1.0f;
    return rangau_(&one);
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Seeds, draws taken before (an odd number leaves a spare held) and counts
// that are odd and even, empty, and long enough to cross many refills of
// the engine's state.
struct DrawRun {
    unsigned seed;
    int before;
    std::int64_t count;
};
const DrawRun runs[] = {
    {1u, 0, 0},      {1u, 1, 0},     {12345u, 0, 1},  {12345u, 1, 1},   {7u, 0, 2},
    {7u, 1, 2},      {7u, 0, 3},     {7u, 1, 3},      {2024u, 0, 1000}, {2024u, 1, 1001},
    {99u, 3, 4097},  {99u, 2, 4096}, {5489u, 0, 6},   {0u, 0, 100000},  {4242u, 1, 99999},
    {4242u, 2, 777}, {31u, 5, 2501}, {31u, 0, 65537}, {31u, 1, 131072},
};

TEST(Generator, EngineIsTheStandardMersenneTwister) {
    // Outputs one at a time and in blocks of sizes that end before, on and
    // after a renewal of the state, against the standard library's engine.
    const std::size_t blocks[] = {1, 623, 1, 624, 625, 7, 2000, 3, 1248, 1};
    for (const std::uint32_t seed : {0u, 1u, 5489u, 12345u, 0xffffffffu}) {
        SCOPED_TRACE(seed);
        std::mt19937 reference(seed);
        MersenneTwister engine(seed);
        bool oneAtATime = true;
        for (const std::size_t n : blocks) {
            std::vector<std::uint32_t> words(n);
            if (oneAtATime) {
                for (auto &w : words)
                    w = engine();
            } else {
                engine.generate(words.data(), n);
            }
            oneAtATime = !oneAtATime;
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(words[i], reference()) << "block of " << n << ", word " << i;
        }
    }
    // The default seed is the standard's.
    MersenneTwister engine;
    std::mt19937 reference;
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(engine(), reference());
}

TEST(Generator, BulkDeviatesAreTheDrawsInOrder) {
    for (const DrawRun &r : runs) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << r.seed << ", before " << r.before << ", count " << r.count);
        ReferencePolar ref(r.seed);
        mirvoSetRandomSeed(r.seed);
        for (int i = 0; i < r.before; ++i)
            ASSERT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next())));
        std::vector<double> z(static_cast<std::size_t>(r.count) + 1);
        standardDeviates(z.data(), static_cast<std::size_t>(r.count));
        std::int64_t wrong = 0, firstWrong = -1;
        for (std::int64_t i = 0; i < r.count; ++i) {
            if (z[i] != ref.next()) {
                if (firstWrong < 0) firstWrong = i;
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "first at " << firstWrong;
        // The generator stands where the draws would have left it.
        EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next())));
        EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next())));

        // rangau_ of width 1 returns each deviate scaled as scaledDraw does.
        mirvoSetRandomSeed(r.seed);
        for (int i = 0; i < r.before; ++i)
            (void)unitDraw();
        std::int64_t differ = 0;
        for (std::int64_t i = 0; i < r.count; ++i)
            differ += !sameBits(unitDraw(), scaledDraw(z[i], 1.0f));
        EXPECT_EQ(differ, 0);
    }
}

TEST(Generator, DeviatesInTwoStepsAreTheDraws) {
    // The pairs formed in parts, last part first and the parts on threads
    // of their own, give the reference deviates and leave the generator
    // where the draws would.
    for (const DrawRun &r : runs) {
        for (const std::size_t parts : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
            SCOPED_TRACE(testing::Message() << "seed " << r.seed << ", before " << r.before
                                            << ", count " << r.count << ", parts " << parts);
            ReferencePolar ref(r.seed);
            mirvoSetRandomSeed(r.seed);
            for (int i = 0; i < r.before; ++i) {
                (void)ref.next();
                (void)unitDraw();
            }
            const auto count = static_cast<std::size_t>(r.count);
            std::vector<double> z(count);
            const UnscaledDeviates drawn = drawUnscaled(z.data(), count);
            EXPECT_EQ(drawn.first, r.before % 2 != 0 && count > 0 ? 1u : 0u);
            EXPECT_EQ(drawn.first + 2 * drawn.pairs + (count - drawn.first) % 2, count);
            std::vector<std::thread> threads;
            for (std::size_t p = parts; p-- > 0;) {
                const std::size_t first = drawn.pairs * p / parts,
                                  last = drawn.pairs * (p + 1) / parts;
                threads.emplace_back(
                    [&z, &drawn, first, last] { scaleDeviates(z.data(), drawn, first, last); });
            }
            for (std::thread &t : threads)
                t.join();
            std::int64_t wrong = 0;
            for (std::size_t i = 0; i < count; ++i)
                wrong += z[i] != ref.next();
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next())));
        }
    }
}

TEST(Generator, SkippingIsDrawing) {
    for (const DrawRun &r : runs) {
        SCOPED_TRACE(testing::Message()
                     << "seed " << r.seed << ", before " << r.before << ", count " << r.count);
        ReferencePolar ref(r.seed);
        mirvoSetRandomSeed(r.seed);
        for (int i = 0; i < r.before; ++i) {
            (void)ref.next();
            (void)unitDraw();
        }
        skipDraws(r.count);
        for (std::int64_t i = 0; i < r.count; ++i)
            (void)ref.next();
        // Three draws after the skip: a spare the skip left held, if any,
        // then a new pair.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next()))) << "draw " << i;
    }
}

TEST(Generator, NothingToSkipMovesNothing) {
    for (const std::int64_t count : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-1000}}) {
        mirvoSetRandomSeed(77u);
        (void)unitDraw(); // a spare held
        skipDraws(count);
        ReferencePolar ref(77u);
        (void)ref.next();
        EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next()))) << count;
        EXPECT_TRUE(sameBits(unitDraw(), static_cast<float>(ref.next()))) << count;
    }
}

TEST(Generator, SavedStateComesBack) {
    // Saved with and without a spare held; a reseed in between is undone.
    for (const int before : {0, 1, 2, 7}) {
        SCOPED_TRACE(before);
        mirvoSetRandomSeed(314u);
        for (int i = 0; i < before; ++i)
            (void)unitDraw();
        const GeneratorState saved = generatorState();
        std::vector<float> first;
        for (int i = 0; i < 1500; ++i)
            first.push_back(unitDraw());
        mirvoSetRandomSeed(271u);
        (void)unitDraw();
        setGeneratorState(saved);
        std::vector<double> z(1500);
        standardDeviates(z.data(), z.size());
        for (std::size_t i = 0; i < z.size(); ++i)
            ASSERT_TRUE(sameBits(scaledDraw(z[i], 1.0f), first[i])) << i;
        // Skipping from the saved state lands at the same place as well.
        setGeneratorState(saved);
        skipDraws(1499);
        EXPECT_TRUE(sameBits(unitDraw(), first[1499]));
    }
}

TEST(Generator, ScaledDrawIsRangau) {
    const struct {
        double z;
        float width;
    } cases[] = {
        {0.0, 1.0f},   {1.0, 0.0f},          {-1.2345678901234567, 2.5f},
        {3.0, 1e-30f}, {0.7, 3.4028235e38f}, {-0.3333333333333333, 0.1f},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(sameBits(scaledDraw(c.z, c.width),
                             static_cast<float>(c.z * static_cast<double>(c.width))))
            << c.z << " " << c.width;
    // And rangau_ scales its own deviate so.
    mirvoSetRandomSeed(5u);
    const GeneratorState start = generatorState();
    const float width = 0.37f;
    const float drawn = rangau_(&width);
    setGeneratorState(start);
    double z;
    standardDeviates(&z, 1);
    EXPECT_TRUE(sameBits(drawn, scaledDraw(z, width)));
}

TEST(Generator, OwnGeneratorIsBoundWithoutAHostRangau) {
    EXPECT_TRUE(ownGenerator());
}

// ---- The noise routines with given deviates ----------------------------

// A typical two-telescope set-up (the record's derived members as
// init_parameters_ leaves them), with floors on or off.
void setUpRecord(bool randomize, float phaseBias, float visibilityBias) {
    __noise_common_MOD_vinst = 0.8f;
    __noise_common_MOD_nbphotperpixelini = 2.7e7f;
    __noise_common_MOD_nbphotperpixelinp = 1.5e6f;
    __noise_common_MOD_nbtel = 2;
    __noise_common_MOD_framerate = 100.0f;
    __noise_common_MOD_randomizeoutput = randomize ? 1 : 0;
    __noise_common_MOD_instrumentalphasebias = phaseBias;
    __noise_common_MOD_instrumentalvisibilitybias = visibilityBias;
}

class GivenDeviatesTest : public testing::Test {
  protected:
    void TearDown() override { setUpRecord(false, 0.0f, 0.0f); }
};

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

struct Setting {
    bool randomize;
    float phaseBias, visibilityBias;
};
const Setting settings[] = {
    {true, 0.0f, 0.0f}, {true, 2.0f, 1.0f}, {false, 0.0f, 0.0f}, {false, 2.0f, 1.0f}};

// Runs `drawing` from a seed, then `given` on the deviates the same seed
// gives; both must leave the same bits in `out` (filled by each).
template <typename Drawing, typename Given>
void compare(int deviates, Drawing drawing, Given given, const char *what) {
    mirvoSetRandomSeed(8675309u);
    (void)unitDraw(); // start with a spare held
    const GeneratorState start = generatorState();
    std::vector<float> a = drawing();
    setGeneratorState(start);
    double z[3];
    standardDeviates(z, static_cast<std::size_t>(deviates));
    // Without randomisation the deviates are not read at all.
    std::vector<float> b = given(__noise_common_MOD_randomizeoutput != 0 ? z : nullptr);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(sameBits(a[i], b[i]))
            << what << " output " << i << ": " << a[i] << " vs " << b[i];
}

TEST_F(GivenDeviatesTest, SquaredVisibilityMatchesTheDrawingRoutine) {
    const float values[] = {0.6f, 0.0f, 1.0f, 1e-6f, -0.2f, nan, inf, 5e-3f};
    for (const Setting &s : settings) {
        setUpRecord(s.randomize, s.phaseBias, s.visibilityBias);
        const SquaredVisibilityTerms terms = squaredVisibilityTerms();
        for (const float x : values) {
            SCOPED_TRACE(testing::Message() << "value " << x << ", randomize " << s.randomize
                                            << ", bias " << s.visibilityBias);
            compare(
                1,
                [&] {
                    float v = x, e = -1.0f;
                    squaredVisibilityNoise(v, e, terms);
                    return std::vector<float>{v, e};
                },
                [&](const double *z) {
                    float v = x, e = -1.0f;
                    squaredVisibilityNoise(v, e, terms, z);
                    return std::vector<float>{v, e};
                },
                "squared visibility");
        }
    }
}

TEST_F(GivenDeviatesTest, ComplexVisibilityMatchesTheDrawingRoutine) {
    const struct {
        float re, im;
    } values[] = {{0.3f, -0.4f}, {0.0f, 0.0f}, {1.0f, 0.0f}, {-1e-4f, 2e-4f},
                  {nan, 0.2f},   {0.5f, nan},  {inf, 0.0f}};
    for (const Setting &s : settings) {
        setUpRecord(s.randomize, s.phaseBias, s.visibilityBias);
        const SquaredVisibilityTerms terms = squaredVisibilityTerms();
        for (const auto &c : values) {
            SCOPED_TRACE(testing::Message() << "value " << c.re << "," << c.im << ", randomize "
                                            << s.randomize << ", bias " << s.phaseBias);
            compare(
                3,
                [&] {
                    float re = c.re, im = c.im, e = -1.0f;
                    visibilityNoise(re, im, e, terms);
                    return std::vector<float>{re, im, e};
                },
                [&](const double *z) {
                    float re = c.re, im = c.im, e = -1.0f;
                    visibilityNoise(re, im, e, terms, z);
                    return std::vector<float>{re, im, e};
                },
                "complex visibility");
        }
    }
}

TEST_F(GivenDeviatesTest, ClosureMatchesTheDrawingRoutine) {
    const struct {
        float a[3];
        float amp, phi;
    } values[] = {
        {{0.8f, 0.6f, 0.5f}, 0.24f, 0.3f},    {{0.9f, 0.0f, 0.95f}, 0.0f, 0.7f},
        {{1.0f, 1.0f, 1.0f}, 1.0f, -3.0f},    {{nan, 0.5f, 0.5f}, nan, 0.1f},
        {{1e-3f, 0.5f, 0.5f}, 2.5e-4f, 2.0f},
    };
    for (const Setting &s : settings) {
        setUpRecord(s.randomize, s.phaseBias, s.visibilityBias);
        const ClosureTerms terms = closureTerms();
        for (const auto &c : values) {
            SCOPED_TRACE(testing::Message() << "amplitudes " << c.a[0] << "," << c.a[1] << ","
                                            << c.a[2] << ", randomize " << s.randomize);
            compare(
                1,
                [&] {
                    float amp = c.amp, phi = c.phi, ae = -1.0f, pe = -1.0f;
                    closureNoise(c.a, amp, phi, ae, pe, terms);
                    return std::vector<float>{amp, phi, ae, pe};
                },
                [&](const double *z) {
                    float amp = c.amp, phi = c.phi, ae = -1.0f, pe = -1.0f;
                    closureNoise(c.a, amp, phi, ae, pe, terms, z);
                    return std::vector<float>{amp, phi, ae, pe};
                },
                "closure");
        }
    }
}

} // namespace
