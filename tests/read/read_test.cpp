// The OIFITS reader: files written by the library read back column by
// column; version 2 files and odd layouts built with CFITSIO (tables in any
// HDU order, two instruments, STA_INDEX from 0 with gaps, no OI_ARRAY,
// nulls and flags); every refusal with its one-line message.

#include "read/oifits_read.h"
#include "read/targets.h"
#include "support/read_file.h"
#include "support/read_support.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include "mirvo/writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using mirvo::oifits::Array;
using mirvo::oifits::OiFits;
using mirvo::oifits::Station;
using mirvo::oifits::T3;
using mirvo::oifits::Target;
using mirvo::testing::FitsBuilder;
using mirvo::testing::Layout;
using mirvo::testing::readFault;
using mirvo::testing::readGood;
using mirvo::testing::writeVersion2;
using mirvo_test::setText;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.14159265358979323846;

class TempDir : public mirvo_test::TempDir {
  public:
    TempDir() : mirvo_test::TempDir("mirvo-read") {}
};

void expectSame(double expected, double actual, const std::string &what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << " is " << actual << ", expected null";
    else
        EXPECT_DOUBLE_EQ(expected, actual) << what;
}

// ---------------------------------------------------------------- the library's own files

// Records with values whose written form is known: two frames of three
// baselines, three channels, one closure per frame.
struct LibraryFile : mirvo_test::RecordSet {
    LibraryFile() {
        mirvoAllocateOiArray(&array, 3);
        setText(array.arrayName, "TESTARR");
        setText(array.coordinateFrame, "GEOCENTRIC");
        array.arrayCenterCoordinates[0] = 1942014.1;
        array.arrayCenterCoordinates[1] = -5455311.9;
        array.arrayCenterCoordinates[2] = -2688952.5;
        const char *stations[] = {"S1", "S2", "S3"};
        for (int i = 0; i < 3; ++i) {
            OiArrayElement &e = array.element[i];
            setText(e.telescopeName, std::string("T") + char('1' + i));
            setText(e.stationName, stations[i]);
            e.stationIndex = i + 1;
            e.diameter = 1.8f;
            e.staXYZ[0] = 10.0 * i;
            e.staXYZ[1] = -1.5 * i;
            e.staXYZ[2] = 0.25;
        }
        mirvoAllocateOiTarget(&target, 1);
        OiTargetElement &t = target.element[0];
        t.targetId = 1;
        setText(t.targetName, "HD 1234");
        t.equinox = 2000.0f;
        t.raEp0 = 83.5;
        t.decEp0 = -5.25;
        t.sysVel = 12.5;
        t.parallax = 0.25;
        setText(t.specTyp, "G2V");

        mirvoAllocateWavelength(&wave, 3);
        setText(wave.insName, "INSTR");
        for (int c = 0; c < 3; ++c) {
            wave.wlen[c] = 1500.0f + 100.0f * c;
            wave.bandwidth[c] = 10.0f;
        }
        mirvoAllocateVis(&vis, 2, 3, 3);
        mirvoAllocateVis2(&vis2, 2, 3, 3);
        mirvoAllocateVis3(&vis3, 2, 1, 3);
        setText(vis.dateObs, "2008-03-14T02:17:05");
        setText(vis2.dateObs, "2008-03-14T02:17:05");
        setText(vis3.dateObs, "2008-03-14T02:17:05");
        for (int i = 0; i < 6; ++i) {
            VisTableEntry &e = vis.table[i];
            Vis2TableEntry &f = vis2.table[i];
            e.targetId = f.targetId = 1;
            e.time = f.time = 60.0 * (i / 3);
            e.dateObsMJD = f.dateObsMJD = 54539.0 + (i / 3) / 1440.0;
            e.expTime = f.expTime = 0.5f;
            e.uCoord = f.uCoord = 10.0 + i;
            e.vCoord = f.vCoord = -20.0 - i;
            e.stationIndex[0] = f.stationIndex[0] = 1 + i % 3;
            e.stationIndex[1] = f.stationIndex[1] = 1 + (i + 1) % 3;
            for (int c = 0; c < 3; ++c) {
                e.diffVisPhi[c] = c == 1 ? BlankValue : pi / 2;
                e.diffVisPhiErr[c] = 0.1;
                e.flag[c] = f.flag[c] = c == 2;
                f.vis2[c] = c == 1 ? BlankValue : 0.8 - 0.1 * i;
                f.vis2Error[c] = 0.01 * (c + 1);
            }
        }
        for (int i = 0; i < 2; ++i) {
            Vis3TableEntry &e = vis3.table[i];
            e.targetId = 1;
            e.time = 60.0 * i;
            e.dateObsMJD = 54539.0 + i / 1440.0;
            e.expTime = 0.5f;
            e.u1Coord = 1.0;
            e.v1Coord = 2.0;
            e.u2Coord = 3.0;
            e.v2Coord = 4.0;
            e.stationIndex[0] = 1;
            e.stationIndex[1] = 2;
            e.stationIndex[2] = 3;
            for (int c = 0; c < 3; ++c) {
                e.vis3Phi[c] = -pi / 2;
                e.vis3PhiError[c] = pi / 180;
                e.flag[c] = c == 0;
            }
        }
    }
    void save(const std::string &path, bool withArray = true) {
        char message[1024] = {};
        ASSERT_EQ(RecordSet::save(path, message, withArray), mirvoSUCCESS) << message;
    }
};

TEST(ReadLibraryFile, EveryTableAndColumnReadsBackAsWritten) {
    TempDir dir;
    const std::string path = dir.file("lib.fits");
    LibraryFile lib;
    lib.save(path);
    const OiFits f = readGood(path);

    EXPECT_EQ(f.version, 1);
    EXPECT_EQ(f.dateObs, "2008-03-14T02:17:05");
    ASSERT_EQ(f.hdus.size(), 7u);
    const char *order[] = {"",       "OI_ARRAY", "OI_TARGET", "OI_WAVELENGTH",
                           "OI_VIS", "OI_VIS2",  "OI_T3"};
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_EQ(f.hdus[k].extname, order[k]);

    ASSERT_EQ(f.arrays.size(), 1u);
    const Array &a = f.arrays[0];
    EXPECT_EQ(a.name, "TESTARR");
    EXPECT_EQ(a.frame, "GEOCENTRIC");
    EXPECT_DOUBLE_EQ(a.centre[0], 1942014.1);
    EXPECT_DOUBLE_EQ(a.centre[2], -2688952.5);
    ASSERT_EQ(a.stations.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const Station &s = a.stations[i];
        EXPECT_EQ(s.telescope, std::string("T") + char('1' + i));
        EXPECT_EQ(s.index, i + 1);
        EXPECT_DOUBLE_EQ(s.diameter, 1.8f);
        EXPECT_DOUBLE_EQ(s.xyz[0], 10.0 * i);
        EXPECT_DOUBLE_EQ(s.xyz[1], -1.5 * i);
        EXPECT_DOUBLE_EQ(s.xyz[2], 0.25);
        EXPECT_TRUE(std::isnan(s.fov));
    }
    EXPECT_EQ(a.stations[1].name, "S2");

    ASSERT_EQ(f.targets.size(), 1u);
    const Target &t = f.targets[0];
    EXPECT_EQ(t.id, 1);
    EXPECT_EQ(t.name, "HD 1234");
    EXPECT_DOUBLE_EQ(t.ra, 83.5);
    EXPECT_DOUBLE_EQ(t.dec, -5.25);
    EXPECT_DOUBLE_EQ(t.equinox, 2000.0);
    EXPECT_DOUBLE_EQ(t.sysVel, 12.5);
    EXPECT_DOUBLE_EQ(t.parallax, 0.25);
    EXPECT_EQ(t.velType, "UNKNOWN");
    EXPECT_EQ(t.velDef, "OPTICAL");
    EXPECT_EQ(t.spectralType, "G2V");
    EXPECT_EQ(f.target(1), &f.targets[0]);
    EXPECT_EQ(f.target(2), nullptr);

    ASSERT_EQ(f.wavelengths.size(), 1u);
    EXPECT_EQ(f.wavelengths[0].insname, "INSTR");
    // Nanometres become metres rounded to single precision.
    const std::vector<double> waves = {double(float(1.5e-6)), double(float(1.6e-6)),
                                       double(float(1.7e-6))};
    EXPECT_EQ(f.wavelengths[0].effWave, waves);
    EXPECT_DOUBLE_EQ(f.wavelengths[0].effBand[0], double(float(1e-8)));

    ASSERT_EQ(f.vis2.size(), 1u);
    const mirvo::oifits::Vis2 &v2 = f.vis2[0];
    EXPECT_EQ(v2.insname, "INSTR");
    EXPECT_EQ(v2.arrname, "TESTARR");
    EXPECT_EQ(v2.dateObs, "2008-03-14");
    EXPECT_EQ(v2.array, 0);
    EXPECT_EQ(v2.wavelength, 0);
    EXPECT_EQ(v2.effWave, waves);
    ASSERT_EQ(v2.rows, 6u);
    ASSERT_EQ(v2.channels, 3u);
    for (std::size_t r = 0; r < 6; ++r) {
        EXPECT_EQ(v2.targetId[r], 1);
        EXPECT_DOUBLE_EQ(v2.time[r], 60.0 * (r / 3));
        EXPECT_DOUBLE_EQ(v2.mjd[r], 54539.0 + (r / 3) / 1440.0);
        EXPECT_DOUBLE_EQ(v2.intTime[r], 0.5);
        EXPECT_DOUBLE_EQ(v2.u[r], 10.0 + r);
        EXPECT_DOUBLE_EQ(v2.v[r], -20.0 - r);
        EXPECT_EQ(v2.staIndex[2 * r], int(1 + r % 3));
        EXPECT_EQ(v2.staIndex[2 * r + 1], int(1 + (r + 1) % 3));
        // STA_INDEX n is row n - 1 of the array here.
        EXPECT_EQ(v2.station[2 * r], int(r % 3));
        for (std::size_t c = 0; c < 3; ++c) {
            expectSame(c == 1 ? nan : 0.8 - 0.1 * r, v2.vis2Data[v2.at(r, c)], "VIS2DATA");
            EXPECT_DOUBLE_EQ(v2.vis2Err[v2.at(r, c)], 0.01 * (c + 1));
            EXPECT_EQ(v2.flag[v2.at(r, c)], c == 2 ? 1 : 0);
        }
    }

    ASSERT_EQ(f.vis.size(), 1u);
    const mirvo::oifits::Vis &v = f.vis[0];
    ASSERT_EQ(v.rows, 6u);
    EXPECT_TRUE(v.rVis.empty());
    for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            // The library blanks the amplitudes and writes phases in degrees.
            EXPECT_TRUE(std::isnan(v.visAmp[v.at(r, c)]));
            expectSame(c == 1 ? nan : 90.0, v.visPhi[v.at(r, c)], "VISPHI");
            EXPECT_NEAR(v.visPhiErr[v.at(r, c)], 0.1 * 180 / pi, 1e-12);
        }

    ASSERT_EQ(f.t3.size(), 1u);
    const T3 &c3 = f.t3[0];
    ASSERT_EQ(c3.rows, 2u);
    EXPECT_EQ(c3.stationsPerRow, 3);
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_DOUBLE_EQ(c3.u1[r], 1.0);
        EXPECT_DOUBLE_EQ(c3.v1[r], 2.0);
        EXPECT_DOUBLE_EQ(c3.u2[r], 3.0);
        EXPECT_DOUBLE_EQ(c3.v2[r], 4.0);
        EXPECT_EQ(c3.staIndex[3 * r + 2], 3);
        EXPECT_EQ(c3.station[3 * r + 2], 2);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_DOUBLE_EQ(c3.t3Phi[c3.at(r, c)], -90.0);
            EXPECT_NEAR(c3.t3PhiErr[c3.at(r, c)], 1.0, 1e-12);
            EXPECT_TRUE(std::isnan(c3.t3Amp[c3.at(r, c)]));
            EXPECT_EQ(c3.flag[c3.at(r, c)], c == 0 ? 1 : 0);
        }
    }

    // The same bytes read from memory give the same tables.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const OiFits m = readGood("copy.fits", bytes.data(), bytes.size());
    EXPECT_EQ(m.path, "copy.fits");
    EXPECT_EQ(m.vis2[0].vis2Err, v2.vis2Err);
    EXPECT_EQ(m.t3[0].staIndex, c3.staIndex);
}

TEST(ReadLibraryFile, WithoutAnArrayTheRowsKeepTheirStaIndexUnmapped) {
    TempDir dir;
    const std::string path = dir.file("noarray.fits");
    LibraryFile lib;
    lib.save(path, false);
    const OiFits f = readGood(path);
    EXPECT_TRUE(f.arrays.empty());
    ASSERT_EQ(f.vis2.size(), 1u);
    EXPECT_EQ(f.vis2[0].arrname, "UNKNOWN");
    EXPECT_EQ(f.vis2[0].array, -1);
    EXPECT_EQ(f.vis2[0].staIndex[0], 1);
    EXPECT_EQ(f.vis2[0].station, std::vector<int>(12, -1));
}

// ---------------------------------------------------------------- version 2, odd layouts

TEST(ReadVersion2, TablesInAnyOrderAreJoinedByName) {
    TempDir dir;
    const std::string path = dir.file("v2.fits");
    writeVersion2(path);
    const OiFits f = readGood(path);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(f.hdus.size(), 8u);
    EXPECT_EQ(f.hdus.back().extname, "OI_ARRAY");
    EXPECT_EQ(f.hdus.back().revision, 2);

    ASSERT_EQ(f.wavelengths.size(), 2u);
    ASSERT_EQ(f.vis2.size(), 1u);
    const mirvo::oifits::Vis2 &v2 = f.vis2[0];
    EXPECT_EQ(v2.insname, "INS_B");
    EXPECT_EQ(f.wavelengths[v2.wavelength].insname, "INS_B");
    EXPECT_EQ(v2.channels, 2u);
    EXPECT_DOUBLE_EQ(v2.effWave[1], double(float(1.7e-6)));
    EXPECT_EQ(v2.revision, 2);
    ASSERT_EQ(v2.rows, 2u);
    EXPECT_DOUBLE_EQ(v2.time[1], 0.0);
    EXPECT_DOUBLE_EQ(v2.mjd[1], 59305.125 + 2 / 86400.0);
    expectSame(nan, v2.vis2Data[v2.at(1, 1)], "null VIS2DATA");
    EXPECT_DOUBLE_EQ(v2.vis2Data[v2.at(1, 0)], 1.0);
    EXPECT_EQ(v2.flag, (std::vector<std::uint8_t>{0, 0, 1, 0}));
    // STA_INDEX 0, 3, 7 are rows 1, 2, 3 of OI_ARRAY.
    EXPECT_EQ(v2.staIndex, (std::vector<int>{0, 3, 3, 7}));
    EXPECT_EQ(v2.station, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_EQ(v2.targetId, (std::vector<int>{1, 5}));
    EXPECT_EQ(f.target(5)->name, "beta Cen");
    EXPECT_EQ(f.target(5)->category, "SCI");
    EXPECT_EQ(f.target(5)->velType, "LSR");

    ASSERT_EQ(f.t3.size(), 1u);
    EXPECT_EQ(f.t3[0].channels, 3u);
    EXPECT_EQ(f.t3[0].station, (std::vector<int>{2, 0, 1}));
    expectSame(nan, f.t3[0].t3Phi[2], "null T3PHI");
    EXPECT_DOUBLE_EQ(f.t3[0].t3Amp[0], 0.9);

    ASSERT_EQ(f.vis.size(), 1u);
    const mirvo::oifits::Vis &v = f.vis[0];
    EXPECT_EQ(v.ampType, "correlated flux");
    EXPECT_EQ(v.phiType, "differential");
    EXPECT_EQ(v.rVis, (std::vector<double>{0.5, 0.6, 0.7}));
    expectSame(nan, v.iVis[1], "null IVIS");
    EXPECT_EQ(v.flag, (std::vector<std::uint8_t>{1, 1, 0}));

    const Array &a = f.arrays[0];
    EXPECT_EQ(a.revision, 2);
    EXPECT_EQ(a.find(7), 2);
    EXPECT_EQ(a.find(1), -1);
    EXPECT_DOUBLE_EQ(a.stations[2].xyz[0], 30.0);
    EXPECT_DOUBLE_EQ(a.stations[2].fov, 1.5);
    EXPECT_EQ(a.stations[2].fovType, "FWHM");
    EXPECT_EQ(a.centre, (std::array<double, 3>{0, 0, 0}));
}

TEST(ReadVersion2, ArrayFirstOrAbsentReadsTheSame) {
    TempDir dir;
    Layout first;
    first.arrayLast = false;
    writeVersion2(dir.file("first.fits"), first);
    const OiFits f = readGood(dir.file("first.fits"));
    EXPECT_EQ(f.hdus[1].extname, "OI_ARRAY");
    EXPECT_EQ(f.vis2[0].station, (std::vector<int>{0, 1, 1, 2}));

    Layout none;
    none.withArray = false;
    writeVersion2(dir.file("none.fits"), none);
    const OiFits g = readGood(dir.file("none.fits"));
    EXPECT_TRUE(g.arrays.empty());
    EXPECT_EQ(g.vis2[0].array, -1);
    EXPECT_EQ(g.vis2[0].staIndex, (std::vector<int>{0, 3, 3, 7}));
}

TEST(ReadRefusals, EachFaultIsOneLineNamingFileHduAndPlace) {
    struct Case {
        const char *name;
        std::function<void(Layout &)> change;
        const char *message; // after "<path>: "
    };
    const Case cases[] = {
        {"no wavelength table", [](Layout &l) { l.vis2Insname = "INS_C"; },
         "HDU 2 (OI_VIS2): INSNAME 'INS_C' has no OI_WAVELENGTH table"},
        {"missing column", [](Layout &l) { l.dropVis2Data = true; },
         "HDU 2 (OI_VIS2): no VIS2DATA column"},
        {"channel count", [](Layout &l) { l.vis2DataForm = "3D"; },
         "HDU 2 (OI_VIS2): column VIS2DATA has form 3D, expected 2 per row (2 channels in "
         "OI_WAVELENGTH 'INS_B', HDU 7)"},
        {"text where numbers belong", [](Layout &l) { l.vis2DataForm = "16A"; },
         "HDU 2 (OI_VIS2): column VIS2DATA has form 16A, expected numbers"},
        {"flag not logical", [](Layout &l) { l.flagForm = "2I"; },
         "HDU 2 (OI_VIS2): column FLAG has form 2I, expected logical values (L)"},
        {"station not in array", [](Layout &l) { l.badStaIndex = 4; },
         "HDU 2 (OI_VIS2): row 2: STA_INDEX 4 is not a station of OI_ARRAY 'ARR' (HDU 8)"},
        {"station twice in array", [](Layout &l) { l.duplicateStation = true; },
         "HDU 8 (OI_ARRAY): row 3: STA_INDEX 3 is already station 'B3' (row 2)"},
        {"two wavelength tables of one name", [](Layout &l) { l.secondWavelengthSameName = true; },
         "HDU 7 (OI_WAVELENGTH): a second OI_WAVELENGTH for INSNAME 'INS_A' (the first is HDU "
         "5)"},
        {"target id twice", [](Layout &l) { l.duplicateTarget = true; },
         "HDU 4 (OI_TARGET): row 2: TARGET_ID 1 is already used by target 'alpha Cen' (HDU 4)"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        c.change(layout);
        const std::string path = dir.file("bad.fits");
        writeVersion2(path, layout);
        EXPECT_EQ(readFault(mirvo::oifits::read(path)), path + ": " + c.message);
    }
}

TEST(ReadRefusals, TruncatedAndForeignFiles) {
    TempDir dir;
    const std::string good = dir.file("good.fits");
    writeVersion2(good);
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4 * 2880u);

    // Header cards as no FITS writer makes them: CFITSIO would copy the
    // first into a 70-byte field without room for its end.
    const auto edited = [&](const std::string &card, const std::string &replacement) {
        std::string out = bytes;
        const std::size_t at = out.find(card);
        EXPECT_NE(at, std::string::npos) << card;
        out.replace(at, 80, (replacement + std::string(80, ' ')).substr(0, 80));
        return out;
    };
    const std::string ttype = "TTYPE1  = 'TARGET_ID'";
    // A size keyword whose "=" stands two columns late: the walk along the
    // headers cannot follow the first extension's size any more, but CFITSIO
    // still reads it and goes on to the later headers, so a bad byte in the
    // last header must be refused all the same.
    const std::string lateEquals = [&] {
        std::string out = bytes;
        const std::size_t naxis1 = out.find("NAXIS1  =");
        EXPECT_NE(naxis1, std::string::npos);
        out.replace(naxis1, 80, ("NAXIS1    =" + out.substr(naxis1 + 9, 69)).substr(0, 80));
        const std::size_t last = out.rfind("TTYPE1  = '");
        EXPECT_GT(last, naxis1);
        out[last + 11] = '\xff';
        return out;
    }();

    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"an unquoted value of 70 characters", edited(ttype, "TTYPE1  = " + std::string(70, 'X')),
         "HDU 2: header card 9 (TTYPE1): an unquoted value of 70 characters"},
        // CFITSIO's conversion of such a value as a number overruns its own
        // message buffer: it is never asked to.
        {"a number written as a long word",
         edited("ARRAYX  =", "ARRAYX  = " + std::string(59, 'H')),
         "keyword ARRAYX is not a number"},
        {"a byte outside printable ASCII", edited(ttype, "TTYPE1  = 'TARGET\xff'"),
         "HDU 2: header card 9 (TTYPE1) holds a byte that is not printable ASCII"},
        {"a late header behind a size the walk cannot read", lateEquals,
         "(TTYPE1) holds a byte that is not printable ASCII"},
        {"cut inside the data of a table", bytes.substr(0, 2880 * 3 + 100),
         "the file is truncated"},
        {"cut inside a header", bytes.substr(0, bytes.size() - 2880 - 1000),
         "the file is truncated"},
        {"cut inside the primary header", bytes.substr(0, 1000),
         "the file is truncated: the primary header is incomplete"},
        {"not FITS", std::string(5000, 'x'), "not a FITS file"},
        {"empty", std::string(), "not a FITS file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("cut.fits");
        std::ofstream(path, std::ios::binary) << c.bytes;
        const std::string disk = readFault(mirvo::oifits::read(path));
        EXPECT_EQ(disk.rfind(path + ": ", 0), 0u) << disk;
        EXPECT_NE(disk.find(c.message), std::string::npos) << disk;
        EXPECT_EQ(disk.find('\n'), std::string::npos) << disk;
        const std::string memory =
            readFault(mirvo::oifits::read("mem", c.bytes.data(), c.bytes.size()));
        EXPECT_NE(memory.find(c.message), std::string::npos) << memory;
    }
    // A revision written as a long word counts as no revision: the file
    // still reads, as version 1.
    const std::string revision = edited("OI_REVN =", "OI_REVN = " + std::string(59, 'H'));
    EXPECT_EQ(readFault(mirvo::oifits::read("mem", revision.data(), revision.size())),
              "(no error)");
    EXPECT_EQ(readFault(mirvo::oifits::read(dir.file("missing.fits"))),
              dir.file("missing.fits") + ": cannot open: No such file or directory");
}

} // namespace

// Targets chosen as people name them: three OI_TARGET rows of which two
// name one star (in different case and padding, as merged nights give).
TEST(TargetChoice, ByNameAnyCaseOrByTargetId) {
    OiFits file;
    file.path = "three.fits";
    for (const auto &[id, name] :
         std::vector<std::pair<int, std::string>>{{1, "HD 1"}, {2, "hd 1 "}, {4, "Vega"}}) {
        mirvo::oifits::Target t;
        t.id = id;
        t.name = name;
        file.targets.push_back(t);
    }
    struct Case {
        const char *name;
        std::set<int> present;
        std::optional<std::string> choice;
        std::set<int> ids;
        std::string error;
    };
    const std::set<int> all = {1, 2, 4};
    const Case cases[] = {
        {"a name of two rows", all, "hd 1", {1, 2}, ""},
        {"a name in other case", all, "VEGA", {4}, ""},
        {"a TARGET_ID", all, "4", {4}, ""},
        {"a TARGET_ID takes its name's rows", all, " 2", {1, 2}, ""},
        {"the only target of the rows in play", {1, 2}, std::nullopt, {1, 2}, ""},
        {"a TARGET_ID without an OI_TARGET row", {7}, std::nullopt, {7}, ""},
        {"several targets",
         all,
         std::nullopt,
         {},
         "three.fits: rows of 2 targets, 'HD 1' (TARGET_IDs 1, 2), 'Vega' (TARGET_ID 4); "
         "choose one with --target"},
        {"an unknown name",
         all,
         "Sirius",
         {},
         "three.fits: no target named 'Sirius' (the rows hold 'HD 1' (TARGET_IDs 1, 2), "
         "'Vega' (TARGET_ID 4))"},
        {"an unknown TARGET_ID",
         {4},
         "1",
         {},
         "three.fits: no target named '1' or with that TARGET_ID (the rows hold 'Vega' "
         "(TARGET_ID 4))"},
        {"no rows", {}, std::nullopt, {}, ""},
    };
    for (const Case &c : cases) {
        const mirvo::oifits::TargetChoice got =
            mirvo::oifits::chooseTarget(file, c.present, c.choice, "--target");
        EXPECT_EQ(got.ids, c.ids) << c.name;
        EXPECT_EQ(got.error, c.error) << c.name;
    }
    EXPECT_TRUE(mirvo::oifits::sameTargetName(" alpha CEN", "Alpha Cen  "));
    EXPECT_FALSE(mirvo::oifits::sameTargetName("alpha Cen", "alphaCen"));
}

namespace {

using mirvo::testing::FitsColumn;

// ---------------------------------------------------------------- rows as CFITSIO gives them

// The bulk columns are decoded from the table's bytes by the reader itself;
// every value must be the one CFITSIO's own column reads give, bit for bit:
// nulls and infinities as NaN, zeros and subnormals as +0, damaged logical
// bytes, TNULL integers. The tables are written byte by byte, so that any
// bit pattern can be put in a cell, and the expected values are read back
// from the same file with fits_read_col.

struct RawCase {
    const char *name;
    const char *extname;
    int version;
    long rows;
    int channels;
    // Forms that replace the table's usual ones, and keywords added to it
    // (TSCALn, TNULLn, ...).
    std::vector<std::pair<std::string, std::string>> forms;
    std::vector<std::pair<std::string, double>> keys;
};

std::vector<FitsColumn> rawLayout(const RawCase &c) {
    const std::string n = std::to_string(c.channels);
    std::vector<FitsColumn> columns;
    const std::string kind = c.extname;
    if (kind == "OI_VIS2") columns = mirvo::testing::vis2Layout(c.channels);
    if (kind == "OI_VIS") columns = mirvo::testing::visLayout(c.channels);
    if (kind == "OI_T3") columns = mirvo::testing::t3Layout(c.channels);
    if (kind == "OI_FLUX")
        columns = {{"TARGET_ID", "I", ""},      {"MJD", "D", "day"},        {"INT_TIME", "D", "s"},
                   {"FLUXDATA", n + "D", "Jy"}, {"FLUXERR", n + "D", "Jy"}, {"STA_INDEX", "I", ""},
                   {"FLAG", n + "L", ""}};
    for (FitsColumn &column : columns)
        for (const auto &[name, form] : c.forms)
            if (column.name == name) column.form = form;
    return columns;
}

// Bytes per cell value and values per row of a binary table form such as
// "12D".
std::pair<int, long> cellsOf(const std::string &form) {
    std::size_t digits = 0;
    while (digits < form.size() && std::isdigit(static_cast<unsigned char>(form[digits])))
        ++digits;
    const long repeat = digits == 0 ? 1 : std::stol(form.substr(0, digits));
    const char type = form[digits];
    const int width = type == 'D' || type == 'K'   ? 8
                      : type == 'E' || type == 'J' ? 4
                      : type == 'I'                ? 2
                                                   : 1;
    return {width, repeat};
}

// Writes the case's file: an OI_WAVELENGTH and the table, its rows from a
// seeded generator that mixes ordinary values with every special bit
// pattern of the cell's form.
void writeRawCase(const std::string &path, const RawCase &c) {
    FitsBuilder b(path);
    if (c.version == 2) b.key("CONTENT", std::string("OIFITS2"));
    b.table("OI_WAVELENGTH", mirvo::testing::wavelengthLayout());
    b.key("OI_REVN", c.version);
    b.key("INSNAME", std::string("INS"));
    for (int k = 1; k <= c.channels; ++k) {
        b.cell("EFF_WAVE", k, 1.5e-6 + 1e-8 * k);
        b.cell("EFF_BAND", k, 1e-8);
    }
    const std::vector<FitsColumn> columns = rawLayout(c);
    b.table(c.extname, columns);
    b.key("OI_REVN", c.version);
    b.key("INSNAME", std::string("INS"));
    b.key("DATE-OBS", std::string("2021-04-01"));
    b.close();

    fitsfile *file = nullptr;
    int status = 0;
    ASSERT_EQ(fits_open_diskfile(&file, path.c_str(), READWRITE, &status), 0);
    fits_movnam_hdu(file, BINARY_TBL, const_cast<char *>(c.extname), 0, &status);
    fits_insert_rows(file, 0, c.rows, &status);
    const std::uint64_t doubles[] = {
        0x7ff8000000000000ull, // NaN, as CFITSIO writes a null
        0xfff8000000000123ull, // a negative NaN with a payload
        0x7ff0000000000001ull, // a signalling NaN
        0x7ff0000000000000ull, // +infinity
        0xfff0000000000000ull, // -infinity
        0x8000000000000000ull, // -0
        0x0000000000000000ull, // +0
        0x0000000000000001ull, // the smallest subnormal
        0x800fffffffffffffull, // a negative subnormal
        0x0010000000000000ull, // the smallest normal
        0x7fefffffffffffffull, // the largest
    };
    const std::uint32_t floats[] = {0x7fc00000u, 0xff800000u, 0x80000000u, 0x00000001u,
                                    0x00800000u};
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    long row = 0;
    std::vector<unsigned char> bytes;
    for (row = 1; row <= c.rows; ++row) {
        bytes.clear();
        for (const FitsColumn &column : columns) {
            const auto [width, repeat] = cellsOf(column.form);
            const char type = column.form[column.form.find_first_not_of("0123456789")];
            for (long k = 0; k < repeat; ++k) {
                std::uint64_t value = next();
                if (type == 'D') {
                    if (value % 4 == 0)
                        value = doubles[(value >> 8) % std::size(doubles)];
                    else {
                        const double x = static_cast<double>(value % 2000001) / 1000.0 - 1000.0;
                        std::memcpy(&value, &x, sizeof x);
                    }
                } else if (type == 'E') {
                    if (value % 4 == 0)
                        value = floats[(value >> 8) % std::size(floats)];
                    else {
                        const float x = static_cast<float>(value % 20001) / 100.0f - 100.0f;
                        std::uint32_t bits;
                        std::memcpy(&bits, &x, sizeof bits);
                        value = bits;
                    }
                } else if (type == 'L') {
                    // Every byte value, 'T' and 'F' among the damaged ones.
                    value = static_cast<std::uint64_t>((row * repeat + k) % 256);
                    if (value % 3 == 0) value = 'T';
                    if (value % 3 == 1) value = 'F';
                } else if (type == 'I' || type == 'J' || type == 'K') {
                    // Small values, so that the TNULLs of the cases turn up,
                    // and the extremes of the form.
                    const long long small = static_cast<long long>(value % 21) - 10;
                    const long long extreme = type == 'I' ? (value & 1 ? SHRT_MIN : SHRT_MAX)
                                              : type == 'J'
                                                  ? (value & 1 ? INT_MIN : INT_MAX)
                                                  : (value & 1 ? -2000000000 : 2000000000);
                    value = static_cast<std::uint64_t>(value % 8 == 0 ? extreme : small);
                }
                for (int byte = width - 1; byte >= 0; --byte)
                    bytes.push_back(static_cast<unsigned char>(value >> (8 * byte)));
            }
        }
        fits_write_tblbytes(file, row, 1, static_cast<LONGLONG>(bytes.size()), bytes.data(),
                            &status);
    }
    for (const auto &[key, value] : c.keys) {
        // Whole numbers as integers: CFITSIO takes no TNULL written as 7.0.
        double real = value;
        LONGLONG whole = static_cast<LONGLONG>(value);
        if (static_cast<double>(whole) == value)
            fits_update_key(file, TLONGLONG, key.c_str(), &whole, nullptr, &status);
        else
            fits_update_key(file, TDOUBLE, key.c_str(), &real, nullptr, &status);
    }
    fits_close_file(file, &status);
    ASSERT_EQ(status, 0) << c.name << ": writing the rows";
}

// Each column's values as CFITSIO's column reads give them, by name.
struct Expected {
    std::map<std::string, std::vector<double>> doubles;
    std::map<std::string, std::vector<int>> ints;
    std::map<std::string, std::vector<std::uint8_t>> flags;
};

Expected readWithCfitsio(const std::string &path, const RawCase &c) {
    Expected out;
    fitsfile *file = nullptr;
    int status = 0;
    fits_open_diskfile(&file, path.c_str(), READONLY, &status);
    fits_movnam_hdu(file, BINARY_TBL, const_cast<char *>(c.extname), 0, &status);
    const std::vector<FitsColumn> columns = rawLayout(c);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const std::string &name = columns[k].name;
        const long count = cellsOf(columns[k].form).second * c.rows;
        const int number = static_cast<int>(k) + 1;
        int anyNull = 0;
        if (name == "TARGET_ID" || name == "STA_INDEX") {
            std::vector<int> &values = out.ints[name];
            values.assign(static_cast<std::size_t>(count), 0);
            int null = INT_MIN;
            fits_read_col(file, TINT, number, 1, 1, count, &null, values.data(), &anyNull, &status);
        } else if (name == "FLAG") {
            std::vector<std::uint8_t> &values = out.flags[name];
            values.assign(static_cast<std::size_t>(count), 0);
            char null = 0;
            fits_read_col(file, TLOGICAL, number, 1, 1, count, &null, values.data(), &anyNull,
                          &status);
            for (std::uint8_t &x : values)
                x = x != 0;
        } else {
            std::vector<double> &values = out.doubles[name];
            values.assign(static_cast<std::size_t>(count), 0.0);
            double null = nan;
            fits_read_col(file, TDOUBLE, number, 1, 1, count, &null, values.data(), &anyNull,
                          &status);
        }
    }
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0) << c.name << ": reading with CFITSIO";
    return out;
}

// The columns of each kind of table, by name.
template <class T> struct Members {
    std::vector<std::pair<const char *, std::vector<double> T::*>> doubles;
    std::vector<std::pair<const char *, std::vector<int> T::*>> ints;
};
template <class T> Members<T> membersOf();
template <> Members<mirvo::oifits::Vis2> membersOf() {
    using V = mirvo::oifits::Vis2;
    return {{{"TIME", &V::time},
             {"MJD", &V::mjd},
             {"INT_TIME", &V::intTime},
             {"VIS2DATA", &V::vis2Data},
             {"VIS2ERR", &V::vis2Err},
             {"UCOORD", &V::u},
             {"VCOORD", &V::v}},
            {{"TARGET_ID", &V::targetId}, {"STA_INDEX", &V::staIndex}}};
}
template <> Members<mirvo::oifits::Vis> membersOf() {
    using V = mirvo::oifits::Vis;
    return {{{"TIME", &V::time},
             {"MJD", &V::mjd},
             {"INT_TIME", &V::intTime},
             {"VISAMP", &V::visAmp},
             {"VISAMPERR", &V::visAmpErr},
             {"VISPHI", &V::visPhi},
             {"VISPHIERR", &V::visPhiErr},
             {"RVIS", &V::rVis},
             {"RVISERR", &V::rVisErr},
             {"IVIS", &V::iVis},
             {"IVISERR", &V::iVisErr},
             {"UCOORD", &V::u},
             {"VCOORD", &V::v}},
            {{"TARGET_ID", &V::targetId}, {"STA_INDEX", &V::staIndex}}};
}
template <> Members<T3> membersOf() {
    return {{{"TIME", &T3::time},
             {"MJD", &T3::mjd},
             {"INT_TIME", &T3::intTime},
             {"T3AMP", &T3::t3Amp},
             {"T3AMPERR", &T3::t3AmpErr},
             {"T3PHI", &T3::t3Phi},
             {"T3PHIERR", &T3::t3PhiErr},
             {"U1COORD", &T3::u1},
             {"V1COORD", &T3::v1},
             {"U2COORD", &T3::u2},
             {"V2COORD", &T3::v2}},
            {{"TARGET_ID", &T3::targetId}, {"STA_INDEX", &T3::staIndex}}};
}
template <> Members<mirvo::oifits::Flux> membersOf() {
    using F = mirvo::oifits::Flux;
    return {{{"MJD", &F::mjd},
             {"INT_TIME", &F::intTime},
             {"FLUXDATA", &F::fluxData},
             {"FLUXERR", &F::fluxErr}},
            {{"TARGET_ID", &F::targetId}, {"STA_INDEX", &F::staIndex}}};
}

template <class V> void expectBits(const V &expected, const V &actual, const std::string &what) {
    ASSERT_EQ(expected.size(), actual.size()) << what;
    for (std::size_t k = 0; k < expected.size(); ++k)
        if (std::memcmp(&expected[k], &actual[k], sizeof expected[k]) != 0) {
            ADD_FAILURE() << what << ": value " << k << " is " << +actual[k] << ", CFITSIO reads "
                          << +expected[k];
            return;
        }
}

template <class T>
void expectTable(const Expected &expected, const T &table, const std::string &what) {
    const Members<T> members = membersOf<T>();
    for (const auto &[name, member] : members.doubles)
        expectBits(expected.doubles.at(name), table.*member, what + ", " + name);
    for (const auto &[name, member] : members.ints)
        expectBits(expected.ints.at(name), table.*member, what + ", " + name);
    expectBits(expected.flags.at("FLAG"), table.flag, what + ", FLAG");
}

// Appends a block's rows to `all`, which starts as the block's keywords.
template <class T> void append(T &all, const T &block) {
    const Members<T> members = membersOf<T>();
    for (const auto &[name, member] : members.doubles)
        (all.*member).insert((all.*member).end(), (block.*member).begin(), (block.*member).end());
    for (const auto &[name, member] : members.ints)
        (all.*member).insert((all.*member).end(), (block.*member).begin(), (block.*member).end());
    all.flag.insert(all.flag.end(), block.flag.begin(), block.flag.end());
}

template <class T>
void expectEveryWay(const std::string &path, const RawCase &c, const Expected &expected,
                    std::vector<T> OiFits::*tables,
                    std::function<void(const T &)> mirvo::oifits::Blocks::*visit) {
    const OiFits whole = readGood(path);
    ASSERT_EQ((whole.*tables).size(), 1u) << c.name;
    expectTable(expected, (whole.*tables)[0], std::string(c.name) + ", read");

    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    const OiFits memory = readGood(path, bytes.data(), bytes.size());
    expectTable(expected, (memory.*tables)[0], std::string(c.name) + ", from memory");

    if (visit == nullptr) return;
    // Blocks of 7 rows: a block boundary inside every run of rows.
    T all;
    mirvo::oifits::Blocks blocks;
    blocks.rows = 7;
    std::size_t next = 0;
    blocks.*visit = [&](const T &block) {
        EXPECT_EQ(block.firstRow, next) << c.name;
        next += block.rows;
        append(all, block);
    };
    const auto streamed = mirvo::oifits::stream(path, blocks);
    ASSERT_TRUE(streamed) << streamed.message();
    EXPECT_EQ(next, static_cast<std::size_t>(c.rows)) << c.name;
    expectTable(expected, all, std::string(c.name) + ", streamed");
}

TEST(ReadRows, EveryCellAsCfitsioReadsIt) {
    const RawCase cases[] = {
        {"VIS2, version 1", "OI_VIS2", 1, 30, 4, {}, {}},
        {"VIS2 of one row and one channel", "OI_VIS2", 2, 1, 1, {}, {}},
        {"VIS, version 2", "OI_VIS", 2, 40, 5, {}, {}},
        {"T3, version 1", "OI_T3", 1, 25, 3, {}, {}},
        {"FLUX", "OI_FLUX", 2, 12, 6, {}, {}},
        // About 17 MB of rows: many blocks of rows, read by two threads.
        {"VIS2 of many rows", "OI_VIS2", 2, 2000, 512, {}, {}},
        {"TNULL integers",
         "OI_VIS2",
         2,
         30,
         3,
         {{"TARGET_ID", "J"}},
         {{"TNULL1", 7.0}, {"TNULL9", -3.0}}},
        // Columns that CFITSIO reads: floats, scaled doubles, 64-bit
        // integers, a TNULL wider than its column, alongside decoded ones.
        {"columns read by CFITSIO",
         "OI_T3",
         2,
         20,
         3,
         {{"TARGET_ID", "K"}, {"T3AMPERR", "3E"}, {"MJD", "E"}},
         {{"TSCAL5", 2.0},
          {"TZERO6", 1.0},
          {"TSCAL7", 1.0},
          {"TZERO7", 0.0},
          {"TNULL13", 70000.0}}},
    };
    TempDir dir;
    for (const RawCase &c : cases) {
        const std::string path = dir.file("rows.fits");
        writeRawCase(path, c);
        const Expected expected = readWithCfitsio(path, c);
        const std::string kind = c.extname;
        if (kind == "OI_VIS2")
            expectEveryWay(path, c, expected, &OiFits::vis2, &mirvo::oifits::Blocks::vis2);
        if (kind == "OI_VIS")
            expectEveryWay(path, c, expected, &OiFits::vis, &mirvo::oifits::Blocks::vis);
        if (kind == "OI_T3")
            expectEveryWay(path, c, expected, &OiFits::t3, &mirvo::oifits::Blocks::t3);
        if (kind == "OI_FLUX")
            expectEveryWay<mirvo::oifits::Flux>(path, c, expected, &OiFits::flux, nullptr);
    }
}

} // namespace
