// Points selected from files as they are read, a block of rows at a time,
// against the same selection from the files read whole: files built with
// CFITSIO here (two targets, two instruments, nulls, flags, a table of
// several blocks), every choice a selection makes, and the refusals.
#include "fit/fit.h"
#include "read/oifits_read.h"
#include "support/read_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace mirvo::fit;
namespace oi = mirvo::oifits;
using mirvo::testing::FitsBuilder;

// One table of V^2 over `rows` rows of `channels` channels, more than one
// block of the reader's: rows alternate between two targets, every
// seventh value is flagged and every eleventh null.
void writeWide(const std::string &path, int rows, int channels) {
    FitsBuilder b(path);
    b.key("CONTENT", std::string("OIFITS2"));
    b.table("OI_TARGET", mirvo::testing::targetLayout());
    b.key("OI_REVN", 2);
    // Row numbers passed to the builder start at 1, and here the row number doubles as the
    // TARGET_ID: 1 is "one", 2 is "two".
    for (int r = 1; r <= 2; ++r) {
        b.ints("TARGET_ID", r, {r});
        b.text("TARGET", r, r == 1 ? "one" : "two");
        for (const char *c : {"RAEP0", "DECEP0", "RA_ERR", "DEC_ERR", "SYSVEL", "PMRA", "PMDEC",
                              "PMRA_ERR", "PMDEC_ERR", "PARALLAX", "PARA_ERR"})
            b.cell(c, r, 0.0);
        b.cell("EQUINOX", r, 2000.0);
        b.text("VELTYP", r, "LSR");
        b.text("VELDEF", r, "OPTICAL");
        b.text("SPECTYP", r, "G2V");
        b.text("CATEGORY", r, "SCI");
    }
    b.table("OI_WAVELENGTH", mirvo::testing::wavelengthLayout());
    b.key("OI_REVN", 2);
    b.key("INSNAME", std::string("WIDE"));
    std::vector<double> waves(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        waves[static_cast<std::size_t>(c)] = 1.5e-6 + 1e-10 * c;
    b.column("EFF_WAVE", waves);
    // The band of each channel equals the 1e-10 spacing of the wavelengths above, so neighbouring
    // channels touch without overlapping.
    b.column("EFF_BAND", std::vector<double>(waves.size(), 1e-10));
    b.table("OI_VIS2", mirvo::testing::vis2Layout(channels));
    b.key("OI_REVN", 2);
    b.key("DATE-OBS", std::string("2021-04-01"));
    b.key("INSNAME", std::string("WIDE"));
    // Columns are gathered as flat vectors in row order: one entry a row for most, two a row for
    // the stations, and `channels` a row for data, error and flag.
    std::vector<int> targets, stations;
    std::vector<double> time, mjd, intTime, u, v, data, error;
    std::vector<char> flag;
    for (int r = 0; r < rows; ++r) {
        targets.push_back(1 + r % 2);
        time.push_back(30.0 * r);
        // MJD and TIME advance together: 30 s is 1/2880 of a day, and 59305 is the day given in
        // DATE-OBS.
        mjd.push_back(59305.0 + r / 2880.0);
        intTime.push_back(30.0);
        u.push_back(10.0 + r);
        v.push_back(-20.0 + 0.5 * r);
        stations.insert(stations.end(), {1, 2});
        for (int c = 0; c < channels; ++c) {
            // Running index of the value over the whole table, channel fastest. Data and error
            // both grow with it, so a row or channel read from the wrong place gives a different
            // number. The flag and null patterns do not line up with rows: with 4000 channels, row
            // 1 starts at k = 4000 and its first flagged value is channel 4 (k = 4004), which is
            // also null, as 4004 is a multiple of 77.
            const long k = static_cast<long>(r) * channels + c;
            data.push_back(k % 11 == 0 ? mirvo::testing::nullValue : 0.5 + 1e-6 * k);
            error.push_back(0.01 + 1e-9 * k);
            flag.push_back(k % 7 == 0);
        }
    }
    b.intColumn("TARGET_ID", targets);
    b.column("TIME", time);
    b.column("MJD", mjd);
    b.column("INT_TIME", intTime);
    b.column("VIS2DATA", data);
    b.column("VIS2ERR", error);
    b.column("UCOORD", u);
    b.column("VCOORD", v);
    b.intColumn("STA_INDEX", stations);
    b.flagColumn("FLAG", flag);
}

// From the files read whole.
SelectionOutcome fromWhole(const std::vector<std::string> &paths, const Selection &selection) {
    std::vector<oi::OiFits> files;
    // The addresses of the elements are kept in `given`, so the vector must not reallocate while
    // it is filled; without this a later push_back would leave earlier pointers dangling.
    files.reserve(paths.size());
    std::vector<const oi::OiFits *> given;
    for (const std::string &path : paths) {
        mirvo::Result<oi::OiFits> file = oi::read(path);
        // The first file that fails to read ends the work, and its message becomes the outcome's
        // error, in the form expectSame compares.
        if (!file) {
            SelectionOutcome refused;
            refused.error.message = file.message();
            return refused;
        }
        files.push_back(std::move(*file));
        given.push_back(&files.back());
    }
    return selectData(given, selection);
}

template <class Point> bool same(const std::vector<Point> &a, const std::vector<Point> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(Point)) != 0) return false;
    return true;
}

void expectSame(const SelectionOutcome &whole, const SelectionOutcome &streamed) {
    EXPECT_EQ(streamed.error.message, whole.error.message);
    // Has to be an ASSERT, since both values are dereferenced below. It leaves only this helper,
    // so the caller goes on with its next case.
    ASSERT_EQ(streamed.selected.has_value(), whole.selected.has_value());
    // When both sides refuse, the equal messages checked above are the whole comparison.
    if (!whole.selected) return;
    const SelectedData &a = *whole.selected, &b = *streamed.selected;
    EXPECT_TRUE(same(a.data.vis2, b.data.vis2));
    EXPECT_TRUE(same(a.data.visAmp, b.data.visAmp));
    EXPECT_TRUE(same(a.data.t3Phi, b.data.t3Phi));
    EXPECT_TRUE(same(a.data.t3Amp, b.data.t3Amp));
    // Checked on the streamed side alone; correlated groups of the whole read are not compared.
    EXPECT_TRUE(b.data.correlated.empty());
    EXPECT_EQ(a.leftOut, b.leftOut);
    EXPECT_EQ(a.instruments, b.instruments);
    EXPECT_EQ(a.times, b.times);
    EXPECT_EQ(a.targetId, b.targetId);
    EXPECT_EQ(a.targetName, b.targetName);
    // Sizes must agree before the loop indexes both lists.
    ASSERT_EQ(a.files.size(), b.files.size());
    for (std::size_t k = 0; k < a.files.size(); ++k) {
        EXPECT_EQ(a.files[k].path, b.files[k].path);
        EXPECT_EQ(a.files[k].points, b.files[k].points);
    }
}

TEST(SelectionFromPaths, TakesThePointsOfTheFilesReadWhole) {
    const mirvo_test::TempDir dir("mirvo-select");
    const std::string plain = dir.file("plain.fits"), two = dir.file("two.fits"),
                      wide = dir.file("wide.fits"), broken = dir.file("broken.fits"),
                      badIndex = dir.file("bad_index.fits");
    mirvo::testing::writeVersion2(plain);
    mirvo::testing::Layout second;
    second.secondInstrument = true;
    mirvo::testing::writeVersion2(two, second);
    // Some 120 rows a block at 4 000 channels: three blocks.
    writeWide(wide, 301, 4000);
    // Each faulty file differs from the default layout in one field, so a refusal can be traced to
    // that field.
    mirvo::testing::Layout noData;
    noData.dropVis2Data = true;
    mirvo::testing::writeVersion2(broken, noData);
    mirvo::testing::Layout index;
    index.badStaIndex = 9;
    mirvo::testing::writeVersion2(badIndex, index);

    // Starts from a default Selection and applies one change, so a case states only what departs
    // from the defaults.
    const auto with = [](auto change) {
        Selection s;
        change(s);
        return s;
    };
    struct Case {
        const char *name;
        std::vector<std::string> paths;
        Selection selection;
        // What the whole read is expected to do; the streamed selection is then held to the whole
        // read's outcome.
        bool refused;
    };
    const Case cases[] = {
        {"one target by name", {plain}, with([](Selection &s) { s.target = "alpha Cen"; }), false},
        {"by TARGET_ID, three observables",
         {plain},
         with([](Selection &s) {
             s.targetId = 1;
             s.use = {true, false, true, true};
         }),
         false},
        {"an instrument of two",
         {two},
         with([](Selection &s) {
             // Spelled "alpha Cen", "alpha cen" and "ALPHA CEN" across the accepted cases, so
             // names have to match whatever their letter case.
             s.target = "alpha cen";
             s.insname = "INS_C";
         }),
         false},
        {"a wavelength range",
         {two},
         with([](Selection &s) {
             s.target = "alpha Cen";
             s.minWavelength = 1.65e-6;
             s.maxWavelength = 2.05e-6;
         }),
         false},
        {"without time stamps",
         {two},
         with([](Selection &s) {
             s.target = "alpha Cen";
             s.times = false;
         }),
         false},
        {"two files by one name",
         {plain, two},
         with([](Selection &s) { s.target = "ALPHA CEN"; }),
         false},
        {"several blocks", {wide}, with([](Selection &s) { s.target = "two"; }), false},
        {"several blocks twice",
         {wide, wide},
         with([](Selection &s) {
             // Picks the even rows, 151 of the 301, in each copy; fromWhole loads the repeated
             // path as two separate objects.
             s.targetId = 1;
             // Channel 0, at 1.5e-6, falls below this bound, so the points taken from a row do not
             // begin at its first channel.
             s.minWavelength = 1.5001e-6;
         }),
         false},
        // Refusals, with the whole read's message.
        {"several targets without a choice", {plain}, Selection{}, true},
        {"no such TARGET_ID", {plain}, with([](Selection &s) { s.targetId = 9; }), true},
        {"no such instrument",
         {plain},
         with([](Selection &s) {
             s.target = "alpha Cen";
             s.insname = "NONE";
         }),
         true},
        {"a range of no channel",
         {plain},
         with([](Selection &s) {
             s.target = "alpha Cen";
             // One metre, far above the wavelengths of any channel in the file.
             s.minWavelength = 1.0;
         }),
         true},
        {"correlated flux as VISAMP",
         {plain},
         with([](Selection &s) {
             s.targetId = 5;
             s.use = {false, true, false, false};
         }),
         true},
        {"no usable point",
         {plain},
         with([](Selection &s) {
             s.targetId = 5;
             s.use = {false, false, false, true};
         }),
         true},
        {"a table without VIS2DATA", {broken}, with([](Selection &s) { s.targetId = 1; }), true},
        {"an unused table's STA_INDEX",
         {badIndex},
         with([](Selection &s) {
             s.targetId = 1;
             // Only the third observable is asked for, yet the file must be refused: reading by
             // blocks may not skip the checks on tables that give no points.
             s.use = {false, false, true, false};
         }),
         true},
        {"a missing file", {dir.file("none.fits")}, Selection{}, true},
    };
    // Kept out of the table of cases and compared with a literal message. The argument's type is
    // spelled out because selectData also accepts a list of files already read.
    EXPECT_EQ(selectData(std::vector<std::string>{}, Selection{}).error.message,
              "no data file to select points from");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SelectionOutcome whole = fromWhole(c.paths, c.selection);
        // Without this a case meant to select points could pass with both sides refusing alike. It
        // also guarantees that whole.selected holds a value where it is dereferenced below.
        ASSERT_EQ(!whole.selected, c.refused) << whole.error.message;
        expectSame(whole, selectData(c.paths, c.selection));
        // Guards against two empty lists of stamps comparing equal. It relies on accepted cases
        // with times on also using V^2; a new one without V^2 would fail here.
        if (!c.refused && c.selection.times) {
            EXPECT_FALSE(whole.selected->times[vis2].empty());
        }
        if (!c.refused && !c.selection.times) {
            // Looking at the whole read is enough, as expectSame has already compared its times
            // with the streamed ones.
            for (const auto &stamps : whole.selected->times)
                EXPECT_TRUE(stamps.empty());
        }
    }
}

} // namespace
