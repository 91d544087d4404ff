// What a person writes in an observation file or an option: quantities
// with units, the array's place on the Earth, and the altitudes that follow
// from it.
#include "app/adf.h"
#include "app/adf_check.h"
#include "app/fit_model.h"
#include "app/geometry.h"
#include "app/observation.h"
#include "app/template.h"
#include "app/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

using namespace mirvo::app;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(CliUnits, QuantitiesInTheDocumentedUnitOrWithTheirOwn) {
    struct Case {
        const char *text;
        Dimension dimension;
        double value;      // in the documented unit, when `error` is null
        const char *error; // part of the message
    } cases[] = {
        {"1.6", Dimension::wavelength, 1.6, nullptr},
        {"1.6 um", Dimension::wavelength, 1.6, nullptr},
        {"1.6um", Dimension::wavelength, 1.6, nullptr},
        {"1600 nm", Dimension::wavelength, 1.6, nullptr},
        {"1.6e-6 m", Dimension::wavelength, 1.6, nullptr},
        {"0.0016 mm", Dimension::wavelength, 1.6, nullptr},
        {"1.6 \u00b5m", Dimension::wavelength, 1.6, nullptr},
        {"1.6 micron", Dimension::wavelength, 1.6, nullptr},
        {"-40 nm", Dimension::wavelength, -0.04, nullptr},
        {"60 s", Dimension::duration, 60, nullptr},
        {"2 min", Dimension::duration, 120, nullptr},
        {"250 ms", Dimension::duration, 0.25, nullptr},
        {"3 mas", Dimension::angularSize, 3, nullptr},
        {"0.003 arcsec", Dimension::angularSize, 3, nullptr},
        {"1500 uas", Dimension::angularSize, 1.5, nullptr},
        {"70 deg", Dimension::angle, 70, nullptr},
        {"1 rad", Dimension::angle, 57.295779513082, nullptr},
        {"2.635 km", Dimension::length, 2635, nullptr},
        {"1.6 parsec", Dimension::wavelength, 0, "unknown unit 'parsec'"},
        {"3 s", Dimension::angularSize, 0, "unknown unit 's'"},
        {"um", Dimension::wavelength, 0, "is not a quantity"},
        {"", Dimension::duration, 0, "is not a quantity"},
        {"inf um", Dimension::wavelength, 0, "not a finite number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Result<double> r = parseQuantity(c.text, c.dimension);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(contains(r.message(), c.error)) << r.message();
            EXPECT_TRUE(
                contains(r.message(), std::string("a number of ") + documentedUnit(c.dimension)))
                << r.message();
        } else {
            ASSERT_TRUE(r.ok()) << r.message();
            EXPECT_NEAR(*r, c.value, 1e-12 * std::fabs(c.value));
        }
    }
}

TEST(CliGeometry, SitesOnTheReferenceEllipsoid) {
    // The equator at longitude 0 lies one equatorial radius out on X; a
    // pole one polar radius (6356752.314245 m for WGS 84) out on Z.
    const auto equator = geocentricOf({0, 0, 0});
    EXPECT_NEAR(equator[0], 6378137.0, 1e-6);
    EXPECT_NEAR(equator[1], 0.0, 1e-6);
    const auto pole = geocentricOf({90, 0, 100});
    EXPECT_NEAR(pole[2], 6356752.314245 + 100, 1e-5);
    const auto east = geocentricOf({0, 90, 0});
    EXPECT_NEAR(east[1], 6378137.0, 1e-6);

    // Back and forth at sites across the globe.
    const Site sites[] = {{-24.6272, -70.4042, 2635}, {-31.2754, 149.0672, 1165},
                          {19.8207, -155.4681, 4205}, {43.7, 5.9, 650},
                          {-89.5, 12, 2800},          {0, 180, -50}};
    for (const Site &s : sites) {
        const Site back = siteOf(geocentricOf(s));
        EXPECT_NEAR(back.latitude, s.latitude, 1e-9) << s.latitude;
        EXPECT_NEAR(std::remainder(back.longitude - s.longitude, 360.0), 0.0, 1e-9);
        EXPECT_NEAR(back.height, s.height, 1e-5) << s.latitude;
    }
}

TEST(CliGeometry, HoursAboveAnAltitude) {
    // The hour angles where a target stands above a given altitude.
    const AboveAltitude onEquator = hoursAboveAltitude(0.0, 0.0, 30.0);
    EXPECT_EQ(onEquator.kind, AboveAltitude::between);
    EXPECT_NEAR(onEquator.limitHours, 4.0, 1e-9); // 90 - 15 x 4 = 30
    for (const double latitude : {-60.0, -24.6, 10.0, 52.0})
        EXPECT_NEAR(hoursAboveAltitude(latitude, 0.0, 0.0).limitHours, 6.0, 1e-9) << latitude;
    EXPECT_EQ(hoursAboveAltitude(-31.0, 75.0, 20.0).kind, AboveAltitude::never);
    EXPECT_EQ(hoursAboveAltitude(-31.0, -80.0, 20.0).kind, AboveAltitude::always);
}

TEST(CliGeometry, ArrayCentresOnTheEarthsSurface) {
    EXPECT_TRUE(checkArrayCentre({1899652.403, -5121687.306, -3286149.742}).ok());
    EXPECT_TRUE(checkArrayCentre(geocentricOf({89.9, 0, 0})).ok()); // the polar radius
    for (const std::array<double, 3> &xyz :
         {std::array<double, 3>{-31.2, -69.65, 2450.0}, std::array<double, 3>{0, 0, 0},
          std::array<double, 3>{1899.652403, -5121.687306, -3286.149742},
          std::array<double, 3>{6371000.0 * 1.011, 0, 0}}) {
        const Status s = checkArrayCentre(xyz);
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(contains(s.message(), "from the Earth's centre")) << s.message();
    }
}

TEST(CliAdfLines, RefusesWhatTheFixedLayoutWouldMisread) {
    struct Case {
        const char *name;
        std::string text;
        const char *error; // null: accepted
    } cases[] = {
        {"padded names", "N1  -33.2 -2.3 -15.3\nN2    33.6 27.1 -23.2\n", nullptr},
        {"a full name and a signed number", "ABCD-33.2 1 2\n", nullptr},
        {"blank lines", "N1  1 2 3\n\n  \t \nN4  4 5 6", nullptr},
        {"CRLF line ends", "N1  1 2 3\r\nN2  4 5 6\r\n", nullptr},
        {"trailing text", "N1  1 2 3 8.2 m\n", nullptr},
        {"five-character name", "STA01 0.0 0.0 0.0\n",
         "a.adf:1: the station name 'STA01' is longer than four characters"},
        {"tab-separated", "N1  1 2 3\nN2\t-33.2\t-2.3\t-15.3\n",
         "a.adf:2: a tab inside the name field 'N2\\t-'"},
        {"numbers begun in the name field", "N1 -33.2 -2.3 -15.3\n",
         "a.adf:1: the numbers begin inside the name field 'N1 -'"},
        {"two numbers", "N1  1 2 3\n\nN3  -33.2 -2.3\n",
         "a.adf:3: station 'N3' has 2 of the three numbers X Y Z"},
        {"a name alone", "N1\n", "a.adf:1: station 'N1' has 0 of the three numbers"},
        {"a long line", "N1  1 2 3" + std::string(300, ' ') + "\n",
         "a.adf:1: the line is longer than 254 characters"},
        // With its line end, the longest line fills one piece of 255 bytes;
        // one character more and the line end becomes a station of its own.
        {"the longest line", "N1  1 2 3" + std::string(245, ' ') + "\nN2  4 5 6\n", nullptr},
        {"one character too long", "N1  1 2 3" + std::string(246, ' ') + "\nN2  4 5 6\n",
         "a.adf:1: the line is longer than 254 characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Status s = checkArrayDescriptionLines(c.text, "a.adf");
        if (!c.error) {
            EXPECT_TRUE(s.ok()) << s.message();
            // What is accepted is read as one station per line.
            const std::string text = c.text;
            const std::size_t lines = static_cast<std::size_t>(
                std::count(text.begin(), text.end(), '\n') + (text.back() == '\n' ? 0 : 1));
            EXPECT_EQ(parseArrayDescription(text).size(), lines);
            continue;
        }
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(contains(s.message(), c.error)) << s.message();
        EXPECT_TRUE(contains(s.message(), "X Y Z in metres from the fifth character") ||
                    contains(s.message(), "several stations"))
            << s.message();
    }
}

TEST(CliTemplate, IsACompleteObservationWithEveryOptionalLineValid) {
    std::vector<NoiseSetting> defaults;
    for (const NoiseParameter &p : noiseParameters())
        defaults.push_back({p.name, p.type == NoiseValueType::Real ? 2.5 : 1.0});
    const std::string text = observationTemplate("x.toml", "x.adf", defaults);
    const Result<Observation> obs = parseObservation(text, "x.toml");
    ASSERT_TRUE(obs.ok()) << obs.message();
    EXPECT_TRUE(requireForSimulate(*obs).ok()) << requireForSimulate(*obs).message();
    EXPECT_EQ(*obs->adfPath, "x.adf");
    EXPECT_TRUE(contains(text, "mirvo simulate x.toml -o x.fits"));

    // Every noise parameter is named, and every commented-out setting is a
    // valid one once its '#' goes.
    for (const NoiseParameter &p : noiseParameters())
        EXPECT_TRUE(contains(text, std::string("\n") + p.name + " = ") ||
                    contains(text, std::string("\n# ") + p.name + " = "))
            << p.name;
    std::istringstream lines(text);
    std::string line, uncommented;
    bool inNoise = false;
    while (std::getline(lines, line)) {
        if (line.rfind("[", 0) == 0) inNoise = line.rfind("[noise]", 0) == 0;
        if (inNoise && line.rfind("# ", 0) == 0 && line.find(" = ") != std::string::npos)
            line = line.substr(2);
        // The site instead of the centre.
        if (line.rfind("# site = ", 0) == 0) line = line.substr(2);
        // The output section and its one key.
        if (line.rfind("# [output]", 0) == 0) {
            line = line.substr(2);
            inNoise = true;
        }
        if (line.rfind("center = ", 0) == 0) continue;
        uncommented += line + "\n";
    }
    const Result<Observation> all = parseObservation(uncommented, "x.toml");
    ASSERT_TRUE(all.ok()) << all.message();
    EXPECT_EQ(all->noise.size(), noiseParameters().size());
    EXPECT_TRUE(checkArrayCentre(*all->arrayCenter).ok());

    // Each kind of component is listed with its keys.
    for (const ComponentKind &k : componentKinds())
        EXPECT_TRUE(contains(text, std::string("#   ") + k.name)) << k.name;
    // The array file passes the checks of array files.
    EXPECT_TRUE(checkArrayDescriptionLines(templateArray(), "x.adf").ok());
}

} // namespace

namespace {

// A grid's starts lie within its bounds even where lo + (hi - lo) k / (n - 1)
// rounds a last bit past hi (-5 + 10.8 > 5.8).
TEST(CliFitModel, GridStartsStayWithinTheirBounds) {
    const auto model = mirvo::app::parseModelFile(
        "[[source]]\nkind = \"disk\"\ndiameter = 2.0\n[[source]]\nkind = \"point\"\n"
        "flux = 0.2\ny = { grid = [-5.0, 5.8, 3] }\n",
        "grid.toml");
    ASSERT_TRUE(model) << model.message();
    const mirvo::fit::Parameter &y = model->components[1].parameters[1];
    ASSERT_EQ(y.grid.size(), 3u);
    for (double start : y.grid) {
        EXPECT_GE(start, y.lower);
        EXPECT_LE(start, y.upper);
    }
    EXPECT_EQ(y.grid.back(), 5.8);
}

} // namespace
