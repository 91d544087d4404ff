// Multi-dimensional arrays: layout of the pointer tables, refusals, wrappings
// and releases.

#include "mirvo/arrays.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Checks that nested pointer tables from the array library index one contiguous block whose first
// dimension argument varies fastest, so sizes (d1, d2, d3) are read as x[i3][i2][i1]. The
// allocating constructors are held to that layout and to zeroed memory by two shared templates,
// the wrapping ones by reading a caller's block through the tables. Refused calls must return null
// and leave a fixed text in the message buffer. Each block of tables goes back through its
// matching release: the plain releases also free the data, the Wrapping ones leave it to the
// caller.
TEST(Arrays, Complex3DIsRowMajorOverOneZeroedBlock) {
    ErrorMessage msg = "";
    mirvoCOMPLEX ***x = mirvoAlloc3DArrayComplex(3, 2, 4, msg);
    ASSERT_NE(x, nullptr);
    for (int i = 0; i < 4; ++i) {
        // The top table steps by the middle dimension, 2, because it points into the table of row
        // pointers and not into the data; x[3] is therefore x[0] + 6.
        EXPECT_EQ(x[i], x[0] + i * 2);
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(x[i][j], x[0][0] + (i * 2 + j) * 3);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(x[i][j][k].re, 0.0);
                EXPECT_EQ(x[i][j][k].im, 0.0);
            }
        }
    }
    // Written through the indices, read back flat.
    x[3][1][2].im = 7.0;
    // The flat index is (3 * 2 + 1) * 3 + 2 = 23, the last of the 24 elements, so this also shows
    // that the tables reach the end of the block.
    EXPECT_EQ(x[0][0][(3 * 2 + 1) * 3 + 2].im, 7.0);
    EXPECT_STREQ(msg, "");
    mirvoFree3DArrayComplex(x);
}

// Every allocating constructor of rank 2 or 3 over dimensions {d1, d2, d3}:
// the returned tables index one contiguous, zeroed, row-major block.
template <class T> void expect2D(T **x, int d1, int d2) {
    ASSERT_NE(x, nullptr);
    for (int i = 0; i < d2; ++i)
        EXPECT_EQ(x[i], x[0] + i * d1);
    // Looking at raw bytes lets one check serve integer, floating and complex elements. It is
    // stricter than comparing with 0.0, since a negative zero has its sign bit set and would fail.
    const auto *bytes = reinterpret_cast<const unsigned char *>(x[0]);
    for (std::size_t b = 0; b < d1 * d2 * sizeof(T); ++b)
        ASSERT_EQ(bytes[b], 0);
}

// Checks both pointer levels. For dimensions 7, 3, 2 the row x[1][2] must start at element (1 * 3
// + 2) * 7 = 35 of 42. A failed ASSERT leaves this helper alone, so the calling test still goes on
// to its release.
template <class T> void expect3D(T ***x, int d1, int d2, int d3) {
    ASSERT_NE(x, nullptr);
    for (int i = 0; i < d3; ++i) {
        EXPECT_EQ(x[i], x[0] + i * d2);
        for (int j = 0; j < d2; ++j)
            EXPECT_EQ(x[i][j], x[0][0] + (i * d2 + j) * d1);
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(x[0][0]);
    for (std::size_t b = 0; b < d1 * d2 * d3 * sizeof(T); ++b)
        ASSERT_EQ(bytes[b], 0);
}

// Runs each typed constructor over the same shapes and frees its result before the next is made.
// The 2-D ones use d1 and d2 and ignore d3.
TEST(Arrays, EveryAllocatingConstructorLaysOutRowMajor) {
    struct Dims {
        int d1, d2, d3;
    };
    // The shapes with ones catch tables built with the wrong count or stride at the edges; 7, 3, 2
    // has three different sizes, so swapped dimensions can't cancel out.
    for (const Dims d : {Dims{1, 1, 1}, Dims{5, 1, 1}, Dims{1, 4, 3}, Dims{7, 3, 2}}) {
        SCOPED_TRACE(testing::Message() << d.d1 << "," << d.d2 << "," << d.d3);
        ErrorMessage msg = "";
        auto *uc = mirvoAlloc2DArrayUnsignedChar(d.d1, d.d2, msg);
        expect2D(uc, d.d1, d.d2);
        mirvoFree2DArrayUnsignedChar(uc);
        auto *d2 = mirvoAlloc2DArrayDouble(d.d1, d.d2, msg);
        expect2D(d2, d.d1, d.d2);
        mirvoFree2DArrayDouble(d2);
        auto *f2 = mirvoAlloc2DArrayFloat(d.d1, d.d2, msg);
        expect2D(f2, d.d1, d.d2);
        mirvoFree2DArrayFloat(f2);
        auto *c2 = mirvoAlloc2DArrayComplex(d.d1, d.d2, msg);
        expect2D(c2, d.d1, d.d2);
        mirvoFree2DArrayComplex(c2);
        auto *d3 = mirvoAlloc3DArrayDouble(d.d1, d.d2, d.d3, msg);
        expect3D(d3, d.d1, d.d2, d.d3);
        mirvoFree3DArrayDouble(d3);
        auto *f3 = mirvoAlloc3DArrayFloat(d.d1, d.d2, d.d3, msg);
        expect3D(f3, d.d1, d.d2, d.d3);
        mirvoFree3DArrayFloat(f3);
        auto *c3 = mirvoAlloc3DArrayComplex(d.d1, d.d2, d.d3, msg);
        expect3D(c3, d.d1, d.d2, d.d3);
        mirvoFree3DArrayComplex(c3);
        // One buffer serves all the calls above, so a successful constructor must not write a
        // message.
        EXPECT_STREQ(msg, "");
    }
}

// A refusal: a constructor called with a bad dimension or block, and the
// exact line it leaves in the message buffer.
struct Refusal {
    const char *name;
    // A std::function and not a plain function pointer, because some cases capture the local block
    // by reference.
    std::function<bool(char *)> returnsNull;
    const char *message;
};

// The number after the file name is part of the compared text, so changing it in the library means
// changing it here. The typed wrappings are expected to give the same text as the generic wrapping
// of their rank.
TEST(Arrays, RefusalsLeaveTheirExactMessage) {
    // A valid block for the cases that must fail on a dimension alone. It has to outlive the loop
    // below, as the lambdas refer to it.
    double block[8] = {};
    const std::vector<Refusal> cases = {
        {"2D unsigned char", [](char *m) { return !mirvoAlloc2DArrayUnsignedChar(0, 2, m); },
         "mirvoMultiDimArray.cpp:60: Nil dimension"},
        {"2D double", [](char *m) { return !mirvoAlloc2DArrayDouble(2, 0, m); },
         "mirvoMultiDimArray.cpp:99: Nil dimension"},
        {"3D double", [](char *m) { return !mirvoAlloc3DArrayDouble(2, 2, 0, m); },
         "mirvoMultiDimArray.cpp:138: Nil dimension"},
        {"2D float", [](char *m) { return !mirvoAlloc2DArrayFloat(0, 0, m); },
         "mirvoMultiDimArray.cpp:183: Nil dimension"},
        {"3D float", [](char *m) { return !mirvoAlloc3DArrayFloat(0, 1, 1, m); },
         "mirvoMultiDimArray.cpp:222: Nil dimension"},
        {"2D complex", [](char *m) { return !mirvoAlloc2DArrayComplex(1, 0, m); },
         "mirvoMultiDimArray.cpp:268: Nil dimension"},
        {"3D complex", [](char *m) { return !mirvoAlloc3DArrayComplex(3, 0, 4, m); },
         "mirvoMultiDimArray.cpp:310: One of the mirvoCOMPLEX 3D-array dimension is null"},
        // The zero dimension is reported before the null block.
        {"wrap 2D zero and null", [](char *m) { return !mirvoWrap2DArray(nullptr, 0, 2, 8, m); },
         "mirvoMultiDimArray.cpp:365: Nil dimension"},
        {"wrap 2D null", [](char *m) { return !mirvoWrap2DArray(nullptr, 2, 2, 8, m); },
         "mirvoMultiDimArray.cpp:372: Array to wrap NULL"},
        {"wrap 2D float", [](char *m) { return !mirvoWrap2DArrayFloat(nullptr, 2, 2, m); },
         "mirvoMultiDimArray.cpp:372: Array to wrap NULL"},
        {"wrap 2D uchar", [](char *m) { return !mirvoWrap2DArrayUnsignedChar(nullptr, 0, 2, m); },
         "mirvoMultiDimArray.cpp:365: Nil dimension"},
        {"wrap 2D double", [&](char *m) { return !mirvoWrap2DArrayDouble(block, 2, 0, m); },
         "mirvoMultiDimArray.cpp:365: Nil dimension"},
        {"wrap 3D", [&](char *m) { return !mirvoWrap3DArray(block, 2, 2, 0, 8, m); },
         "mirvoMultiDimArray.cpp:416: Nil dimension"},
        {"wrap 3D null", [](char *m) { return !mirvoWrap3DArrayDouble(nullptr, 2, 2, 2, m); },
         "mirvoMultiDimArray.cpp:423: Array to wrap NULL"},
        {"wrap 3D float", [](char *m) { return !mirvoWrap3DArrayFloat(nullptr, 0, 2, 2, m); },
         "mirvoMultiDimArray.cpp:416: Nil dimension"},
        {"wrap 4D", [&](char *m) { return !mirvoWrap4DArray(block, 1, 2, 2, 0, 8, m); },
         "mirvoMultiDimArray.cpp:476: Nil dimension"},
        {"wrap 4D null", [](char *m) { return !mirvoWrap4DArrayDouble(nullptr, 1, 2, 2, 2, m); },
         "mirvoMultiDimArray.cpp:483: Array to wrap NULL"},
        // Negative dimensions are refused like zero ones.
        {"negative", [](char *m) { return !mirvoAlloc2DArrayDouble(-3, 2, m); },
         "mirvoMultiDimArray.cpp:99: Nil dimension"},
        {"wrap negative", [&](char *m) { return !mirvoWrap2DArray(block, 2, -1, 8, m); },
         "mirvoMultiDimArray.cpp:365: Nil dimension"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        ErrorMessage msg;
        // Filled with a non-zero letter so that the comparison passes only if the call writes from
        // the start of the buffer and ends the text itself. An empty buffer would hide a missing
        // terminator.
        std::memset(msg, 'x', sizeof msg);
        EXPECT_TRUE(c.returnsNull(msg));
        EXPECT_STREQ(msg, c.message);
    }
}

// The 120 doubles each hold their own index, so a value read through a table is also its flat
// position. The vector owns the memory throughout, which is why each view must be dropped with a
// Wrapping release; an owning one would free the vector's storage.
TEST(Arrays, WrappingsIndexTheCallersBlockAndLeaveItIntact) {
    ErrorMessage msg = "";
    std::vector<double> block(2 * 3 * 4 * 5);
    std::iota(block.begin(), block.end(), 0.0);
    const std::vector<double> original = block;

    double **x2 = mirvoWrap2DArrayDouble(block.data(), 4, 30, msg);
    ASSERT_NE(x2, nullptr);
    EXPECT_EQ(x2[0], block.data());
    // Row 7 of length 4 starts at 28, so the element is 31.
    EXPECT_EQ(x2[7][3], 7 * 4 + 3);
    mirvoFree2DArrayDoubleWrapping(x2);

    double ***x3 = mirvoWrap3DArrayDouble(block.data(), 5, 4, 6, msg);
    ASSERT_NE(x3, nullptr);
    EXPECT_EQ(x3[0][0], block.data());
    // The last element of the view: (5 * 4 + 3) * 5 + 4 = 119.
    EXPECT_EQ(x3[5][3][4], (5 * 4 + 3) * 5 + 4);
    mirvoFree3DArrayDoubleWrapping(x3);

    double ****x4 = mirvoWrap4DArrayDouble(block.data(), 5, 4, 3, 2, msg);
    ASSERT_NE(x4, nullptr);
    EXPECT_EQ(x4[0][0][0], block.data());
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 5; ++l)
                    ASSERT_EQ(x4[i][j][k][l], ((i * 3 + j) * 4 + k) * 5 + l);
    mirvoFree4DArrayDoubleWrapping(x4);

    // The generic wrapping steps by elemSize bytes: a view of 16-byte
    // records over the same block.
    void **rows = mirvoWrap2DArray(block.data(), 3, 20, 16, msg);
    ASSERT_NE(rows, nullptr);
    // Compared as char pointers because the stride is in bytes: two rows of three 16-byte records
    // are 96 bytes, or 12 doubles, into the block.
    EXPECT_EQ(static_cast<char *>(rows[2]), reinterpret_cast<char *>(block.data()) + 2 * 3 * 16);
    mirvoFree2DArrayWrapping(rows);
    void ***cube = mirvoWrap3DArray(block.data(), 2, 3, 4, 8, msg);
    ASSERT_NE(cube, nullptr);
    // This view covers just the first 24 doubles; row [3][2] starts at double 11 * 2 = 22.
    EXPECT_EQ(static_cast<double *>(cube[3][2]), block.data() + (3 * 3 + 2) * 2);
    mirvoFree3DArrayWrapping(cube);
    void ****hyper = mirvoWrap4DArray(block.data(), 5, 4, 3, 2, 8, msg);
    ASSERT_NE(hyper, nullptr);
    EXPECT_EQ(static_cast<double *>(hyper[1][2][3]), block.data() + ((1 * 3 + 2) * 4 + 3) * 5);
    // The typed 4-D release frees the same three tables.
    mirvoFree4DArrayDoubleWrapping(reinterpret_cast<double ****>(hyper));

    // The same six floats are viewed in two shapes, and both checks land on index 5, the last one.
    // The array is on the stack, so the releases must free the tables only.
    float fblock[6] = {1, 2, 3, 4, 5, 6};
    float **f2 = mirvoWrap2DArrayFloat(fblock, 3, 2, msg);
    EXPECT_EQ(f2[1][2], 6.0f);
    mirvoFree2DArrayFloatWrapping(f2);
    float ***f3 = mirvoWrap3DArrayFloat(fblock, 1, 2, 3, msg);
    EXPECT_EQ(f3[2][1][0], 6.0f);
    mirvoFree3DArrayFloatWrapping(f3);
    unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned char **b2 = mirvoWrap2DArrayUnsignedChar(bytes, 2, 2, msg);
    EXPECT_EQ(b2[1][1], 4);
    mirvoFree2DArrayUnsignedCharWrapping(b2);

    // Compared after all the releases, so neither building nor dropping a view may have changed
    // the data.
    EXPECT_EQ(block, original);
    EXPECT_STREQ(msg, "");
}

TEST(Arrays, DimensionOneAndSingleRow) {
    ErrorMessage msg = "";
    double **x = mirvoAlloc2DArrayDouble(6, 1, msg);
    ASSERT_NE(x, nullptr);
    x[0][5] = 1.5;
    EXPECT_EQ(x[0][5], 1.5);
    mirvoFree2DArrayDouble(x);
}

// The complex request asks for 2^48 elements, and its 2^32 row pointers alone pass the range of a
// 32-bit int. The wrapping spans 2^40 elements although its row table would need only 2^20
// pointers, so the refusal can't depend on that table being too large to allocate.
TEST(Arrays, OversizedRequestsFailCleanly) {
    ErrorMessage msg = "";
    EXPECT_EQ(mirvoAlloc3DArrayComplex(1 << 16, 1 << 16, 1 << 16, msg), nullptr);
    EXPECT_STREQ(msg, "mirvoMultiDimArray.cpp:310: Memory allocation failure");
    double block[1];
    EXPECT_EQ(mirvoWrap2DArray(block, 1 << 20, 1 << 20, 8, msg), nullptr);
}

// There is nothing to assert: the test passes if each release returns. Cleanup code may therefore
// call them on a constructor's null result.
TEST(Arrays, ReleasesAcceptNull) {
    mirvoFree2DArrayUnsignedChar(nullptr);
    mirvoFree2DArrayDouble(nullptr);
    mirvoFree2DArrayFloat(nullptr);
    mirvoFree2DArrayComplex(nullptr);
    mirvoFree3DArrayDouble(nullptr);
    mirvoFree3DArrayFloat(nullptr);
    mirvoFree3DArrayComplex(nullptr);
    mirvoFree4DArrayDouble(nullptr);
    mirvoFree2DArrayWrapping(nullptr);
    mirvoFree2DArrayUnsignedCharWrapping(nullptr);
    mirvoFree2DArrayFloatWrapping(nullptr);
    mirvoFree2DArrayDoubleWrapping(nullptr);
    mirvoFree3DArrayWrapping(nullptr);
    mirvoFree3DArrayFloatWrapping(nullptr);
    mirvoFree3DArrayDoubleWrapping(nullptr);
    mirvoFree4DArrayDoubleWrapping(nullptr);
}

TEST(Arrays, Free4DReleasesAllFourLevels) {
    // No 4-D allocating constructor exists: build one from the library's
    // own 4-D wrapping over a block obtained with malloc, then let the
    // owning release free everything (a leak checker would object
    // otherwise).
    ErrorMessage msg = "";
    auto *data = static_cast<double *>(std::malloc(2 * 2 * 2 * 2 * sizeof(double)));
    double ****x = mirvoWrap4DArrayDouble(data, 2, 2, 2, 2, msg);
    ASSERT_NE(x, nullptr);
    // Frees data as well as the pointer tables, so neither x nor data may be used or freed after
    // this.
    mirvoFree4DArrayDouble(x);
}

} // namespace
