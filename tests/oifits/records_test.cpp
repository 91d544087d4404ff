// OI records: allocation, windows, re-allocation, copies and release.

#include "mirvo/records.h"
#include "support/records.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// Looks at the raw bytes of the whole struct, padding included, so counts, pointers and text
// fields are covered together and a field added later is covered without a change here.
template <class Record> bool allZeroBytes(const Record &record) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Compares bytes and not values, so it also works for arrays of structs. It is stricter than == 0:
// a double of -0.0 would fail. `n` must not be negative, since the product is unsigned; with n = 0
// nothing is read.
template <class T> bool allZero(const T *values, int n) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(values);
    for (std::size_t i = 0; i < n * sizeof(T); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Checks that every per-channel field of every entry is a window of nbWlen
// zeroed elements into one contiguous, frame-major block.
template <class Entry, class T>
void expectWindows(const Entry *table, int nbEntries, int nbWlen, T *Entry::*field) {
    // Entry 0 gives the start of the block, and the other entries are measured from it. With
    // nbWlen = 4, entry 2 must point at block + 8.
    const T *block = table[0].*field;
    // A fatal assertion leaves only this helper, not the test that called it; it keeps the null
    // block from being read below.
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < nbEntries; ++i)
        EXPECT_EQ(table[i].*field, block + i * nbWlen) << i;
    EXPECT_TRUE(allZero(block, nbEntries * nbWlen));
}

// 3 frames of 2 bases make 6 entries. Entry 5 is the last one, base 1 of frame 2 (2 * 2 + 1), and
// its window starts at 5 * 4 = 20.
TEST(Records, Vis2WindowsAreFrameMajorInOneZeroedBlock) {
    Vis2 vis2{};
    ASSERT_EQ(mirvoAllocateVis2(&vis2, 3, 2, 4), mirvoSUCCESS);
    // A record counts as allocated when thisPtr holds its own address; the tests on copies further
    // down depend on this.
    EXPECT_EQ(vis2.thisPtr, &vis2);
    EXPECT_EQ(vis2.nbFrames, 3);
    EXPECT_EQ(vis2.nbBases, 2);
    EXPECT_EQ(vis2.nbWlen, 4);
    // Entry 5's window starts 20 doubles after entry 0's.
    EXPECT_EQ(vis2.table[5].vis2, vis2.table[0].vis2 + 20);
    expectWindows(vis2.table, 6, 4, &Vis2TableEntry::vis2);
    expectWindows(vis2.table, 6, 4, &Vis2TableEntry::vis2Error);
    expectWindows(vis2.table, 6, 4, &Vis2TableEntry::flag);
    EXPECT_EQ(vis2.table[5].uCoord, 0.0);
    EXPECT_EQ(vis2.table[5].targetId, 0);
    mirvoReleaseVis2(&vis2);
    // Release clears the whole record, counts included, and does not just drop the table.
    EXPECT_TRUE(allZeroBytes(vis2));
}

// Each per-channel field has its own block, so a field left out of the allocation shows up only if
// it is named here. A new per-channel field in an entry needs a line of its own.
TEST(Records, EveryTableRecordGetsAllItsWindows) {
    Vis vis{};
    ASSERT_EQ(mirvoAllocateVis(&vis, 2, 3, 5), mirvoSUCCESS);
    expectWindows(vis.table, 6, 5, &VisTableEntry::vis);
    expectWindows(vis.table, 6, 5, &VisTableEntry::sigma2Vis);
    expectWindows(vis.table, 6, 5, &VisTableEntry::visCovRI);
    expectWindows(vis.table, 6, 5, &VisTableEntry::diffVisAmp);
    expectWindows(vis.table, 6, 5, &VisTableEntry::diffVisAmpErr);
    expectWindows(vis.table, 6, 5, &VisTableEntry::diffVisPhi);
    expectWindows(vis.table, 6, 5, &VisTableEntry::diffVisPhiErr);
    expectWindows(vis.table, 6, 5, &VisTableEntry::flag);
    mirvoReleaseVis(&vis);

    Vis3 vis3{};
    ASSERT_EQ(mirvoAllocateVis3(&vis3, 2, 4, 3), mirvoSUCCESS);
    // In this record the second dimension counts closures, not bases: 2 frames of 4 closures give
    // the 8 entries checked below.
    EXPECT_EQ(vis3.nbClosures, 4);
    expectWindows(vis3.table, 8, 3, &Vis3TableEntry::vis3Amplitude);
    expectWindows(vis3.table, 8, 3, &Vis3TableEntry::vis3AmplitudeError);
    expectWindows(vis3.table, 8, 3, &Vis3TableEntry::vis3Phi);
    expectWindows(vis3.table, 8, 3, &Vis3TableEntry::vis3PhiError);
    expectWindows(vis3.table, 8, 3, &Vis3TableEntry::flag);
    mirvoReleaseVis3(&vis3);

    Photometry phot{};
    ASSERT_EQ(mirvoAllocatePhotometry(&phot, 1, 3, 2), mirvoSUCCESS);
    expectWindows(phot.table, 3, 2, &PhotometryTableEntry::fluxSumPiPj);
    expectWindows(phot.table, 3, 2, &PhotometryTableEntry::sigma2FluxSumPiPj);
    expectWindows(phot.table, 3, 2, &PhotometryTableEntry::fluxRatPiPj);
    expectWindows(phot.table, 3, 2, &PhotometryTableEntry::sigma2FluxRatPiPj);
    expectWindows(phot.table, 3, 2, &PhotometryTableEntry::PiMultPj);
    mirvoReleasePhotometry(&phot);
}

// These records hold plain arrays without windows, so it is enough that the arrays are zeroed over
// their full length. For the piston that length is frames times bases, 3 * 2 = 6.
TEST(Records, FlatRecordsGetZeroedArrays) {
    OiArray array{};
    ASSERT_EQ(mirvoAllocateOiArray(&array, 4), mirvoSUCCESS);
    EXPECT_EQ(array.nbStations, 4);
    EXPECT_TRUE(allZero(array.element, 4));
    mirvoReleaseOiArray(&array);
    EXPECT_TRUE(allZeroBytes(array));

    OiTarget target{};
    ASSERT_EQ(mirvoAllocateOiTarget(&target, 2), mirvoSUCCESS);
    EXPECT_TRUE(allZero(target.element, 2));
    mirvoReleaseOiTarget(&target);

    Wavelength wave{};
    ASSERT_EQ(mirvoAllocateWavelength(&wave, 7), mirvoSUCCESS);
    EXPECT_TRUE(allZero(wave.wlen, 7));
    EXPECT_TRUE(allZero(wave.bandwidth, 7));
    mirvoReleaseWavelength(&wave);

    Piston piston{};
    ASSERT_EQ(mirvoAllocatePiston(&piston, 3, 2), mirvoSUCCESS);
    EXPECT_TRUE(allZero(piston.pistonOPD, 6));
    EXPECT_TRUE(allZero(piston.pistonErr, 6));
    mirvoReleasePiston(&piston);
    EXPECT_TRUE(allZeroBytes(piston));
}

TEST(Records, ReallocationGivesNewCountsAndZeroedContents) {
    Vis vis{};
    ASSERT_EQ(mirvoAllocateVis(&vis, 2, 1, 3), mirvoSUCCESS);
    // Dirties the last channel of the last entry, a flag and a header text, so that the checks
    // after the second allocation would notice old contents carried over.
    vis.table[1].vis[2].re = 5.0;
    vis.table[0].flag[0] = 1;
    std::strcpy(vis.dateObs, "2020-01-01");
    // Called without a release in between: an allocated record may be allocated again with other
    // dimensions. The blocks grow from 2 * 1 * 3 = 6 to 4 * 2 * 6 = 48 elements per field.
    ASSERT_EQ(mirvoAllocateVis(&vis, 4, 2, 6), mirvoSUCCESS);
    EXPECT_EQ(vis.nbFrames, 4);
    EXPECT_EQ(vis.nbBases, 2);
    EXPECT_EQ(vis.nbWlen, 6);
    EXPECT_STREQ(vis.dateObs, "");
    expectWindows(vis.table, 8, 6, &VisTableEntry::vis);
    expectWindows(vis.table, 8, 6, &VisTableEntry::flag);
    mirvoReleaseVis(&vis);

    // Text fields of the header are empty after allocation even when the
    // record was never allocated before.
    Wavelength wave{};
    std::strcpy(wave.insName, "OLD");
    OiArray array{};
    std::strcpy(array.arrayName, "OLD");
    std::strcpy(array.coordinateFrame, "OLD");
    ASSERT_EQ(mirvoAllocateWavelength(&wave, 2), mirvoSUCCESS);
    ASSERT_EQ(mirvoAllocateOiArray(&array, 2), mirvoSUCCESS);
    EXPECT_STREQ(wave.insName, "");
    EXPECT_STREQ(array.arrayName, "");
    EXPECT_STREQ(array.coordinateFrame, "");
    mirvoReleaseWavelength(&wave);
    mirvoReleaseOiArray(&array);
}

TEST(Records, BitwiseCopyIsNotAllocatedAndFreesNothing) {
    Vis3 source{};
    ASSERT_EQ(mirvoAllocateVis3(&source, 1, 2, 3), mirvoSUCCESS);
    source.table[1].vis3Phi[2] = 0.5;
    // The copy has the source's table pointer, but its thisPtr still holds the address of the
    // source. That mismatch tells the library that the copy owns nothing.
    Vis3 copy = source;
    // Must clear the copy without freeing the table it shares with the source.
    mirvoReleaseVis3(&copy);
    EXPECT_TRUE(allZeroBytes(copy));
    // The source still owns readable memory (a sanitizer build would catch
    // a use after free here).
    EXPECT_EQ(source.thisPtr, &source);
    EXPECT_EQ(source.table[1].vis3Phi[2], 0.5);

    // Re-allocating the copy does not give back the source's memory.
    Vis3 copy2 = source;
    ASSERT_EQ(mirvoAllocateVis3(&copy2, 1, 1, 1), mirvoSUCCESS);
    EXPECT_EQ(source.table[1].vis3Phi[2], 0.5);
    // copy2 now owns a table of its own, so both records are released, each for its own memory.
    // The source goes last because the checks above still read its table.
    mirvoReleaseVis3(&copy2);
    mirvoReleaseVis3(&source);
}

// Runs two rounds so that the second release meets records which the first has already handled;
// they must still be all zero afterwards.
TEST(Records, ReleasingNeverAllocatedOrTwiceIsHarmless) {
    mirvo_test::RecordSet set;
    Photometry phot{};
    Piston piston{};
    for (int round = 0; round < 2; ++round) {
        set.release();
        mirvoReleasePhotometry(&phot);
        mirvoReleasePiston(&piston);
    }
    EXPECT_TRUE(allZeroBytes(set.array) && allZeroBytes(set.target) && allZeroBytes(set.wave) &&
                allZeroBytes(set.vis) && allZeroBytes(set.vis2) && allZeroBytes(set.vis3) &&
                allZeroBytes(phot) && allZeroBytes(piston));

    ASSERT_EQ(mirvoAllocateVis2(&set.vis2, 2, 2, 2), mirvoSUCCESS);
    mirvoReleaseVis2(&set.vis2);
    // The first release zeroed the record, so this one finds no thisPtr and no table and has
    // nothing to free a second time.
    mirvoReleaseVis2(&set.vis2);
    EXPECT_TRUE(allZeroBytes(set.vis2));
}

// With no targets the record still counts as allocated: thisPtr is set while the element pointer
// is null. Code using it must therefore go by nbTargets, not by thisPtr, before reading elements.
TEST(Records, TargetWithoutEntriesIsAllocatedAndEmpty) {
    OiTarget target{};
    ASSERT_EQ(mirvoAllocateOiTarget(&target, 0), mirvoSUCCESS);
    EXPECT_EQ(target.thisPtr, &target);
    EXPECT_EQ(target.element, nullptr);
    EXPECT_EQ(target.nbTargets, 0);
    // A negative count is accepted the same way, keeping the count.
    ASSERT_EQ(mirvoAllocateOiTarget(&target, -3), mirvoSUCCESS);
    // Targets differ here from the other records: mirvoAllocateOiArray refuses a count of -1, as
    // tested below.
    EXPECT_EQ(target.element, nullptr);
    EXPECT_EQ(target.nbTargets, -3);
    mirvoReleaseOiTarget(&target);
}

// Zero frames or bases leave no entries, so there is no table at all. Zero channels still give a
// table, here of 2 * 2 = 4 entries, whose windows are null. Both count as success and must be
// released like any other record.
TEST(Records, ZeroEntriesOrChannelsGiveAnEmptyAllocatedRecord) {
    struct Case {
        int frames, bases, wlen;
        bool tableExpected;
    };
    for (const Case c : {Case{0, 3, 4, false}, Case{3, 0, 4, false}, Case{2, 2, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.frames << "x" << c.bases << "x" << c.wlen);
        Vis vis{};
        ASSERT_EQ(mirvoAllocateVis(&vis, c.frames, c.bases, c.wlen), mirvoSUCCESS);
        EXPECT_EQ(vis.thisPtr, &vis);
        EXPECT_EQ(vis.table != nullptr, c.tableExpected);
        // Guards the reads below if the table is unexpectedly null. Index 3 is the last of the
        // four entries.
        if (vis.table != nullptr) {
            EXPECT_EQ(vis.table[0].vis, nullptr);
            EXPECT_EQ(vis.table[3].flag, nullptr);
        }
        mirvoReleaseVis(&vis);
        EXPECT_TRUE(allZeroBytes(vis));
    }
    Wavelength wave{};
    EXPECT_EQ(mirvoAllocateWavelength(&wave, 0), mirvoSUCCESS);
    mirvoReleaseWavelength(&wave);
    Piston piston{};
    EXPECT_EQ(mirvoAllocatePiston(&piston, 0, 5), mirvoSUCCESS);
    mirvoReleasePiston(&piston);
}

TEST(Records, FailedAllocationLeavesNothingOwned) {
    // Negative counts and products beyond any memory make the request fail.
    Vis2 vis2{};
    // Starts from a record that owns memory, so the failing call after it also shows that the
    // earlier allocation is not left behind in the record.
    ASSERT_EQ(mirvoAllocateVis2(&vis2, 2, 2, 2), mirvoSUCCESS);
    EXPECT_EQ(mirvoAllocateVis2(&vis2, -1, 2, 2), mirvoFAILURE);
    EXPECT_EQ(vis2.thisPtr, nullptr);
    EXPECT_EQ(vis2.table, nullptr);
    mirvoReleaseVis2(&vis2);

    Vis vis{};
    // The number of entries would be about 4.6e18, far beyond the range of int, so a product
    // computed in int could wrap to a small size and appear to succeed.
    EXPECT_EQ(mirvoAllocateVis(&vis, INT_MAX, INT_MAX, 1), mirvoFAILURE);
    EXPECT_EQ(vis.thisPtr, nullptr);
    // Table obtained, but a per-channel block beyond any memory.
    EXPECT_EQ(mirvoAllocateVis(&vis, 1 << 16, 1, INT_MAX), mirvoFAILURE);
    EXPECT_EQ(vis.thisPtr, nullptr);
    // The 65536 entries fit in memory, but each field would need about 1.4e14 elements. A failure
    // at this later stage must give up the table as well, so the record ends as if it had never
    // been allocated.
    EXPECT_EQ(vis.table, nullptr);
    // A negative channel count fails even when frames and bases are valid.
    EXPECT_EQ(mirvoAllocateVis(&vis, 1, 1, -2), mirvoFAILURE);
    EXPECT_EQ(vis.thisPtr, nullptr);

    Vis3 vis3{};
    EXPECT_EQ(mirvoAllocateVis3(&vis3, 2, -2, 3), mirvoFAILURE);
    EXPECT_EQ(vis3.thisPtr, nullptr);
    Photometry phot{};
    EXPECT_EQ(mirvoAllocatePhotometry(&phot, 1, 1, -1), mirvoFAILURE);
    EXPECT_EQ(phot.thisPtr, nullptr);

    OiArray array{};
    EXPECT_EQ(mirvoAllocateOiArray(&array, -1), mirvoFAILURE);
    EXPECT_EQ(array.thisPtr, nullptr);
    EXPECT_EQ(array.element, nullptr);
    Wavelength wave{};
    EXPECT_EQ(mirvoAllocateWavelength(&wave, -5), mirvoFAILURE);
    EXPECT_EQ(wave.thisPtr, nullptr);
    Piston piston{};
    EXPECT_EQ(mirvoAllocatePiston(&piston, -1, 1), mirvoFAILURE);
    EXPECT_EQ(piston.thisPtr, nullptr);
    EXPECT_EQ(mirvoAllocatePiston(&piston, INT_MAX, INT_MAX), mirvoFAILURE);
    EXPECT_EQ(piston.thisPtr, nullptr);

    // A null record is reported as a failure by the allocation and ignored by the release, so
    // neither may read through the pointer first.
    EXPECT_EQ(mirvoAllocateVis2(nullptr, 1, 1, 1), mirvoFAILURE);
    mirvoReleaseVis2(nullptr);
}

} // namespace
