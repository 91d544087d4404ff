// Readers and builders of the mirvo program, without the library.
#include "app/adf.h"
#include "app/angles.h"
#include "app/geometry.h"
#include "app/observation.h"
#include "app/output.h"
#include "app/simulate.h"
#include "app/sky.h"
#include "app/uvtable.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace mirvo::app;

namespace {

// Checks the program's own steps from text to table: angles, UV tables, station lists, geometry,
// sky positions, observation files, simulation and staged output. Most tests run a table of cases
// through a parser and compare either the value or a part of the one-line refusal. The simulation
// tests feed parsed observations and stations to simulate with a small model routine written here
// in place of the library's. Some of those routines share global lists of points, which must be
// filled or cleared before a run and not while threads read them.
bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Angles
// ---------------------------------------------------------------------------

struct AngleCase {
    const char *text;
    bool rightAscension;
    // Both kinds of angle are compared in degrees; a right ascension given in hours counts 15
    // degrees to the hour, so 12:30 is 187.5.
    double degrees;    // expected value when `error` is null
    const char *error; // part of the expected message
};

TEST(CliAngles, ParsesSexagesimalAndDegreesAndRefusesBadText) {
    // The bounds differ by kind. A right ascension stops short of a full turn, so 24:00:00 and 360
    // are refused, while a declination of exactly 90:00:00 passes. In \"-00:30:00\" the sign has
    // to survive a zero degree field to give -0.5.
    const AngleCase cases[] = {
        // 5h14m32.27s = 18872.27 s of time = 78.6344583 deg
        {"05:14:32.27", true, 78.63445833333, nullptr},
        {"5 14 32.27", true, 78.63445833333, nullptr},
        {"12:30", true, 187.5, nullptr},
        {"83.5", true, 83.5, nullptr},
        {"0:0:0", true, 0.0, nullptr},
        // 8d12m05.9s = 8.201638889 deg
        {"-08:12:05.9", false, -8.201638888889, nullptr},
        {"-00:30:00", false, -0.5, nullptr},
        {"+45:00:00", false, 45.0, nullptr},
        {"-12.25", false, -12.25, nullptr},
        {"90:00:00", false, 90.0, nullptr},
        {"12:61:00", true, 0, "minutes must be below 60"},
        {"12:30:60", true, 0, "seconds must be below 60"},
        {"24:00:00", true, 0, "below 24 hours"},
        {"-05:00:00", true, 0, "no sign"},
        {"360", true, 0, "outside 0 to 360"},
        {"91:00:00", false, 0, "within +-90"},
        {"-90.5", false, 0, "within +-90"},
        {"12:3a:00", true, 0, "is not a whole number"},
        {"12.5:30:00", false, 0, "is not a whole number"},
        {"1:2:3:4", false, 0, "more than three fields"},
        {"", true, 0, "empty angle"},
        {"1e3", true, 0, "not a number"},
        {"- 10 20", false, 0, "sign without a number"},
        {"10:20:3.4.5", false, 0, "is not a number"},
        // Forms with unit marks, and the signs that catalogues print.
        // 13h25m11.58s = 48311.58 s of time = 201.29825 deg.
        {"13h25m11.58s", true, 201.29825, nullptr},
        {"13h 25m 11.58s", true, 201.29825, nullptr},
        {"13h25m11.58", true, 201.29825, nullptr},
        {"13\u02b025\u1d5011.58\u02e2", true, 201.29825, nullptr},
        {"13.5h", true, 202.5, nullptr},
        {"201.298deg", true, 201.298, nullptr},
        {"201.298 deg", true, 201.298, nullptr},
        {"201.298\u00b0", true, 201.298, nullptr},
        // 35d12m30s = 35.208333... deg
        {"-35d12m30s", false, -35.208333333333, nullptr},
        {"-35d12'30\"", false, -35.208333333333, nullptr},
        {"\u221235\u00b012\u203230\u2033", false, -35.208333333333, nullptr},
        {"\u221235:12:30", false, -35.208333333333, nullptr},
        {"+35d12m", false, 35.2, nullptr},
        {"-35.208deg", false, -35.208, nullptr},
        {"\u221212.25", false, -12.25, nullptr},
        {"13h25m11.58s", false, 0, "hours ('h') belong to a right ascension"},
        {"13:25m", true, 0, "':' mixed with unit marks"},
        {"13m25h", true, 0, "unit mark 'm' out of place"},
        {"12 30m", true, 0, "field '12' has no unit mark"},
        {"201.3d 12m", true, 0, "degrees cannot be followed by minutes of time"},
        {"400deg", true, 0, "outside 0 to 360 degrees"},
        {"-35d75m", false, 0, "minutes must be below 60"},
        {"\u221213:00:00", true, 0, "no sign allowed"},
    };
    for (const AngleCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The flag picks the parser, since the same text means different things: 12:30 is hours in
        // one and degrees in the other.
        const Result<double> r =
            c.rightAscension ? parseRightAscension(c.text) : parseDeclination(c.text);
        // A null error marks a case that must parse; its degrees are compared only then.
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(contains(r.message(), c.error)) << r.message();
            // Every refusal lists the forms that are understood.
            EXPECT_TRUE(contains(r.message(), c.rightAscension ? "\"13h25m11.58s\", \"201.298deg\""
                                                               : "\"-35d12m30s\""))
                << r.message();
        } else {
            ASSERT_TRUE(r.ok()) << r.message();
            EXPECT_NEAR(*r, c.degrees, 1e-9);
        }
    }
}

// ---------------------------------------------------------------------------
// UV tables
// ---------------------------------------------------------------------------

TEST(CliUvTable, ReadsTextRowsWithCommentsAndBlankLines) {
    const std::string text = "# u v w date time s1 s2 re im error\n"
                             "\n"
                             "10 20 0 60000 3600 1 2  1 0 0.5   # first\n"
                             "  -10.5\t+20 0 60000 3600 1 3 0.25 -0.5 1\r\n";
    const Result<UvTable> t = parseTextUvTable(text, "t.txt");
    ASSERT_TRUE(t.ok()) << t.message();
    // Seven leading values and three for each channel (real part, imaginary part, error): 7 + 3 *
    // 1 = 10.
    EXPECT_EQ(t->rowLength, 10);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->channelCount(), 1);
    EXPECT_EQ(t->row(1)[0], -10.5f);
    EXPECT_EQ(t->row(1)[8], -0.5f);
    EXPECT_EQ(rowLocation(*t, 1, "t.txt"), "t.txt:4");
}

// The row-length rule as each side applies it: the conversion reads any row
// of at least 10 values, surplus values after the last whole channel
// ignored; the tables the program and the Python package accept hold a
// whole number of channels.
TEST(CliUvTable, RowLengthRuleOfTheConversionAndOfTheProgram) {
    struct Case {
        long long length;
        bool conversionTakes;
        int channelsRead;
        bool whole;
    };
    // A whole length is 7 + 3n with n at least 1. So 37 holds 10 channels exactly, and 38 still
    // gives 10 with one value over. The two lengths above 3e9 do not fit an int, so they test the
    // rule on long long.
    const Case cases[] = {
        {-3, false, 0, false}, {0, false, 0, false},          {7, false, 0, false},
        {9, false, 0, false},  {10, true, 1, true},           {11, true, 1, false},
        {12, true, 1, false},  {13, true, 2, true},           {37, true, 10, true},
        {38, true, 10, false}, {3000000007LL, true, 0, true}, {3000000008LL, true, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(c.length >= mirvo::minimumRowLength, c.conversionTakes);
        EXPECT_EQ(isWholeRowLength(c.length), c.whole);
        // The cast to int below would not hold the lengths of 3e9, so their channel counts are not
        // compared and stand as 0 in the table.
        if (c.conversionTakes && c.length <= 1000) {
            const int length = static_cast<int>(c.length);
            EXPECT_EQ(uvChannelCount(length), c.channelsRead);
            // Going from length to channels and back returns the same length only when no value is
            // left over: 11 gives 1 channel, which gives 10.
            EXPECT_EQ(uvRowLength(c.channelsRead) == length, c.whole);
        }
    }
}

// A named case for the text parser. The error is a part of the message and starts with the file
// and line where the parser must place the fault.
struct TableErrorCase {
    const char *name;
    std::string text;
    const char *error;
};

TEST(CliUvTable, ReportsTheLineOfAMalformedTextRow) {
    const std::string row = "10 20 0 60000 3600 1 2 1 0 1\n";
    // Each text has one fault. The value 1e39 is a fine double but beyond the largest float, about
    // 3.4e38, and so is refused like a NaN. A comma is no separator and stays part of the token
    // '10,'.
    const TableErrorCase cases[] = {
        {"bad token", row + "10 20 0 60000 3600 1 2 1 x 1\n", "t.txt:2: value 'x' is not a number"},
        {"short row", row + "10 20 0 60000 3600 1 2 1 0\n",
         "t.txt:2: row has 9 values, the first row (line 1) has 10"},
        {"no channel", "1 2 3 4 5 6 7\n", "t.txt:1: a row needs at least 10 values"},
        {"partial channel", "1 2 3 4 5 6 7 8 9 10 11\n", "t.txt:1: a row holds 7 values"},
        {"empty", "# nothing\n\n", "t.txt: no rows"},
        {"overflow", row + "1e39 20 0 60000 3600 1 2 1 0 1\n",
         "t.txt:2: value '1e39' is not a finite single-precision number"},
        {"nan", "nan 20 0 60000 3600 1 2 1 0 1\n", "t.txt:1: value 'nan' is not a finite"},
        {"comma", "10, 20 0 60000 3600 1 2 1 0 1\n", "t.txt:1: value '10,' is not a number"},
    };
    for (const TableErrorCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Result<UvTable> t = parseTextUvTable(c.text, "t.txt");
        ASSERT_FALSE(t.ok());
        EXPECT_TRUE(contains(t.message(), c.error)) << t.message();
        EXPECT_EQ(t.message().find('\n'), std::string::npos);
    }
}

// Gives the bytes of float32 values, lowest byte first, whatever the byte order of the machine.
// The shifts work on the number and not on its place in memory: 1.0f has the bits 0x3f800000 and
// becomes 00 00 80 3f.
std::string littleEndian(const std::vector<float> &values) {
    std::string bytes;
    for (float v : values) {
        std::uint32_t bits;
        // Copies the bit pattern; reading the float through a pointer to an integer would break
        // the aliasing rules of C++.
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
    }
    return bytes;
}

TEST(CliUvTable, ReadsLittleEndianFloatRows) {
    const std::vector<float> values = {1, 2, 0, 60000, 10, 1, 2, 0.5f, -0.25f, 1,
                                       3, 4, 0, 60000, 10, 2, 3, 1,    0,      2};
    // 20 values of 4 bytes are 80 bytes, which make two rows of 10.
    const Result<UvTable> t = parseBinaryUvTable(littleEndian(values), 10, "t.bin");
    ASSERT_TRUE(t.ok()) << t.message();
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(std::vector<float>(t->values.begin(), t->values.end()), values);
    // Binary rows have no text line, so a place is named by the row number counted from 1.
    EXPECT_EQ(rowLocation(*t, 1, "t.bin"), "t.bin: row 2");

    // The row length is judged on its own as well as against the bytes: 13 is a usable length, but
    // its rows of 52 bytes do not divide 80, while 11 and 9 are refused as lengths.
    struct Case {
        std::string bytes;
        int rowLength;
        const char *error;
    } cases[] = {
        {littleEndian(values), 13, "80 bytes is not a whole number of rows of 13"},
        {littleEndian(values), 11, "row length 11 is not usable"},
        {littleEndian(values), 9, "row length 9 is not usable"},
        {"", 10, "no rows"},
    };
    for (const Case &c : cases) {
        const Result<UvTable> bad = parseBinaryUvTable(c.bytes, c.rowLength, "t.bin");
        ASSERT_FALSE(bad.ok());
        EXPECT_TRUE(contains(bad.message(), c.error)) << bad.message();
    }
}

// The file reader holds the table once, read straight into its values; it
// refuses what the byte parser refuses, and a file it cannot read as
// readWholeFile does, with the same lines.
// A table's values grow a value at a time, are copied and shrink, across
// the size from which their memory is taken in whole large pages: every
// block goes back the way it came (the sanitizers tell a mismatch) and the
// values stay where they were.
TEST(CliUvTable, ValuesKeepTheirPlacesAcrossTheLargeTableSize) {
    // The size limit is in bytes and the counts below are in values, hence the division. They sit
    // one below, on and one above the limit, then well past it.
    const std::size_t threshold = largeTableBytes / sizeof(float);
    for (const std::size_t count : {threshold - 1, threshold, threshold + 1, 3 * threshold + 7}) {
        SCOPED_TRACE(count);
        UvValues values;
        // The remainders stay below 65521, which a float holds exactly, so the comparison by == is
        // sound. The odd period also makes values show up as wrong when a block is moved by a
        // power of two.
        for (std::size_t k = 0; k < count; ++k)
            values.push_back(static_cast<float>(k % 65521));
        UvValues copy = values;
        // Halving the copy and giving back the spare memory may move it to a smaller block. From
        // just above the limit, half the values lie below it, so the copy crosses the limit
        // downwards while the original grows.
        copy.resize(count / 2);
        copy.shrink_to_fit();
        values.resize(count + threshold);
        // One flag gathers the result of the whole loop, which spares an expectation for each of
        // very many values. The copy is compared only as far as it still reaches.
        bool kept = copy.size() == count / 2;
        for (std::size_t k = 0; k < count; ++k)
            kept = kept && values[k] == static_cast<float>(k % 65521) &&
                   (k >= copy.size() || copy[k] == values[k]);
        EXPECT_TRUE(kept);
    }
}

TEST(CliUvTable, ReadsFloatRowsFromAFileWithTheParsersRefusals) {
    const mirvo_test::TempDir dir("mirvo-uvtable");
    const std::vector<float> values = {1, 2, 0, 60000, 10, 1, 2, 0.5f, -0.25f, 1,
                                       3, 4, 0, 60000, 10, 2, 3, 1,    0,      2};
    // Writes the bytes and returns the path. The stream is a temporary that closes at the end of
    // its statement, so the file is complete before a reader opens it.
    const auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    const std::string rows = write("rows.bin", littleEndian(values));
    const Result<UvTable> t = readBinaryUvTable(rows, 10);
    ASSERT_TRUE(t.ok()) << t.message();
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(std::vector<float>(t->values.begin(), t->values.end()), values);
    // Line numbers exist for text tables only; a binary table leaves them empty.
    EXPECT_TRUE(t->rowLines.empty());

    // A table large enough to be read in parts at once: every value lands
    // where it was, across the parts' boundaries.
    {
        // 8388610 values are 33554440 bytes, 8 more than 32 MiB, so the table ends just past a
        // round size. The values repeat after 1000003, below 2 to the 24th, and are therefore
        // exact as floats.
        std::vector<float> many(10 * 838861);
        for (std::size_t k = 0; k < many.size(); ++k)
            many[k] = static_cast<float>(k % 1000003);
        const std::string large = write("large.bin", littleEndian(many));
        const Result<UvTable> read = readBinaryUvTable(large, 10);
        ASSERT_TRUE(read.ok()) << read.message();
        EXPECT_EQ(read->rowCount(), 838861);
        EXPECT_TRUE(std::equal(many.begin(), many.end(), read->values.begin(), read->values.end()));
    }

    // More values than the library's int indexes, in a sparse file: refused
    // before anything is allocated.
    const std::string huge = dir.file("huge.bin");
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data. 40 * 214748365 is 8589934600 bytes or 2147483650
        // values, 3 more than an int counts, in a whole number of rows. The off_t keeps the
        // product from overflowing an int.
        ASSERT_EQ(::ftruncate(fd, off_t{40} * 214748365), 0);
        ::close(fd);
    }
    // The content is kept beside the path so that the byte parser can be asked about the same
    // bytes; its message must equal the file reader's when given the path as its name.
    struct Case {
        std::string path;
        int rowLength;
        std::string bytes; // the file's content, for the parser's line
        const char *error;
    } sized[] = {
        {write("empty.bin", ""), 10, "", "no rows (the file is empty)"},
        {write("odd.bin", littleEndian(values) + "abcd"), 10, littleEndian(values) + "abcd",
         "84 bytes is not a whole number of rows of 10 float32 values (40 bytes per row)"},
        {rows, 13, littleEndian(values), "80 bytes is not a whole number of rows of 13"},
        {rows, 11, littleEndian(values), "row length 11 is not usable"},
    };
    for (const Case &c : sized) {
        SCOPED_TRACE(c.path);
        const Result<UvTable> bad = readBinaryUvTable(c.path, c.rowLength);
        ASSERT_FALSE(bad.ok());
        EXPECT_TRUE(contains(bad.message(), c.error)) << bad.message();
        EXPECT_EQ(bad.message(), parseBinaryUvTable(c.bytes, c.rowLength, c.path).message());
    }
    // Compared with a fixed message and not with the byte parser, which would need the 8 GB in
    // memory.
    const Result<UvTable> tooLarge = readBinaryUvTable(huge, 10);
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.message(), huge + ": table too large (more than 2147483647 values)");

    struct Unreadable {
        std::string path;
        const char *error;
    } unreadable[] = {
        {dir.file("absent.bin"), "cannot open: No such file or directory"},
        {dir.path().string(), "cannot read: it is a directory"},
    };
    for (const Unreadable &c : unreadable) {
        const Result<UvTable> bad = readBinaryUvTable(c.path, 10);
        ASSERT_FALSE(bad.ok());
        EXPECT_EQ(bad.message(), c.path + ": " + c.error);
        // Both readers must describe an unreadable path in the same words, so a user sees one
        // message whichever kind of table was asked for.
        EXPECT_EQ(bad.message(), readWholeFile(c.path).message());
    }
}

// Parsing and checking are separate steps: each of these rows parses, and only checkUvTable judges
// its station numbers. A station must be a whole number from 1 up, differ from its partner and be
// no higher than the station count.
TEST(CliUvTable, ChecksStationNumbersAndFiniteValues) {
    struct Case {
        const char *row;
        // With 0 here no upper bound applies, so stations 1 and 2 pass although the count is
        // lower.
        int stations;
        const char *error; // null: accepted
    } cases[] = {
        {"1 2 0 60000 10 1 2 1 0 1", 4, nullptr},
        {"1 2 0 60000 10 1 2 1 0 1", 0, nullptr},
        {"1 2 0 60000 10 1 2.5 1 0 1", 4, "t:1: station 2 2.5 is not a station number"},
        {"1 2 0 60000 10 0 2 1 0 1", 4, "t:1: station 1 0 is not a station number"},
        {"1 2 0 60000 10 1 5 1 0 1", 4, "station 2 5 is not in the Array Description File (4"},
        {"1 2 0 60000 10 3 3 1 0 1", 4, "both stations are 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        const Result<UvTable> t = parseTextUvTable(c.row, "t");
        ASSERT_TRUE(t.ok());
        const Status s = checkUvTable(*t, c.stations, "t");
        if (!c.error) {
            EXPECT_TRUE(s.ok()) << s.message();
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_TRUE(contains(s.message(), c.error)) << s.message();
        }
    }
    // Binary rows may hold what text cannot: a NaN error.
    std::vector<float> values = {1, 2, 0, 60000, 10, 1, 2, 1, 0, std::nanf("")};
    // The text parser refuses a NaN, so bytes are the way to bring one as far as the check. The
    // byte parser looks at sizes and lets the value through.
    const Result<UvTable> t = parseBinaryUvTable(littleEndian(values), 10, "t.bin");
    ASSERT_TRUE(t.ok());
    const Status s = checkUvTable(*t, 4, "t.bin");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "t.bin: row 1: error of channel 1 is not a finite number");
}

TEST(CliUvTable, DescribesGroupsStationsAndBaselines) {
    // Two time groups: three rows at 10 s, then two rows at 20 s on the
    // same day; the baseline 2-1 equals 1-2.
    const std::string text = "0 0 0 60000 10 1 2 1 0 1\n"
                             "0 0 0 60000 10 1 3 1 0 1\n"
                             "0 0 0 60000 10 2 3 1 0 1\n"
                             "0 0 0 60000 20 2 1 1 0 1\n"
                             "0 0 0 60000 20 1 4 1 0 1\n";
    const Result<UvTable> t = parseTextUvTable(text, "t");
    ASSERT_TRUE(t.ok());
    // Rows that follow each other with the same day and time form a group. The baselines are 1-2,
    // 1-3, 2-3 and 1-4, since 2-1 counts as 1-2, which makes 4 from 5 rows.
    const UvTableShape shape = describeUvTable(*t);
    EXPECT_EQ(shape.rows, 5);
    EXPECT_EQ(shape.timeGroups, 2);
    EXPECT_EQ(shape.largestGroup, 3);
    EXPECT_EQ(shape.stations, 4);
    EXPECT_EQ(shape.baselines, 4);
    const auto groups = timeGroups(*t);
    ASSERT_EQ(groups.size(), 2u);
    // A group is its first and last row, both counted from 0 and both included: the second group
    // is rows 3 to 4.
    EXPECT_EQ(groups[1], std::make_pair(3, 4));
}

// ---------------------------------------------------------------------------
// Array Description File
// ---------------------------------------------------------------------------

TEST(CliAdf, EveryLineIsAStationNumberedFromOne) {
    const std::string longLine = "LONG" + std::string(296, ' ') + "\n"; // 300 characters
    const std::string text = "A1    10.0 20.0 30.0\n"
                             "\n"
                             "B2  -1.5e2 7\n" +
                             longLine + "C3  1 2 3";
    const std::vector<Station> s = parseArrayDescription(text);
    ASSERT_EQ(s.size(), 6u); // the long line counts twice
    EXPECT_EQ(s[0].name, "A1");
    EXPECT_EQ(s[0].coordinatesRead, 3);
    EXPECT_EQ(s[0].xyz, (std::array<double, 3>{10, 20, 30}));
    EXPECT_EQ(s[1].coordinatesRead, 0);
    EXPECT_EQ(s[1].line, 2);
    EXPECT_EQ(s[2].coordinatesRead, 2);
    EXPECT_EQ(s[2].xyz[0], -150.0);
    EXPECT_EQ(s[3].name, "LONG");
    EXPECT_EQ(s[4].line, 4);
    EXPECT_EQ(s[5].index, 6);
    EXPECT_EQ(s[5].line, 5);
    EXPECT_EQ(s[5].name, "C3");
}

TEST(CliAdf, ChoosesStationsByNameOrNumber) {
    const std::vector<Station> adf =
        parseArrayDescription("S1  0 0 0\nS2  10 0 0\nS3  0 10 0\nS1  5 5 0\nXX\n");
    // A choice is a number, or 0 with a name. The result follows the order of the choices and not
    // that of the file, so S3 comes first here.
    const auto byName = chooseStations(adf, {{0, "S3"}, {2, ""}}, "o.toml", "a.adf");
    ASSERT_TRUE(byName.ok()) << byName.message();
    EXPECT_EQ((*byName)[0].index, 3);
    EXPECT_EQ((*byName)[1].name, "S2");

    struct Case {
        std::vector<StationChoice> choices;
        const char *error;
    } cases[] = {
        {{{0, "S1"}, {2, ""}}, "is on lines 1 and 4 of a.adf"},
        {{{0, "S9"}, {2, ""}}, "no station named 'S9' in a.adf"},
        {{{7, ""}, {2, ""}}, "station 7 is not in a.adf (5 stations)"},
        {{{2, ""}, {0, "S2"}}, "is chosen twice"},
        {{{2, ""}, {5, ""}}, "a.adf:5: station 'XX' needs X Y Z"},
        {{}, "a.adf:5: station 'XX' needs X Y Z"},
    };
    for (const Case &c : cases) {
        const auto r = chooseStations(adf, c.choices, "o.toml", "a.adf");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(contains(r.message(), c.error)) << r.message();
    }
    // 1e300 is a finite double and reads without trouble, so the refusal comes from the bound on
    // coordinates and not from the number's form.
    const auto far =
        chooseStations(parseArrayDescription("A1  1e300 0 0\nA2  0 0 0\n"), {}, "o.toml", "a.adf");
    ASSERT_FALSE(far.ok());
    EXPECT_TRUE(contains(far.message(), "a.adf:1: station 'A1' has a coordinate beyond 1e8 m"))
        << far.message();
}

// ---------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------

TEST(CliGeometry, EastWestBaselineTracesTheKnownEllipse) {
    // A baseline of length B towards local east, at any longitude, gives
    // u = B cos H, v = B sin(dec) sin H, w = -B cos(dec) sin H.
    const double b = 100.0;
    for (double lonDeg : {0.0, -70.4, 135.0}) {
        const double lon = lonDeg * degreesToRadians;
        // The unit vector towards east at this longitude is (-sin, cos, 0). Turning the baseline
        // with the longitude is what makes the expected values the same for all three longitudes.
        const std::array<double, 3> east = {-b * std::sin(lon), b * std::cos(lon), 0.0};
        for (double haHours : {-3.0, 0.0, 1.5}) {
            for (double decDeg : {-60.0, 0.0, 20.0}) {
                const double h = haHours * 15 * degreesToRadians, d = decDeg * degreesToRadians;
                const Uvw p = projectBaseline(east, h, d, lon);
                EXPECT_NEAR(p.u, b * std::cos(h), 1e-9);
                EXPECT_NEAR(p.v, b * std::sin(d) * std::sin(h), 1e-9);
                EXPECT_NEAR(p.w, -b * std::cos(d) * std::sin(h), 1e-9);
            }
        }
    }
    // A baseline along the pole is seen end-on from the pole and as
    // v = B cos(dec) elsewhere, at every hour angle.
    const Uvw polar = projectBaseline({0, 0, b}, 1.0, 30 * degreesToRadians, 0.3);
    EXPECT_NEAR(polar.u, 0.0, 1e-9);
    EXPECT_NEAR(polar.v, b * std::cos(30 * degreesToRadians), 1e-9);
    EXPECT_NEAR(polar.w, b * 0.5, 1e-9);
}

TEST(CliGeometry, CalendarAndLongitude) {
    // Day 0 of the modified Julian date is fixed by its definition. The later dates check the
    // count across centuries and over the leap day of 2024.
    EXPECT_EQ(modifiedJulianDay(1858, 11, 17), 0);
    EXPECT_EQ(modifiedJulianDay(2000, 1, 1), 51544);
    EXPECT_EQ(modifiedJulianDay(2024, 3, 14), 60383);
    EXPECT_EQ(modifiedJulianDay(2024, 2, 29) + 1, modifiedJulianDay(2024, 3, 1));
    EXPECT_NEAR(longitudeOf({0, 1, 0}), M_PI / 2, 1e-12);
    // On the polar axis x and y are both 0 and the longitude has no meaning; the function answers
    // 0 there, and the caller gets an ordinary number.
    EXPECT_EQ(longitudeOf({0, 0, 6.4e6}), 0.0);
}

TEST(CliSky, HourAnglesFallInTheNightAtTheApparentPlace) {
    // From the equator at longitude 0, a target at the right ascension of
    // the mean sidereal time of 2000 January 2, 0 h UT (6h43m48.83s)
    // transits near then: the middle of the night that begins on January 1.
    // The moments of apparent hour angles 0 and 1 h are astropy's (IERS
    // download off, UT1 - UTC = 0), to its polar motion of that day.
    const CataloguePlace target{(6 + 43 / 60.0 + 48.83 / 3600.0) * 15.0, 0.0};
    const Observer site{geocentricOf({0, 0, 0})};
    // 51544 is January 1, the day on which the night begins, so the transit lies near the midnight
    // of 51545. The calls below take this transit as the one from which hour angles are counted.
    const double transit = transitNearMidnight(target, site, 51544);
    struct Case {
        double hourAngle; // hours
        // An hour of hour angle is a sidereal hour, 3600 / 1.0027379 = 3590.17 s of UTC. Hence
        // 1.41 s grows to 3591.58 s at 1 h, and -12 h lies 43082.09 s before the transit.
        double seconds;   // UTC after 2000 January 2, 0 h
    } cases[] = {{0.0, 1.41052}, {1.0, 3591.58057}, {-12.0, -43080.68141}};
    for (const Case &c : cases) {
        const Moment m = momentAtHourAngle(target, site, transit, c.hourAngle);
        EXPECT_NEAR((m.mjd - 51545.0) * 86400.0, c.seconds, 0.02) << c.hourAngle;
    }
    // 90 degrees west, local midnight is 6 h later, and so is the transit
    // of a target 6 h further west, less the sidereal gain of 6 h: nearly
    // the same moment (astropy: 0.05127 s after January 2, 0 h).
    const CataloguePlace west{target.ra - 90.0, 0.0};
    const Observer westSite{geocentricOf({0, -90, 0})};
    // The transit is searched for again with the western site, since the middle of its night comes
    // 6 h later in UTC.
    const Moment westTransit =
        momentAtHourAngle(west, westSite, transitNearMidnight(west, westSite, 51544), 0.0);
    EXPECT_NEAR((westTransit.mjd - 51545.0) * 86400.0, 0.05127, 0.02);

    // With UT1 0.4 s ahead of UTC the Earth reaches each angle 0.4 s of
    // UTC earlier.
    const Observer ahead{site.geocentric, 0.4};
    // Only UT1 - UTC differs between the two observers, and the same transit serves both, so the
    // difference of the two moments in seconds is the clock's effect alone.
    EXPECT_NEAR((momentAtHourAngle(target, ahead, transit, 1.0).mjd -
                 momentAtHourAngle(target, site, transit, 1.0).mjd) *
                    86400.0,
                -0.4, 1e-3);
}

TEST(CliSky, TheSunsAltitudeAtKnownMoments) {
    // Altitudes from astropy's get_sun in its AltAz frame without
    // refraction (IERS download off, UT1 - UTC = 0).
    struct Case {
        // Latitude and longitude in degrees, then the altitude; west is negative.
        Site site;
        double mjd;
        // Below the horizon the altitude is negative, as at two of these moments.
        double altitude; // degrees
    } cases[] = {
        {{0, 0, 0}, 51544.5, 66.95274},                  // 2000 January 1, 12 h
        {{-24.6272, -70.4042, 0}, 60754.376, -24.28159}, // 2025 March equinox
        {{19.8207, -155.4681, 0}, 60847.1125, 30.34625}, // 2025 June solstice
        {{52, 5, 0}, 60940.7632, -7.12328},              // 2025 September equinox
    };
    for (const Case &c : cases)
        EXPECT_NEAR(sunAltitude({geocentricOf(c.site)}, c.mjd), c.altitude, 0.001) << c.mjd;
}

// ---------------------------------------------------------------------------
// Observation file
// ---------------------------------------------------------------------------

const char *const completeObservation = R"(
[array]
file = "arrays/four.adf"
name = "TEST4"
center = [1942000.0, -5455000.0, -2567000.0]
stations = ["S1", 2, "S3"]

[target]
name = "star"
ra = "05:14:32.27"
dec = -8.25
equinox = 2000.0

[observation]
night = 2024-03-14
hour_angles = { start = -1.0, stop = 1.0, step = 0.5 }

[spectrum]
ref_channel = 1
ref_wavelength = 2.0
step = 0.1
channels = 3

[instrument]
name = "DEMO"
integration_time = 2.5
seed = 42

[noise]
teldiam = 8.0
nbpixinterf = 300
randomizeoutput = true

[[source]]
kind = "point"
flux = 0.6

[[source]]
kind = "binary"
x = 1.5
ratio = 0.5
separation = 3.0
pa = 45
)";

TEST(CliObservation, ReadsACompleteFile) {
    const Result<Observation> o = parseObservation(completeObservation, "obs/o.toml");
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_TRUE(requireForSimulate(*o).ok());
    // A relative path in the file is taken from the folder of the observation file, not from the
    // folder the program runs in.
    EXPECT_EQ(*o->adfPath, "obs/arrays/four.adf");
    EXPECT_EQ(*o->arrayName, "TEST4");
    ASSERT_EQ(o->stations.size(), 3u);
    EXPECT_EQ(o->stations[0].name, "S1");
    EXPECT_EQ(o->stations[1].index, 2);
    EXPECT_NEAR(*o->raDegrees, 78.63445833333, 1e-9);
    EXPECT_EQ(*o->decDegrees, -8.25);
    // Optional keys that are not given stay unset, which keeps them apart from a given 0.
    EXPECT_FALSE(o->pmRa || o->pmDec || o->parallax || o->dut1);
    EXPECT_EQ(*o->nightMJD, 60383);
    // Both ends of the range belong to it: from -1 to 1 by 0.5 makes five hour angles.
    EXPECT_EQ(o->hourAngles, (std::vector<double>{-1.0, -0.5, 0.0, 0.5, 1.0}));
    EXPECT_EQ(*o->channels, 3);
    // The channel argument counts from 0 while ref_channel counts from 1. Index 2 is the third
    // channel: 2.0 + 2 * 0.1 = 2.2 um.
    EXPECT_NEAR(channelWavelength(*o, 2), 2.2, 1e-12);
    EXPECT_EQ(*o->seed, 42u);
    ASSERT_EQ(o->noise.size(), 3u);
    EXPECT_EQ(o->noise[2].name, "randomizeoutput");
    // Noise settings are held as numbers, so true is stored as 1.
    EXPECT_EQ(o->noise[2].value, 1.0);
    ASSERT_EQ(o->source.size(), 2u);
    EXPECT_EQ(o->source[1].kind->code, 12);
    EXPECT_EQ(o->source[1].x, 1.5);
    // No flux is given for the binary, and 1 is the default. Its shape values come in the order
    // ratio, separation, position angle.
    EXPECT_EQ(o->source[1].flux, 1.0);
    EXPECT_EQ(o->source[1].shape, (std::array<double, 3>{0.5, 3.0, 45.0}));
}

// Swaps the first occurrence of a piece of the text. A piece that is not found fails the test, so
// a case cannot run on the unchanged text after someone edits the shared observation.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(CliObservation, ReadsTheMotionOfTheTargetAndTheClockOfTheNight) {
    std::string text =
        replaced(completeObservation, "equinox = 2000.0",
                 "equinox = 2000.0\npmra = -802.8\npmdec = 10362.5\nparallax = 548.3");
    text = replaced(text, "night = 2024-03-14", "night = 2024-03-14\ndut1 = \"-120 ms\"");
    const Result<Observation> o = parseObservation(text, "o.toml");
    ASSERT_TRUE(o.ok()) << o.message();
    EXPECT_EQ(*o->pmRa, -802.8);
    EXPECT_EQ(*o->pmDec, 10362.5);
    EXPECT_EQ(*o->parallax, 548.3);
    // A text with a unit is brought to seconds: -120 ms is -0.12 s. The observer built from the
    // observation below must carry the same value.
    EXPECT_NEAR(*o->dut1, -0.12, 1e-15);
    const CataloguePlace place = cataloguePlaceOf(*o);
    EXPECT_EQ(place.pmDec, 10362.5);
    EXPECT_NEAR(observerOf(*o).dut1, -0.12, 1e-15);
}

TEST(CliObservation, NamesTheFileLineAndKeyOfEveryFault) {
    const std::string base = completeObservation;
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    } cases[] = {
        {"unknown key", replaced(base, "equinox = 2000.0", "equinoxe = 2000.0"),
         "o.toml:12: unknown key 'target.equinoxe'"},
        {"unknown section", base + "[extra]\nx = 1\n", "unknown key 'extra'"},
        {"equinox out of range", replaced(base, "equinox = 2000.0", "equinox = 1e300"),
         "o.toml:12: key 'target.equinox' must lie between the years 1000 and 3000"},
        {"proper motion in degrees per year",
         replaced(base, "equinox = 2000.0", "equinox = 2000.0\npmra = 2e5"),
         "o.toml:13: key 'target.pmra' must lie within -100000 to +100000 mas/yr, not 200000"},
        {"proper motion as text", replaced(base, "equinox = 2000.0", "pmdec = \"5 mas\""),
         "o.toml:12: key 'target.pmdec' must be a number"},
        {"negative parallax", replaced(base, "equinox = 2000.0", "parallax = -0.3"),
         "o.toml:12: key 'target.parallax' must lie between 0 and 1000 mas, not -0.3"},
        {"dut1 beyond a second",
         replaced(base, "night = 2024-03-14", "dut1 = 1.5\nnight = 2024-03-14"),
         "key 'observation.dut1' is 1.5 s; UT1 - UTC stays within -1 to +1 s"},
        {"unknown noise member", replaced(base, "teldiam", "diameter"),
         "unknown key 'noise.diameter'"},
        {"bad sexagesimal", replaced(base, "05:14:32.27", "05:74:32.27"),
         "o.toml:10: key 'target.ra' is wrong: bad angle '05:74:32.27': minutes must be below 60"},
        {"wrong type", replaced(base, "channels = 3", "channels = \"3\""),
         "o.toml:22: key 'spectrum.channels' must be an integer, not a string"},
        {"unknown kind", replaced(base, "\"point\"", "\"dot\""),
         "key 'source[1].kind' names no component kind: 'dot'"},
        {"shape key of another kind", replaced(base, "flux = 0.6", "flux = 0.6\ndiameter = 1"),
         "unknown key 'source[1].diameter'"},
        {"missing shape key", replaced(base, "separation = 3.0\n", ""),
         "missing key 'source[2].separation' (a binary needs it)"},
        {"bad night", replaced(base, "2024-03-14", "\"2023-02-29\""),
         "key 'observation.night' is not a calendar date"},
        {"twice the same hour angle",
         replaced(base, "{ start = -1.0, stop = 1.0, step = 0.5 }", "[0.0, 1.0, 0.0]"),
         "holds the same hour angle twice"},
        {"negative step", replaced(base, "step = 0.5", "step = -0.5"),
         "key 'observation.hour_angles.step' must be above 0"},
        {"hour angle too large", replaced(base, "stop = 1.0", "stop = 13.0"),
         "between -12 and +12 hours"},
        {"negative wavelength", replaced(base, "step = 0.1", "step = -1.5"),
         "the spectral axis reaches -1 um, outside 0.3 to 30 um"},
        {"long target name", replaced(base, "\"star\"", "\"a name of twenty chars\""),
         "key 'target.name' is longer than 16 characters"},
        {"seed out of range", replaced(base, "seed = 42", "seed = -1"),
         "key 'instrument.seed' must lie between 0 and 4294967295"},
        {"one station", replaced(base, "[\"S1\", 2, \"S3\"]", "[\"S1\"]"),
         "key 'array.stations' must name at least two stations"},
        {"annulus inverted",
         base + "[[source]]\nkind = \"annulus\"\nouter_diameter = 1\n"
                "inner_diameter = 2\n",
         "outer_diameter' must be above inner_diameter"},
        {"not TOML", base + "[target\n", "o.toml:44: not valid TOML"},
        {"section not a table", "target = 3\n", "o.toml:1: key 'target' must be a table"},
        // Inputs that once tripped the TOML parser's own checks.
        {"bad table header", "[;array]\n", "o.toml:1: not valid TOML"},
        {"accent after a value", "[target]\nequinox = 2000\xcc\xa2\n", "o.toml:2: not valid TOML"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result<Observation> o = parseObservation(c.text, "o.toml");
        ASSERT_FALSE(o.ok());
        EXPECT_TRUE(contains(o.message(), c.error)) << o.message();
        // A message must stay on one line, also where the TOML parser is the one that complains.
        EXPECT_EQ(o.message().find('\n'), std::string::npos) << o.message();
    }
}

TEST(CliObservation, ReportsMissingRequiredKeys) {
    // A missing key is no fault of parsing, since the command line may still supply it. What is
    // required depends on the use and is asked for afterwards by requireForSimulate or
    // requireForConvert.
    const Result<Observation> noTarget =
        parseObservation(replaced(completeObservation, "ra = \"05:14:32.27\"\n", ""), "o.toml");
    ASSERT_TRUE(noTarget.ok());
    EXPECT_EQ(requireForSimulate(*noTarget).message(), "o.toml: missing key 'target.ra'");

    const Result<Observation> empty = parseObservation("", "c.toml");
    ASSERT_TRUE(empty.ok());
    // Every missing setting in one message, the centre among them.
    EXPECT_EQ(requireForConvert(*empty).message(),
              "c.toml: missing keys 'array.file' (or --adf), 'array.name' (or --array-name), "
              "'array.center' or 'array.site' (or --array-center X,Y,Z or --site LAT,LON,ALT), "
              "'target.name' (or --target), 'target.ra' (or --ra), 'target.dec' (or --dec), "
              "'spectrum.ref_wavelength' (or --ref-wavelength)");
}

// ---------------------------------------------------------------------------
// Simulation
// ---------------------------------------------------------------------------

// A point source's visibility, written from its definition: F e^(-2 pi i
// (u x + v y)) with u, v in cycles per milliarcsecond.
void pointSource(const int *, const int *, const double *u, const double *v, const double *par,
                 double *value, double *) {
    // Takes x and y from the first two parameters and the flux from the third, and ignores the
    // kind. It therefore suits observations whose sources are points. The derivatives are not
    // written.
    const double phase = 2 * M_PI * (*u * par[0] + *v * par[1]);
    value[0] = par[2] * std::cos(phase);
    value[1] = -par[2] * std::sin(phase);
}

TEST(CliSimulate, BuildsOneTimeGroupPerHourAngleWithEveryBaseline) {
    // Three stations at longitude 0: S2 is 100 m east of S1, S3 100 m north
    // along the polar axis.
    const std::string adfText = "S1  0 0 0\nS2  0 100 0\nS3  0 0 100\n";
    const std::string obsText = R"(
[array]
file = "a.adf"
name = "T3"
center = [6378000.0, 0.0, 0.0]
[target]
name = "t"
ra = 180.0
dec = 0.0
[observation]
night = 2024-03-14
hour_angles = [0.0, 2.0]
[spectrum]
ref_wavelength = 2.0
step = 0.5
channels = 2
[instrument]
name = "NONE"
[[source]]
kind = "point"
x = 1.0
flux = 0.8
)";
    // The centre lies on the x axis, so the longitude is 0 and the y axis points east; that is why
    // S2 at y = 100 m is the eastern station.
    const Result<Observation> obs = parseObservation(obsText, "o.toml");
    ASSERT_TRUE(obs.ok()) << obs.message();
    const auto stations = chooseStations(parseArrayDescription(adfText), {}, "o.toml", "a.adf");
    ASSERT_TRUE(stations.ok()) << stations.message();
    const Result<Simulation> sim = simulate(*obs, *stations, &pointSource);
    ASSERT_TRUE(sim.ok()) << sim.message();

    const UvTable &t = sim->table;
    // Two channels make rows of 7 + 3 * 2 = 13 values, and three baselines at two hour angles make
    // 6 rows.
    EXPECT_EQ(t.rowLength, 13);
    EXPECT_EQ(t.rowCount(), 6);
    EXPECT_EQ(sim->baselines, 3);
    EXPECT_EQ(describeUvTable(t).timeGroups, 2);
    // Within a time group the pairs run with the lower station first, so row r holds pair r % 3.
    const int expectedPairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(t.row(r)[5], expectedPairs[r % 3][0]);
        EXPECT_EQ(t.row(r)[6], expectedPairs[r % 3][1]);
        EXPECT_EQ(t.row(r)[3], 60384.0f); // the morning after the night's evening
        // Channel c begins at 7 + 3c with its real and imaginary parts; the error is the third
        // value, at 9 and 12.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(t.row(r)[9 + 3 * c], 1.0f);
    }
    // Row 0, baseline S1-S2 at hour angle 0: u = 100 m east, v = 0.
    EXPECT_NEAR(t.row(0)[0], 100.0, 1e-4);
    EXPECT_NEAR(t.row(0)[1], 0.0, 1e-4);
    // 100 m at 2 um is 5e7 cycles per radian, 0.2424068406 cycles per mas:
    // the phase of a source 1 mas east is -2 pi times that.
    const double phase = -2 * M_PI * 0.2424068406;
    EXPECT_NEAR(t.row(0)[7], 0.8 * std::cos(phase), 1e-6);
    // A source to the east gives a negative phase, so this value also fixes the sign convention of
    // the exponent.
    EXPECT_NEAR(t.row(0)[8], 0.8 * std::sin(phase), 1e-6);
    // Channel 2 is at 2.5 um.
    EXPECT_NEAR(t.row(0)[10], 0.8 * std::cos(phase * 2.0 / 2.5), 1e-6);
    // The polar baseline S1-S3 is v = 100 m cos(dec) at every hour, at the
    // apparent declination: precession since 2000 has moved the catalogue's
    // 0 to -0.1365 deg (astropy), and v to 99.99972 m.
    EXPECT_NEAR(t.row(1)[1], 99.99972, 2e-5);
    // Row 4 is the same baseline S1-S3 in the second group; its v may not change with the hour
    // angle.
    EXPECT_NEAR(t.row(4)[1], 99.99972, 2e-5);
    // The time stamps of apparent hour angles 0 and 2 h (astropy: 1729.234
    // and 8909.573 s after 0 h UTC), two sidereal hours apart.
    EXPECT_NEAR(t.row(0)[4], 1729.234, 0.01);
    // 8909.573 - 1729.234 = 7180.339 s, which is twice 3590.17 s and not 7200 s.
    EXPECT_NEAR(t.row(3)[4], 8909.573, 0.01);
}

// Five stations in general positions over five hour angles and three
// channels: 50 rows, enough for every thread to get parts of its own.
const char *fiveStationAdf = "S1  0 0 0\nS2  0 100 0\nS3  7 -3 100\nS4  13 41 -7\nS5  -29 17 53\n";

// Puts the given text in as the value of hour_angles, so it must be a valid TOML array; the rest
// stays the same between the runs that are compared.
std::string fiveStationObservation(const std::string &hourAngles) {
    return R"(
[array]
file = "a.adf"
name = "T5"
center = [6378000.0, 0.0, 0.0]
[target]
name = "t"
ra = 180.0
dec = -10.0
[observation]
night = 2024-03-14
hour_angles = )" +
           hourAngles + R"(
[spectrum]
ref_wavelength = 2.0
step = 0.5
channels = 3
[instrument]
name = "NONE"
[[source]]
kind = "point"
x = 1.0
y = -0.4
flux = 0.8
)";
}

// Carries a text through parsing, station choice and simulation. A failure in the first two steps
// comes back as an error with its own message, so a caller sees what went wrong in place of a
// crash on an empty result.
Result<Simulation> simulateFiveStations(const std::string &hourAngles, ModelRoutine model,
                                        int threads) {
    const Result<Observation> obs = parseObservation(fiveStationObservation(hourAngles), "o.toml");
    if (!obs) return Error{obs.message()};
    const auto stations =
        chooseStations(parseArrayDescription(fiveStationAdf), {}, "o.toml", "a.adf");
    if (!stations) return Error{stations.message()};
    return simulate(*obs, *stations, model, threads);
}

const char *fiveHourAngles = "[-1.5, -0.5, 0.5, 1.5, 2.5]";

TEST(CliSimulate, TheTableIsTheSameOnAnyNumberOfThreads) {
    const Result<Simulation> one = simulateFiveStations(fiveHourAngles, &pointSource, 1);
    ASSERT_TRUE(one.ok()) << one.message();
    ASSERT_EQ(one->table.rowCount(), 50);
    // 3, 8 and 13 do not divide the 50 rows, so some threads get fewer rows than others.
    for (int threads : {2, 3, 8, 13}) {
        const Result<Simulation> many = simulateFiveStations(fiveHourAngles, &pointSource, threads);
        ASSERT_TRUE(many.ok()) << many.message();
        EXPECT_EQ(many->table.rowLength, one->table.rowLength);
        // Must stop the test when the sizes differ, because the comparison of bytes below would
        // otherwise read past the end of the shorter table.
        ASSERT_EQ(many->table.values.size(), one->table.values.size());
        // Compares bits and not values, so even a last digit that depends on how the rows were
        // shared out would show.
        EXPECT_EQ(std::memcmp(many->table.values.data(), one->table.values.data(),
                              one->table.values.size() * sizeof(float)),
                  0)
            << threads << " threads";
        EXPECT_EQ(many->warnings, one->warnings);
    }
}

// The points (u, v) at which failingPoint gives NaN; set before a
// simulation, only read during it.
std::vector<std::pair<double, double>> failingPoints;

void failingPoint(const int *kind, const int *npar, const double *u, const double *v,
                  const double *par, double *value, double *derivatives) {
    // The proper value is computed first and only its imaginary part spoiled. The exact comparison
    // below works because the points were recorded from a run on the same observation, which
    // yields the same doubles again.
    pointSource(kind, npar, u, v, par, value, derivatives);
    for (const auto &[fu, fv] : failingPoints)
        if (*u == fu && *v == fv) value[1] = std::nan("");
}

// Every point the model is asked for, in the order of a one-thread run:
// row after row, channel after channel.
std::vector<std::pair<double, double>> askedPoints;

void recordingPoint(const int *kind, const int *npar, const double *u, const double *v,
                    const double *par, double *value, double *derivatives) {
    // Appends to a shared list without a lock, and relies on the call order for its meaning. Use
    // it with one thread only.
    askedPoints.push_back({*u, *v});
    pointSource(kind, npar, u, v, par, value, derivatives);
}

TEST(CliSimulate, AFailingValueIsNamedByTheFirstFailureInRowOrderOnAnyNumberOfThreads) {
    askedPoints.clear();
    ASSERT_TRUE(simulateFiveStations(fiveHourAngles, &recordingPoint, 1).ok());
    // 5 hour angles times 10 baselines times 3 channels.
    ASSERT_EQ(askedPoints.size(), 150u);
    auto distinct = askedPoints;
    std::sort(distinct.begin(), distinct.end());
    // A failure is planted by its (u, v), so two rows sharing a point would both fail and the
    // expected place would be ambiguous. Sorting a copy and finding no neighbours alike rules that
    // out, and the recorded order stays intact.
    ASSERT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::vector<std::pair<double, double>> points = askedPoints;
    // Points lie row after row with three channels each: row 27, channel 2 is point 83.
    const auto at = [&](int row, int channel) { return points[3 * row + channel]; };

    // Rows go hour angle by hour angle, each with the baselines S1-S2, S1-S3,
    // S1-S4, S1-S5, S2-S3, S2-S4, S2-S5, S3-S4, S3-S5, S4-S5.
    struct Case {
        std::vector<std::pair<int, int>> failing; // (row, channel) from 0
        const char *where;
    } cases[] = {
        {{{49, 2}}, "hour angle 2.5 h, baseline 'S4'-'S5', channel 3"},
        {{{49, 2}, {3, 1}}, "hour angle -1.5 h, baseline 'S1'-'S5', channel 2"},
        {{{40, 1}, {27, 2}, {27, 0}}, "hour angle 0.5 h, baseline 'S3'-'S4', channel 1"},
        {{{49, 0}, {0, 0}}, "hour angle -1.5 h, baseline 'S1'-'S2', channel 1"},
        {{{26, 1}, {25, 2}}, "hour angle 0.5 h, baseline 'S2'-'S4', channel 3"},
    };
    for (const Case &c : cases) {
        failingPoints.clear();
        for (const auto &[row, channel] : c.failing)
            failingPoints.push_back(at(row, channel));
        const std::string expected =
            std::string("o.toml: the source model gives a visibility that is not a finite number "
                        "at ") +
            c.where;
        // With several threads a later row may fail first in time; the message must still name the
        // first in row order.
        for (int threads : {1, 2, 3, 8}) {
            const Result<Simulation> sim =
                simulateFiveStations(fiveHourAngles, &failingPoint, threads);
            ASSERT_FALSE(sim.ok());
            EXPECT_EQ(sim.message(), expected) << threads << " threads";
        }
    }
    // The list outlives the test, so it is emptied here to keep these points out of later runs.
    failingPoints.clear();
}

TEST(CliSimulate, ARepeatedTimeStampIsRefusedAfterTheFailingValuesOfTheGroupsBeforeIt) {
    // The third hour angle repeats the second: its rows are never made, so a
    // failure there is not reported, one in the groups before it is.
    const char *repeating = "[-1.5, -0.5, -0.4999999, 1.5]";
    askedPoints.clear();
    // Recorded with the ordinary hour angles, because the repeating ones give no complete run. The
    // first two hour angles are the same in both lists, so points 0 to 59 mean the same rows in
    // either.
    ASSERT_TRUE(simulateFiveStations(fiveHourAngles, &recordingPoint, 1).ok());
    const std::vector<std::pair<double, double>> points = askedPoints;
    // 1e-7 h is about 0.36 ms, too little to give the third hour angle a time stamp of its own.
    const std::string repeated =
        "o.toml: key 'observation.hour_angles': hour angle -0.4999999 h falls "
        "on the time stamp of another one; space them further apart";
    struct Case {
        std::vector<int> failing; // points of the five-hour-angle run, row by row
        std::string message;
    } cases[] = {
        {{}, repeated},
        {{3 * 25}, repeated}, // the third group's first value
        {{3 * 12 + 1},
         "o.toml: the source model gives a visibility that is not a finite number at hour "
         "angle -0.5 h, baseline 'S1'-'S4', channel 2"},
    };
    for (const Case &c : cases) {
        failingPoints.clear();
        for (int k : c.failing)
            failingPoints.push_back(points[k]);
        for (int threads : {1, 4}) {
            const Result<Simulation> sim = simulateFiveStations(repeating, &failingPoint, threads);
            ASSERT_FALSE(sim.ok());
            EXPECT_EQ(sim.message(), c.message) << threads << " threads";
        }
    }
    failingPoints.clear();
}

// The five-station observation simulated in slices; the observation and the
// stations stay with it, as it refers to them.
struct FiveStationsInSlices {
    explicit FiveStationsInSlices(const std::string &hourAngles, ModelRoutine model, int threads) {
        // Dereferenced without a check, since this text is known to parse from the other tests.
        // The order matters: the observation and the stations must be in their final places in
        // this object before the simulation takes references to them.
        obs.emplace(*parseObservation(fiveStationObservation(hourAngles), "o.toml"));
        stations = *chooseStations(parseArrayDescription(fiveStationAdf), {}, "o.toml", "a.adf");
        streamed.emplace(simulateInSlices(*obs, stations, model, threads));
    }
    std::optional<Observation> obs;
    std::vector<Station> stations;
    // Declared last and so destroyed first, while what it refers to is still there. The optional
    // lets it be built at the end of the constructor; reading the simulation then takes two
    // dereferences, one for the optional and one for the result.
    std::optional<Result<StreamedSimulation>> streamed;
};

// Rows first .. first + count - 1 of a streamed simulation, or none when it
// fails there.
std::optional<std::vector<float>> rowsOf(const StreamedSimulation &s, int first, int count) {
    // The caller of fill owns the buffer and must size it for count whole rows. The cast comes
    // before the product so that it is formed in size_t.
    std::vector<float> rows(static_cast<std::size_t>(count) * s.rowLength());
    if (!s.fill(first, count, rows.data())) return std::nullopt;
    return rows;
}

TEST(CliSimulate, RowsBuiltInSlicesInAnyOrderAreTheWholeTablesRows) {
    const Result<Simulation> whole = simulateFiveStations(fiveHourAngles, &pointSource, 1);
    ASSERT_TRUE(whole.ok()) << whole.message();
    const UvTable &table = whole->table;
    for (int threads : {1, 3}) {
        const FiveStationsInSlices in(fiveHourAngles, &pointSource, threads);
        ASSERT_TRUE(in.streamed->ok()) << in.streamed->message();
        const StreamedSimulation &s = **in.streamed;
        ASSERT_EQ(s.rowCount(), table.rowCount());
        ASSERT_EQ(s.rowLength(), table.rowLength);
        EXPECT_EQ(s.channels(), table.channelCount());
        EXPECT_EQ(s.sim.table.spectrum, table.spectrum);
        EXPECT_EQ(s.sim.warnings, whole->warnings);
        // The leading values of every row, held whole.
        ASSERT_EQ(s.sim.table.rowLength, 7);
        ASSERT_EQ(s.sim.table.rowCount(), table.rowCount());
        for (int r = 0; r < table.rowCount(); ++r)
            EXPECT_EQ(std::memcmp(s.sim.table.row(r), table.row(r), 7 * sizeof(float)), 0) << r;
        // Slices of 1, 7 and all rows, last slice first.
        for (int size : {1, 7, table.rowCount()}) {
            // Starts at the last multiple of the size: for 50 rows in slices of 7 that is 49 / 7 *
            // 7 = 49, a slice of one row, and then 42, 35 and so on to 0.
            for (int first = (table.rowCount() - 1) / size * size; first >= 0; first -= size) {
                const int count = std::min(size, table.rowCount() - first);
                const auto rows = rowsOf(s, first, count);
                ASSERT_TRUE(rows) << first;
                EXPECT_EQ(std::memcmp(rows->data(), table.row(first), rows->size() * sizeof(float)),
                          0)
                    << size << " rows from row " << first;
            }
        }
        // No slice may have left a failure behind, which a caller would otherwise find when it
        // asks at the end.
        EXPECT_FALSE(s.failed());
    }
}

TEST(CliSimulate, AFailingValueMetInSlicesIsNamedAsTheWholeTableNamesIt) {
    askedPoints.clear();
    ASSERT_TRUE(simulateFiveStations(fiveHourAngles, &recordingPoint, 1).ok());
    const std::vector<std::pair<double, double>> points = askedPoints;
    const auto at = [&](int row, int channel) { return points[3 * row + channel]; };
    // The conversion asks for slices out of order and stops at the first
    // that fails: a later failure may be met before an earlier one.
    struct Case {
        std::vector<std::pair<int, int>> failing; // (row, channel) from 0
        // The slice covers rows metAt to metAt + 9, and it is the only one the test asks for.
        int metAt;                                // the slice of 10 rows that fails first
    } cases[] = {
        {{{49, 2}}, 40},
        {{{49, 2}, {3, 1}}, 40},
        {{{40, 1}, {27, 2}, {27, 0}}, 40},
        {{{26, 1}, {25, 2}}, 20},
    };
    for (const Case &c : cases) {
        failingPoints.clear();
        for (const auto &[row, channel] : c.failing)
            failingPoints.push_back(at(row, channel));
        const Result<Simulation> whole = simulateFiveStations(fiveHourAngles, &failingPoint, 1);
        ASSERT_FALSE(whole.ok());
        for (int threads : {1, 3}) {
            const FiveStationsInSlices in(fiveHourAngles, &failingPoint, threads);
            ASSERT_TRUE(in.streamed->ok()) << in.streamed->message();
            const StreamedSimulation &s = **in.streamed;
            EXPECT_FALSE(rowsOf(s, c.metAt, 10));
            // Must hold before the failure is read in the next step.
            ASSERT_TRUE(s.failed());
            EXPECT_EQ(s.failure().message, whole.message()) << threads << " threads";
        }
    }
    failingPoints.clear();
}

// ---------------------------------------------------------------------------
// Output staging
// ---------------------------------------------------------------------------

TEST(CliOutput, RefusesFoldersAndMissingFoldersAndCleansUp) {
    const mirvo_test::TempDir folder("mirvo-cli-test");
    const std::string dir = folder.path().string();
    struct Case {
        std::string path;
        const char *error;
    } cases[] = {
        {dir, "it is a directory"},
        {dir + "/missing/out.fits", "No such file or directory"},
        {"", "the output path is empty"},
    };
    for (const Case &c : cases) {
        const auto staged = StagedOutput::create(c.path);
        ASSERT_FALSE(staged.ok());
        EXPECT_TRUE(contains(staged.message(), c.error)) << staged.message();
    }

    const std::string out = dir + "/out.fits";
    {
        // The stream is a temporary and closes at once, so the old content is on disk before the
        // staging begins. The block ends the staged output's life before the file is read back.
        std::ofstream(out) << "old";
        auto staged = StagedOutput::create(out);
        ASSERT_TRUE(staged.ok()) << staged.message();
        // Nothing written under the temporary name: the commit refuses and
        // the old file stays.
        EXPECT_FALSE((*staged)->commit().ok());
    }
    std::ifstream in(out);
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
    {
        auto staged = StagedOutput::create(out);
        ASSERT_TRUE(staged.ok());
        // Content goes to the temporary name; the final path keeps its old file until commit puts
        // the new one in its place.
        std::ofstream((*staged)->temporaryPath()) << "new";
        EXPECT_TRUE((*staged)->commit().ok());
    }
    std::ifstream fresh(out);
    std::string now;
    fresh >> now;
    EXPECT_EQ(now, "new");
    // No temporary file left behind.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.fits"});
}

} // namespace
