// Laws in wavelength and smearing as observation and model files give them:
// the tables inside a key's table, the refusals, and the best model that
// `mirvo fit -o` writes read back.
#include "app/fit_model.h"
#include "app/geometry.h"
#include "app/observation.h"
#include "app/smearing.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>

using namespace mirvo::app;
using mirvo::model::lawSlot;

namespace {

// Checks laws in wavelength from text to parsed model and back, and the averaging of a visibility
// over an exposure. The tests append keys to this shared text, which ends inside its second source
// table, so what follows lands in the disk: components[1] in the code, source[2] in messages.
// Parsed laws are then looked up by slot, or a refusal is matched by part of its message. The last
// test needs no files: it compares weighted track points with a fine sum over the turning
// baseline, both using the same binary formula.
const std::string pair = "[[source]]\nkind = \"point\"\n[[source]]\nkind = \"disk\"\nx = 3.0\n";

TEST(ChromaticFiles, ModelFileLawsAreParametersLikeAnyOther) {
    const auto model = parseModelFile(
        pair + "flux = { value = 0.3, free = true, index = { value = -2.0, free = true, min = -6, "
               "max = 6 }, ref_wavelength = 1.65, line = { wavelength = 2.1661, fwhm = 0.002, "
               "amplitude = { grid = [-0.5, 0.5, 3] } } }\n"
               "diameter = { value = 1.0, index = { value = 1.0, free = true } }\n",
        "m.toml");
    ASSERT_TRUE(model) << model.message();
    const mirvo::fit::Component &disk = model->components[1];
    // Each law switches on by its own key: index gives the power law, line the line, temperature
    // the blackbody. This flux has the first two at once and no temperature.
    EXPECT_TRUE(disk.laws[0].power && disk.laws[0].line && !disk.laws[0].blackbody);
    EXPECT_EQ(disk.laws[0].refWavelength, 1.65);
    // lawSlot takes the position of the parameter that carries the law, 2 for the flux and 3 for
    // the diameter, and gives the place of the law's own term in the same parameters array.
    const mirvo::fit::Parameter &index = disk.parameters[lawSlot(2, mirvo::model::lawIndex)];
    EXPECT_TRUE(index.free);
    EXPECT_EQ(index.value, -2.0);
    EXPECT_EQ(index.lower, -6.0);
    const mirvo::fit::Parameter &amplitude =
        disk.parameters[lawSlot(2, mirvo::model::lawLineAmplitude)];
    // The third number of a grid is its count of points, so [-0.5, 0.5, 3] holds 3 values.
    EXPECT_EQ(amplitude.grid.size(), 3u);
    EXPECT_EQ(disk.parameters[lawSlot(2, mirvo::model::lawLineFwhm)].value, 0.002);
    // The size's law, with the reference wavelength left at 1 um.
    EXPECT_TRUE(disk.laws[1].power);
    EXPECT_EQ(disk.laws[1].refWavelength, 1.0);
    EXPECT_TRUE(disk.parameters[lawSlot(3, mirvo::model::lawIndex)].free);
    EXPECT_EQ(disk.parameters[3].value, 1.0);
    // Names count sources from 1, while the component argument counts from 0: component 1 is
    // source[2].
    EXPECT_EQ(mirvo::fit::parameterName(*model, 1, lawSlot(2, mirvo::model::lawLineAmplitude)),
              "source[2].flux.line.amplitude");
}

TEST(ChromaticFiles, RefusalsNameTheKey) {
    struct Case {
        std::string keys;
        const char *message; // part of it
    } cases[] = {
        {"diameter = 1.0\ny = { value = 3.0, index = 1.0 }",
         "key 'source[2].y' does not change with wavelength"},
        {"diameter = { value = 1.0, temperature = 3000 }",
         "key 'source[2].diameter' is a size: it takes an index"},
        {"diameter = 1.0\nflux = { value = 1.0, line = { wavelength = 2.1, amplitude = 0.5 } }",
         "key 'source[2].flux.line' needs fwhm"},
        {"diameter = 1.0\nflux = { value = 1.0, line = { wavelength = 2.1, fwhm = 0.01, "
         "amplitude = -1.5 } }",
         "key 'source[2].flux.line.amplitude' must be above -1"},
        {"diameter = 1.0\nflux = { value = 1.0, temperature = 0 }",
         "key 'source[2].flux.temperature' must be above 0"},
        {"diameter = 1.0\nflux = { value = 1.0, line = { wavelength = 2.1, fwhm = 0.01, "
         "amplitude = 0.5, depth = 1 } }",
         "depth"},
        {"diameter = 1.0\nflux = { value = 1.0, index = 1.0, ref_wavelength = 90.0 }",
         "source[2].flux.ref_wavelength"},
    };
    // The keys go after the pair, so each fault belongs to source[2]. A message must also stay on
    // one line.
    for (const Case &c : cases) {
        const auto model = parseModelFile(pair + c.keys + "\n", "m.toml");
        ASSERT_FALSE(model) << c.keys;
        EXPECT_NE(model.message().find(c.message), std::string::npos) << model.message();
        EXPECT_EQ(model.message().find('\n'), std::string::npos);
    }
}

TEST(ChromaticFiles, ObservationFilesTakeTheSameFormsAndTheSmearing) {
    // The spectrum table has to come before the pair: the flux and diameter keys must directly
    // follow the disk's header to belong to it.
    const std::string text = "[spectrum]\nsmearing = \"band+time\"\n" + pair +
                             "flux = { value = 0.5, temperature = 1200, ref_wavelength = \"1650 "
                             "nm\" }\ndiameter = { value = \"1.0 mas\", index = 1.0 }\n";
    const Result<Observation> o = parseObservation(text, "o.toml");
    ASSERT_TRUE(o) << o.message();
    EXPECT_EQ(o->smearing, Smearing::bandTime);
    const Component &disk = o->source[1];
    EXPECT_TRUE(disk.laws[0].blackbody);
    // An observation's component keeps its law terms apart from x, y, flux and the three shape
    // values. Those six take positions 0 to 5, so a slot less 6 is the index into lawTerms.
    EXPECT_EQ(disk.lawTerms[lawSlot(2, mirvo::model::lawTemperature) - 6], 1200.0);
    EXPECT_TRUE(disk.laws[1].power);
    EXPECT_EQ(disk.shape[0], 1.0);

    // Smearing in time alone is not among the accepted words, although \"band+time\" is.
    const Result<Observation> bad = parseObservation("[spectrum]\nsmearing = \"time\"\n", "o.toml");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.message().find("key 'spectrum.smearing' is 'time'"), std::string::npos)
        << bad.message();
}

TEST(ChromaticFiles, BestModelWithLawsReadsBackAsItWasFitted) {
    auto model = parseModelFile(pair + "flux = { value = 0.3, free = true, index = { value = "
                                       "-2.0, free = true }, ref_wavelength = 1.65 }\n"
                                       "diameter = { value = 1.0, line = 1 }\n",
                                "m.toml");
    EXPECT_FALSE(model); // a size has no line
    model = parseModelFile(pair + "flux = { value = 0.3, free = true, index = { value = -2.0, "
                                  "free = true }, ref_wavelength = 1.65, line = { wavelength = "
                                  "2.1661, fwhm = 0.002, amplitude = 0.5 } }\n"
                                  "diameter = 1.0\n",
                           "m.toml");
    ASSERT_TRUE(model) << model.message();
    // The result is filled by hand, so the written text depends on the formatting alone and not on
    // how a fit converges.
    mirvo::fit::FitResult result;
    result.best = *model;
    result.best.components[1].parameters[2].value = 0.25;
    result.best.components[1].parameters[lawSlot(2, mirvo::model::lawIndex)].value = -1.75;
    for (std::size_t c = 0; c < model->components.size(); ++c)
        for (int k : mirvo::fit::parameterPositions(model->components[c])) {
            // One entry for each parameter position of each component. Fixed parameters get the
            // same error of 0.01 here, but the written comment lists errors for the free ones
            // only.
            mirvo::fit::ParameterResult p;
            p.component = static_cast<int>(c);
            p.position = k;
            p.free = model->components[c].parameters[k].free;
            p.scaledError = 0.01;
            result.parameters.push_back(p);
        }
    const std::string text = formatBestModel(result, "d.fits", "m.toml");
    // Fluxes are written as fractions of their sum. The point's flux is 1, so 0.25 becomes 0.25 /
    // 1.25 = 0.2 and its error 0.01 / 1.25 = 0.008. The index is no flux and keeps both its value
    // and its error.
    EXPECT_NE(text.find("flux = { value = 0.2, index = -1.75, line = { wavelength = 2.1661, "
                        "fwhm = 0.002, amplitude = 0.5 }, ref_wavelength = 1.65 }  # fitted: "
                        "value +- 0.008, index +- 0.01"),
              std::string::npos)
        << text;
    const auto back = parseModelFile(text, "best.toml");
    ASSERT_TRUE(back) << back.message();
    const mirvo::fit::Component &disk = back->components[1];
    // The fitted -1.75 must come back, not the starting -2.0 of the first text.
    EXPECT_EQ(disk.parameters[lawSlot(2, mirvo::model::lawIndex)].value, -1.75);
    EXPECT_EQ(disk.parameters[lawSlot(2, mirvo::model::lawLineAmplitude)].value, 0.5);
    EXPECT_TRUE(disk.laws[0].power && disk.laws[0].line);
    EXPECT_EQ(disk.laws[0].refWavelength, 1.65);
}

} // namespace

namespace {

// A binary's visibility (u, v in metres) at one wavelength, from its
// definition: primary at the centre, companion of ratio r at (x, y) mas.
std::complex<double> pairAt(double u, double v, double wavelength, double r, double x, double y) {
    // Radians in one milliarcsecond, which turns metres times mas over wavelength into cycles.
    const double mas = 3.14159265358979323846 / (180.0 * 3600.0 * 1000.0);
    const double phase = -2 * 3.14159265358979323846 * (u * x + v * y) * mas / wavelength;
    // Dividing by the total flux 1 + r makes the visibility 1 at zero baseline.
    return (1.0 + r * std::polar(1.0, phase)) / (1.0 + r);
}

// An exposure's track against the baseline projected at 2000 instants of
// the exposure: the averaged visibility of a wide pair, within 1e-4 and
// 0.01 degree, on a table of baselines, declinations and hour angles.
TEST(ChromaticFiles, ExposureTrackAveragesAsTheTurningBaselineDoes) {
    struct Case {
        std::array<double, 3> baseline; // metres, Earth-fixed
        double declination, hourAngle;  // degrees, hours
    } cases[] = {
        {{120.0, -260.0, 140.0}, -41.5, -2.0},
        {{-80.0, 40.0, 200.0}, -41.5, 1.5},
        {{300.0, 10.0, -20.0}, 5.0, 0.3},
        {{50.0, 210.0, 90.0}, -75.0, 3.0},
    };
    const double degree = 3.14159265358979323846 / 180.0, longitude = -70.4 * degree;
    const double seconds = 900.0, wavelength = 1.65e-6;
    const double r = 0.5, x = 30.0, y = 18.0; // a companion 35 mas away
    for (const Case &c : cases) {
        const double dec = c.declination * degree, h0 = c.hourAngle * 15.0 * degree;
        const Uvw at = projectBaseline(c.baseline, h0, dec, longitude);
        // The rate is the change of u in metres per radian of hour angle. For an east-west
        // baseline, u = B cos H gives -B sin H, which is also cos(dec) w - sin(dec) v.
        const double rate = uRate(c.baseline, at.u, at.v, dec);
        // The rate from the row's u and v alone is the one of the geometry.
        EXPECT_NEAR(std::fabs(rate), std::fabs(std::cos(dec) * at.w - std::sin(dec) * at.v),
                    1e-6 * std::hypot(at.u, at.v));
        // The 35.0 is the reach of the source in mas: the companion lies at the root of 30² + 18²,
        // about 34.99.
        const auto track =
            exposureTrack(at.u, at.v, rate, std::sin(dec), seconds, 35.0, wavelength);
        std::complex<double> fromTrack = 0.0, brute = 0.0;
        for (const mirvo::model::TrackPoint &p : track)
            fromTrack += p.weight * pairAt(p.u, p.v, wavelength, r, x, y);
        constexpr int n = 2000;
        for (int i = 0; i < n; ++i) {
            // Midpoints of 2000 equal steps, centred on the row's own instant: t runs from
            // -449.775 s to +449.775 s, so the sum has no bias to either side.
            const double t = seconds * ((i + 0.5) / n - 0.5);
            const Uvw turned = projectBaseline(c.baseline, h0 + hourAngleRate * t, dec, longitude);
            brute += pairAt(turned.u, turned.v, wavelength, r, x, y) / double(n);
        }
        EXPECT_NEAR(std::abs(fromTrack), std::abs(brute), 1e-4) << c.declination;
        // The phase of the ratio is the phase difference itself, free of a jump of 360 degrees
        // when the two phases lie on either side of 180.
        EXPECT_NEAR(std::arg(fromTrack / brute) / degree, 0.0, 0.01) << c.declination;
        // And the exposure matters: the instant's value is far off.
        EXPECT_GT(std::abs(pairAt(at.u, at.v, wavelength, r, x, y) - brute), 1e-3);
    }
}

} // namespace
