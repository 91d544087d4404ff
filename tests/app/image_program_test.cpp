// Image sources in the mirvo program: the [[source]] tables of kind
// "image" in observation files, and the simulated UV table against the same
// observation with the analytic components the image stands for.
#include "support/image_support.h"

#include "app/adf.h"
#include "app/like.h"
#include "app/observation.h"
#include "app/simulate.h"
#include "app/uvtable.h"

#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace mirvo::app;
using image_test::FitsSpec;
using image_test::TempDir;
using image_test::writeFits;

const double masPerDegree = 3.6e6;

// Three stations at longitude 0 spanning 40 to 130 m, two hour angles,
// three channels from 2.0 to 2.2 um, and the given [[source]] tables.
std::string observation(const std::string &folder, const std::string &sources) {
    return "[array]\nfile = \"" + folder +
           "/a.adf\"\nname = \"T3\"\ncenter = [6378000.0, 0.0, 0.0]\n"
           "[target]\nname = \"t\"\nra = 180.0\ndec = -20.0\n"
           "[observation]\nnight = 2024-03-14\nhour_angles = [-1.0, 1.5]\n"
           "[spectrum]\nref_wavelength = 2.0\nstep = 0.1\nchannels = 3\n"
           "[instrument]\nname = \"NONE\"\n" +
           sources;
}

struct Simulated {
    std::string error;
    UvTable table;
};

Simulated run(const std::string &folder, const std::string &text) {
    const Result<Observation> obs = parseObservation(text, folder + "/obs.toml");
    if (!obs) return {obs.message(), {}};
    const Status complete = requireForSimulate(*obs);
    if (!complete) return {complete.message(), {}};
    const auto stations = chooseStations(
        parseArrayDescription("S1  0 0 0\nS2  0 40 10\nS3  0 -60 110\n"), {}, obs->path, "a.adf");
    if (!stations) return {stations.message(), {}};
    Result<Simulation> sim = simulate(*obs, *stations, &model_);
    if (!sim) return {sim.message(), {}};
    return {"", sim->table};
}

// A 2-D image, 15 x 11 pixels of 0.3 mas (east to the left), reference
// pixel (8, 6) counted from 1; the pixels given as (i, j, value), from 0.
void writeImage(const std::string &path, std::vector<std::array<double, 3>> bright) {
    FitsSpec spec;
    spec.axes = {15, 11};
    spec.pixels.assign(15 * 11, 0.0);
    for (const auto &b : bright)
        spec.pixels[static_cast<std::size_t>(b[0] + 15 * b[1])] = b[2];
    spec.keywords = {{"CDELT1", -0.3 / masPerDegree},
                     {"CDELT2", 0.3 / masPerDegree},
                     {"CRPIX1", 8.0},
                     {"CRPIX2", 6.0}};
    writeFits(path, spec);
}

void expectSameCells(const UvTable &a, const UvTable &b, double tolerance) {
    ASSERT_EQ(a.values.size(), b.values.size());
    ASSERT_EQ(a.rowLength, b.rowLength);
    for (std::size_t k = 0; k < a.values.size(); ++k)
        ASSERT_NEAR(a.values[k], b.values[k], tolerance) << "value " << k;
}

TEST(ImageSource, ReadsTheImageTable) {
    const std::string text = observation("/data", R"(
[[source]]
kind = "disk"
diameter = 1.0
[[source]]
kind = "image"
file = "models/star.fits"
flux = 2.5
x = 1.5
y = -0.5
pixel_scale = "200 uas"
transform = "fft"
[[source]]
kind = "image"
file = "/abs/other.fits"
)");
    const Result<Observation> obs = parseObservation(text, "/data/obs/obs.toml");
    ASSERT_TRUE(obs) << obs.message();
    ASSERT_EQ(obs->source.size(), 1u);
    ASSERT_EQ(obs->images.size(), 2u);
    const ImageComponent &a = obs->images[0];
    EXPECT_EQ(a.file, "/data/obs/models/star.fits"); // beside the observation file
    EXPECT_EQ(a.flux, 2.5);
    EXPECT_EQ(a.x, 1.5);
    EXPECT_EQ(a.y, -0.5);
    EXPECT_NEAR(*a.pixelScale, 0.2, 1e-15); // units as for every component
    EXPECT_EQ(a.transform, "fft");
    EXPECT_EQ(a.line, 22); // its [[source]] line
    const ImageComponent &b = obs->images[1];
    EXPECT_EQ(b.file, "/abs/other.fits");
    EXPECT_EQ(b.flux, 1.0);
    EXPECT_EQ(b.x, 0.0);
    EXPECT_FALSE(b.pixelScale);
    EXPECT_EQ(b.transform, "auto");
    // An image alone is a source.
    const Result<Observation> only =
        parseObservation(observation("/data", "[[source]]\nkind = \"image\"\nfile = \"m.fits\"\n"),
                         "/data/obs.toml");
    ASSERT_TRUE(only) << only.message();
    EXPECT_TRUE(requireForSimulate(*only));
}

TEST(ImageSource, RefusesBadKeys) {
    struct Case {
        const char *table;
        const char *message;
    };
    const Case cases[] = {
        {"kind = \"image\"", "/d/obs.toml:18: missing key 'source[1].file' (an image needs its "
                             "FITS file)"},
        {"kind = \"image\"\nfile = \"\"", "/d/obs.toml:20: key 'source[1].file' is empty"},
        {"kind = \"image\"\nfile = 3", "/d/obs.toml:20: key 'source[1].file' must be a string"},
        {"kind = \"image\"\nfile = \"m.fits\"\ndiameter = 2",
         "/d/obs.toml:21: unknown key 'source[1].diameter'"},
        {"kind = \"image\"\nfile = \"m.fits\"\nflux = -1",
         "/d/obs.toml:21: key 'source[1].flux' must not be negative"},
        {"kind = \"image\"\nfile = \"m.fits\"\npixel_scale = 0",
         "/d/obs.toml:21: key 'source[1].pixel_scale' must be above 0 (milliarcseconds per "
         "pixel)"},
        {"kind = \"image\"\nfile = \"m.fits\"\ntransform = \"nufft\"",
         "/d/obs.toml:21: key 'source[1].transform' must be \"auto\", \"direct\" or \"fft\", not "
         "'nufft'"},
        {"kind = \"image\"\nfile = \"m.fits\"\nx = \"east\"",
         "/d/obs.toml:21: key 'source[1].x' is wrong: 'east' is not a quantity"},
    };
    for (const Case &c : cases) {
        const Result<Observation> obs = parseObservation(
            observation("/d", std::string("[[source]]\n") + c.table + "\n"), "/d/obs.toml");
        ASSERT_FALSE(obs) << c.table;
        EXPECT_EQ(obs.message().rfind(c.message, 0), 0u) << obs.message();
    }
    // The unknown kind's message lists the image kind too.
    const Result<Observation> typo =
        parseObservation(observation("/d", "[[source]]\nkind = \"imag\"\n"), "/d/obs.toml");
    ASSERT_FALSE(typo);
    EXPECT_NE(typo.message().find(", binary, image)"), std::string::npos) << typo.message();
}

// An image of a point k pixels east and l pixels north of the reference
// pixel, offset by (x, y), and an analytic disk beside it, against the
// analytic point at the sum of both offsets plus the same disk: the
// orientation, the sign and the adding up with other components, through
// the whole simulation (every baseline, hour angle and channel).
TEST(ImageSource, SimulatesWhatTheAnalyticComponentsGive) {
    struct Case {
        int di, dj;  // pixels from the reference pixel (i towards west)
        double x, y; // the image's offset, mas
        const char *transform;
    };
    const Case cases[] = {
        {0, 0, 0.0, 0.0, "direct"},
        {-3, 0, 0.0, 0.0, "direct"}, // 0.9 mas east
        {2, 4, 0.0, 0.0, "fft"},     // 0.6 mas west, 1.2 mas north
        {-1, -2, 1.5, -0.7, "auto"},
    };
    TempDir dir;
    const std::string folder = dir.path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.transform);
        writeImage(dir.file("point.fits"), {{7.0 + c.di, 5.0 + c.dj, 3.0}});
        const std::string disk = "[[source]]\nkind = \"disk\"\nflux = 0.5\ndiameter = 2.0\n";
        const Simulated image = run(
            folder, observation(folder, disk +
                                            "[[source]]\nkind = \"image\"\nfile = "
                                            "\"point.fits\"\nflux = 0.8\nx = " +
                                            std::to_string(c.x) + "\ny = " + std::to_string(c.y) +
                                            "\ntransform = \"" + c.transform + "\"\n"));
        ASSERT_EQ(image.error, "");
        const double east = c.x - 0.3 * c.di, north = c.y + 0.3 * c.dj;
        const Simulated analytic = run(
            folder, observation(folder, disk + "[[source]]\nkind = \"point\"\nflux = 0.8\nx = " +
                                            std::to_string(east) +
                                            "\ny = " + std::to_string(north) + "\n"));
        ASSERT_EQ(analytic.error, "");
        expectSameCells(image.table, analytic.table, 2e-7);
    }
}

// A cube whose second plane is three times as bright as its first (an
// emission line), beside a point source of the same flux: per channel the
// cube weighs flux x plane total / mean total against the point, and each
// channel is scaled back so that the fluxes as given (2) stay the
// zero-spacing visibility.
TEST(ImageSource, CubeKeepsItsSpectrumAgainstTheOtherComponents) {
    TempDir dir;
    const std::string folder = dir.path();
    FitsSpec cube;
    cube.axes = {3, 3, 2};
    cube.pixels.assign(18, 0.0);
    cube.pixels[4] = 1.0;     // 2.0 um: the continuum
    cube.pixels[9 + 4] = 3.0; // 2.2 um: the line
    cube.keywords = {{"CDELT1", -1e-7},
                     {"CDELT2", 1e-7},
                     {"CTYPE3", "WAVE"},
                     {"CRVAL3", 2.0e-6},
                     {"CDELT3", 2.0e-7}};
    writeFits(dir.file("line.fits"), cube);
    const std::string point = "[[source]]\nkind = \"point\"\nx = 1.3\ny = 0.4\n";
    const Simulated both =
        run(folder, observation(folder, point + "[[source]]\nkind = \"image\"\nfile = "
                                                "\"line.fits\"\n"));
    ASSERT_EQ(both.error, "");
    const Simulated alone = run(folder, observation(folder, point));
    ASSERT_EQ(alone.error, "");
    // Channels at 2.0, 2.1 and 2.2 um; the mean plane total is 2.
    const double planeFlux[3] = {0.5, 1.0, 1.5};
    const UvTable &t = both.table;
    for (int r = 0; r < t.rowCount(); ++r)
        for (int c = 0; c < 3; ++c) {
            const int at = uvLeadingColumns + uvColumnsPerChannel * c;
            const double scale = 2.0 / (1.0 + planeFlux[c]);
            EXPECT_NEAR(t.row(r)[at], (planeFlux[c] + alone.table.row(r)[at]) * scale, 1e-6);
            EXPECT_NEAR(t.row(r)[at + 1], alone.table.row(r)[at + 1] * scale, 1e-6);
        }
}

// On a real file's coverage (simulate --like) the image adds up as it does
// on typed-in hour angles: an image of a point 2 pixels east against the
// analytic point there, on rows as a file gives them.
TEST(ImageSource, AddsUpOnTheCoverageOfARealFile) {
    TempDir dir;
    writeImage(dir.file("point.fits"), {{5, 5, 1.0}});
    Coverage coverage;
    coverage.channels = 3;
    coverage.rows = {{35.0, -12.0, 60384.0f, 100.0f, 60384.001, 1, 2},
                     {-80.5, 44.25, 60384.0f, 100.0f, 60384.001, 1, 3},
                     {120.0, 7.0, 60384.0f, 900.0f, 60384.01, 2, 3}};
    const auto table = [&](const std::string &source) {
        Result<Observation> obs =
            parseObservation("[instrument]\nname = \"NONE\"\n" + source, dir.file("like.toml"));
        EXPECT_TRUE(obs) << obs.message();
        obs->refChannel = 1.0;
        obs->refWavelength = 1.6;
        obs->wavelengthStep = 0.1;
        obs->channels = 3;
        Result<UvTable> t = likeTable(*obs, coverage, &model_);
        EXPECT_TRUE(t) << t.message();
        return t ? *t : UvTable{};
    };
    const UvTable image = table("[[source]]\nkind = \"image\"\nfile = \"point.fits\"\n");
    const UvTable point = table("[[source]]\nkind = \"point\"\nx = 0.6\n");
    ASSERT_EQ(image.rowCount(), 3);
    expectSameCells(image, point, 2e-7);
}

TEST(ImageSource, RefusalsNameTheObservationAndTheImage) {
    TempDir dir;
    const std::string folder = dir.path();
    writeImage(dir.file("negative.fits"), {{7, 5, 1.0}, {0, 0, -2.0}});
    FitsSpec cube;
    cube.axes = {3, 3, 2};
    cube.pixels.assign(18, 1.0);
    cube.keywords = {{"CDELT1", -1e-7},
                     {"CDELT2", 1e-7},
                     {"CTYPE3", "WAVE"},
                     {"CRVAL3", 2.0e-6},
                     {"CDELT3", 1.5e-7}};
    writeFits(dir.file("cube.fits"), cube);
    struct Case {
        const char *file;
        std::string message;
    };
    const Case cases[] = {
        {"missing.fits", ":18: " + dir.file("missing.fits") + ": no such file"},
        {"negative.fits", ":18: " + dir.file("negative.fits") +
                              ": pixel (1, 1) is negative (-2); a model image holds intensities "
                              "of 0 or more"},
        // The observation's channels reach 2.2 um, the cube 2.15 um.
        {"cube.fits", ":18: " + dir.file("cube.fits") +
                          ": the wavelength 2.2 um is outside the cube's planes (2 to 2.15 um)"},
    };
    for (const Case &c : cases) {
        const Simulated s = run(folder, observation(folder, std::string("[[source]]\nkind = "
                                                                        "\"image\"\nfile = \"") +
                                                                c.file + "\"\n"));
        EXPECT_EQ(s.error.rfind(dir.file("obs.toml") + c.message, 0), 0u) << s.error;
    }
}

} // namespace
