// The save's row images made small, so that a few rows cross every kind of
// batch boundary: one batch, one set of batches encoded together, the sets
// encoded while the one before is written. The file must be the one a plain
// cell-by-cell writer makes, and a failure in a late batch must read as one
// in the first. Internal interface: the test links the library's objects.

#include "mirvo/writer.h"
#include "oifits/table_encoding.h"
#include "oifits/writer_reference.h"
#include "support/records.h"
#include "support/temp_dir.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using mirvo_test::setText;
using mirvo_test::TempDir;

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Row images of `bytes` for the life of the object.
class ImageBytes {
  public:
    explicit ImageBytes(std::size_t bytes) : previous_(mirvo::setRowImageBytes(bytes)) {}
    ~ImageBytes() { mirvo::setRowImageBytes(previous_); }

  private:
    std::size_t previous_;
};

// OI_VIS, OI_VIS2 and OI_T3 of `rows` rows each: values that differ from row
// to row and channel to channel, with nulls, NaNs and flags among them.
struct Records : mirvo_test::RecordSet {
    Records(int rows, int nbWlen) {
        EXPECT_EQ(mirvoAllocateOiArray(&array, 3), mirvoSUCCESS);
        setText(array.arrayName, "VLTI");
        setText(array.coordinateFrame, "GEOCENTRIC");
        for (int i = 0; i < 3; ++i) {
            std::snprintf(array.element[i].telescopeName, 16, "T%d", i + 1);
            std::snprintf(array.element[i].stationName, 16, "S%d", i + 1);
            array.element[i].stationIndex = i + 1;
            array.element[i].diameter = 1.8f;
        }
        EXPECT_EQ(mirvoAllocateOiTarget(&target, 1), mirvoSUCCESS);
        target.element[0].targetId = 1;
        setText(target.element[0].targetName, "HD 1");
        EXPECT_EQ(mirvoAllocateWavelength(&wave, nbWlen), mirvoSUCCESS);
        setText(wave.insName, "AMBER");
        for (int c = 0; c < nbWlen; ++c) {
            wave.wlen[c] = 2000.0f + c;
            wave.bandwidth[c] = 1.0f;
        }
        EXPECT_EQ(mirvoAllocateVis(&vis, rows, 1, nbWlen), mirvoSUCCESS);
        EXPECT_EQ(mirvoAllocateVis2(&vis2, rows, 1, nbWlen), mirvoSUCCESS);
        EXPECT_EQ(mirvoAllocateVis3(&vis3, rows, 1, nbWlen), mirvoSUCCESS);
        setText(vis.dateObs, "2008-03-14T02:17:05.0000");
        setText(vis2.dateObs, vis.dateObs);
        setText(vis3.dateObs, vis.dateObs);
        for (int i = 0; i < rows; ++i) {
            VisTableEntry &e = vis.table[i];
            Vis2TableEntry &e2 = vis2.table[i];
            Vis3TableEntry &e3 = vis3.table[i];
            e.targetId = e2.targetId = e3.targetId = 1;
            e.time = e2.time = e3.time = 10.0 * i;
            e.dateObsMJD = e2.dateObsMJD = e3.dateObsMJD = 54539.0 + 1e-4 * i;
            e.expTime = e2.expTime = e3.expTime = 0.5f + i;
            e.uCoord = e2.uCoord = e3.u1Coord = 1.5 * i;
            e.vCoord = e2.vCoord = e3.v1Coord = -0.25 * i;
            e3.u2Coord = i;
            e3.v2Coord = -i;
            e.stationIndex[0] = e2.stationIndex[0] = e3.stationIndex[0] = 1 + i % 3;
            e.stationIndex[1] = e2.stationIndex[1] = e3.stationIndex[1] = 1 + (i + 1) % 3;
            e3.stationIndex[2] = 1 + (i + 2) % 3;
            for (int c = 0; c < nbWlen; ++c) {
                const int k = i * nbWlen + c;
                e.diffVisPhi[c] = k % 11 == 0 ? BlankValue : 0.001 * k;
                e.diffVisPhiErr[c] = k % 13 == 0 ? std::nan("") : 0.01;
                e2.vis2[c] = k % 7 == 0 ? BlankValue : 1.0 / (k + 1);
                e2.vis2Error[c] = 0.02 * c;
                e3.vis3Phi[c] = k % 5 == 0 ? BlankValue : -0.003 * k;
                e3.vis3PhiError[c] = 0.03;
                e.flag[c] = e2.flag[c] = e3.flag[c] = k % 3 == 0 ? 256 : k % 3;
            }
        }
    }
};

std::string dateOf(const std::string &path) {
    fitsfile *file = nullptr;
    int status = 0;
    char date[FLEN_VALUE] = {};
    fits_open_file(&file, path.c_str(), READONLY, &status);
    fits_read_key(file, TSTRING, "DATE", date, nullptr, &status);
    fits_close_file(file, &status);
    EXPECT_EQ(status, 0);
    return date;
}

TEST(WriterBatches, FileEqualsTheCellByCellWritersAcrossEveryBatchBoundary) {
    const int parts = mirvo::encodingThreads();
    struct Case {
        const char *name;
        int rows, nbWlen;
        std::size_t imageBytes; // 1: a row per batch
    } cases[] = {
        {"one row", 1, 4, 1},
        {"one set of batches", parts, 4, 1},
        {"one set and a batch", parts + 1, 4, 1},
        {"two sets", 2 * parts, 4, 1},
        {"many sets, the last one short", 5 * parts + 3, 4, 1},
        {"several rows per batch", 7 * parts + 5, 3, 700},
        {"one channel", 3 * parts + 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ImageBytes small(c.imageBytes);
        TempDir dir;
        Records r(c.rows, c.nbWlen);
        ErrorMessage msg = "";
        const std::string saved = dir.file("saved.fits");
        ASSERT_EQ(r.save(saved, msg), mirvoSUCCESS) << msg;
        const std::string cells = dir.file("cells.fits");
        ASSERT_EQ(reference::saveCellByCell(cells.c_str(), dateOf(saved).c_str(), &r.array,
                                            &r.target, nullptr, &r.vis, &r.vis2, &r.vis3, &r.wave,
                                            nullptr),
                  0);
        EXPECT_TRUE(contents(saved) == contents(cells));
    }
}

// A station number beyond the 16 bits of its column, in a batch far from the
// first: the same two lines as in the first row, and nothing left behind.
TEST(WriterBatches, ValueBeyondItsColumnInALateBatchFailsAsInTheFirst) {
    const int parts = mirvo::encodingThreads();
    const ImageBytes small(1);
    for (const int row : {0, parts - 1, parts, 3 * parts + 2}) {
        SCOPED_TRACE(row);
        TempDir dir;
        Records r(4 * parts, 2);
        r.vis2.table[row].stationIndex[1] = 40000;
        r.vis2.table[row + 1].targetId = 70000;
        const std::string path = dir.file("out.fits");
        ErrorMessage msg = "";
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.save(path, msg), mirvoFAILURE);
        const std::string saveLine = "mirvoSaveOiFile(): writing OI_VIS2 table - OK - no error";
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "mirvoWriteOiVis2(): stationIndex - datatype conversion overflow\n" + saveLine +
                      "\n");
        EXPECT_EQ(std::string(msg), saveLine);
        EXPECT_TRUE(dir.names().empty());
    }
}

} // namespace
