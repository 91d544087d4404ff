// The OI records: allocation, free and release.
//
// Every table record owns an entry table and, per per-channel field, one
// zero-filled block of (entries x nbWlen) elements; entry i's window starts
// i x nbWlen elements into the block, so the first entry's window is the
// block start and the block is given back through it.

#include "mirvo/records.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

template <class Record> bool isAllocated(const Record *record) {
    return record != nullptr && record->thisPtr == record;
}

// Number of table entries, or -1 when a count is negative or the product
// does not fit an int.
int entryCount(int nbFrames, int nbBases) {
    if (nbFrames < 0 || nbBases < 0) return -1;
    const std::int64_t n = static_cast<std::int64_t>(nbFrames) * nbBases;
    return n > INT32_MAX ? -1 : static_cast<int>(n);
}

template <class T> T *obtain(std::int64_t count) {
    if (count < 0) return nullptr;
    // calloc of zero elements may return null; a zero-length request is
    // never made (see obtainWindows and the callers).
    return static_cast<T *>(std::calloc(static_cast<std::size_t>(count), sizeof(T)));
}

// One block for the per-channel field `field` of all entries, and the
// windows into it. With no entries or no channels nothing is obtained and
// every window stays null.
template <class Entry, class T>
bool obtainWindows(Entry *table, int nbEntries, int nbWlen, T *Entry::*field) {
    if (nbEntries == 0 || nbWlen == 0) return true;
    T *block = obtain<T>(static_cast<std::int64_t>(nbEntries) * nbWlen);
    if (block == nullptr) return false;
    for (int i = 0; i < nbEntries; ++i)
        table[i].*field = block + static_cast<std::size_t>(i) * nbWlen;
    return true;
}

template <class Entry, class... Fields>
bool obtainAllWindows(Entry *table, int nbEntries, int nbWlen, Fields... fields) {
    return (obtainWindows(table, nbEntries, nbWlen, fields) && ...);
}

template <class Entry, class... Fields> void releaseBlocks(Entry *table, Fields... fields) {
    if (table == nullptr) return;
    (std::free(table[0].*fields), ...);
    std::free(table);
}

// The per-channel fields of each entry type, in the order the blocks are
// obtained.
constexpr auto visFields = std::make_tuple(
    &VisTableEntry::vis, &VisTableEntry::sigma2Vis, &VisTableEntry::visCovRI,
    &VisTableEntry::diffVisAmp, &VisTableEntry::diffVisAmpErr, &VisTableEntry::diffVisPhi,
    &VisTableEntry::diffVisPhiErr, &VisTableEntry::flag);
constexpr auto vis2Fields =
    std::make_tuple(&Vis2TableEntry::vis2, &Vis2TableEntry::vis2Error, &Vis2TableEntry::flag);
constexpr auto vis3Fields =
    std::make_tuple(&Vis3TableEntry::vis3Amplitude, &Vis3TableEntry::vis3AmplitudeError,
                    &Vis3TableEntry::vis3Phi, &Vis3TableEntry::vis3PhiError, &Vis3TableEntry::flag);
constexpr auto photometryFields =
    std::make_tuple(&PhotometryTableEntry::fluxSumPiPj, &PhotometryTableEntry::sigma2FluxSumPiPj,
                    &PhotometryTableEntry::fluxRatPiPj, &PhotometryTableEntry::sigma2FluxRatPiPj,
                    &PhotometryTableEntry::PiMultPj);

template <class Record> constexpr const auto &fieldsOf();
template <> constexpr const auto &fieldsOf<Vis>() {
    return visFields;
}
template <> constexpr const auto &fieldsOf<Vis2>() {
    return vis2Fields;
}
template <> constexpr const auto &fieldsOf<Vis3>() {
    return vis3Fields;
}
template <> constexpr const auto &fieldsOf<Photometry>() {
    return photometryFields;
}

// Gives back the table and blocks of a per-channel record and clears its
// pointers and validity word; counts and texts keep their values.
template <class Record> void freeTableRecord(Record *record) {
    if (!isAllocated(record)) return;
    std::apply([&](auto... fields) { releaseBlocks(record->table, fields...); },
               fieldsOf<Record>());
    record->table = nullptr;
    record->thisPtr = nullptr;
}

// The count of entries per frame: baselines, or closures for Vis3.
template <class Record> constexpr int Record::*perFrameCount = &Record::nbBases;
template <> constexpr int Vis3::*perFrameCount<Vis3> = &Vis3::nbClosures;

// Allocate for Vis, Vis2, Vis3 and Photometry.
template <class Record>
CompletionStatus allocateTableRecord(Record *record, int nbFrames, int nbBases, int nbWlen) {
    if (record == nullptr) return mirvoFAILURE;
    freeTableRecord(record);
    std::memset(record, 0, sizeof *record);
    record->thisPtr = record;
    record->nbFrames = nbFrames;
    record->*perFrameCount<Record> = nbBases;
    record->nbWlen = nbWlen;
    const int nbEntries = entryCount(nbFrames, nbBases);
    bool ok = nbEntries >= 0 && nbWlen >= 0;
    if (ok && nbEntries > 0) {
        using Entry = std::remove_pointer_t<decltype(record->table)>;
        record->table = obtain<Entry>(nbEntries);
        ok = record->table != nullptr &&
             std::apply(
                 [&](auto... fields) {
                     return obtainAllWindows(record->table, nbEntries, nbWlen, fields...);
                 },
                 fieldsOf<Record>());
    }
    if (!ok) {
        freeTableRecord(record);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

void mirvoFreeOiArray(OiArray *array) {
    if (!isAllocated(array)) return;
    std::free(array->element);
    std::memset(array, 0, sizeof *array);
}

void mirvoFreeOiTarget(OiTarget *target) {
    if (!isAllocated(target)) return;
    std::free(target->element);
    target->element = nullptr;
    target->nbTargets = 0;
    target->thisPtr = nullptr;
}

void mirvoFreeWavelength(Wavelength *wave) {
    if (!isAllocated(wave)) return;
    std::free(wave->wlen);
    std::free(wave->bandwidth);
    wave->wlen = nullptr;
    wave->bandwidth = nullptr;
    wave->thisPtr = nullptr;
}

void mirvoFreePiston(Piston *piston) {
    if (!isAllocated(piston)) return;
    std::free(piston->pistonOPD);
    std::free(piston->pistonErr);
    piston->pistonOPD = nullptr;
    piston->pistonErr = nullptr;
    piston->thisPtr = nullptr;
}

void mirvoFreeVis(Vis *vis) {
    freeTableRecord(vis);
}
void mirvoFreeVis2(Vis2 *vis2) {
    freeTableRecord(vis2);
}
void mirvoFreeVis3(Vis3 *vis3) {
    freeTableRecord(vis3);
}
void mirvoFreePhotometry(Photometry *phot) {
    freeTableRecord(phot);
}

template <class Record> void release(Record *record, void (*freeRecord)(Record *)) {
    if (record == nullptr) return;
    freeRecord(record);
    std::memset(record, 0, sizeof *record);
}

} // namespace

extern "C" {

MIRVO_API CompletionStatus mirvoAllocateOiArray(OiArray *array, int nbStations) {
    if (array == nullptr) return mirvoFAILURE;
    mirvoFreeOiArray(array);
    std::memset(array, 0, sizeof *array);
    array->thisPtr = array;
    array->nbStations = nbStations;
    if (nbStations == 0) return mirvoSUCCESS;
    array->element = obtain<OiArrayElement>(nbStations);
    if (array->element == nullptr) {
        mirvoFreeOiArray(array);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

MIRVO_API CompletionStatus mirvoAllocateOiTarget(OiTarget *target, int nbTargets) {
    if (target == nullptr) return mirvoFAILURE;
    mirvoFreeOiTarget(target);
    std::memset(target, 0, sizeof *target);
    target->thisPtr = target;
    target->nbTargets = nbTargets;
    // No targets: allocated and empty, keeping the count passed in.
    if (nbTargets <= 0) return mirvoSUCCESS;
    target->element = obtain<OiTargetElement>(nbTargets);
    if (target->element == nullptr) {
        mirvoFreeOiTarget(target);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

MIRVO_API CompletionStatus mirvoAllocateWavelength(Wavelength *wave, int nbWlen) {
    if (wave == nullptr) return mirvoFAILURE;
    mirvoFreeWavelength(wave);
    std::memset(wave, 0, sizeof *wave);
    wave->thisPtr = wave;
    wave->nbWlen = nbWlen;
    if (nbWlen == 0) return mirvoSUCCESS;
    wave->wlen = obtain<float>(nbWlen);
    wave->bandwidth = wave->wlen ? obtain<float>(nbWlen) : nullptr;
    if (wave->bandwidth == nullptr) {
        mirvoFreeWavelength(wave);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

MIRVO_API CompletionStatus mirvoAllocateVis(Vis *vis, int nbFrames, int nbBases, int nbWlen) {
    return allocateTableRecord(vis, nbFrames, nbBases, nbWlen);
}

MIRVO_API CompletionStatus mirvoAllocateVis2(Vis2 *vis2, int nbFrames, int nbBases, int nbWlen) {
    return allocateTableRecord(vis2, nbFrames, nbBases, nbWlen);
}

MIRVO_API CompletionStatus mirvoAllocateVis3(Vis3 *vis3, int nbFrames, int nbClosures, int nbWlen) {
    return allocateTableRecord(vis3, nbFrames, nbClosures, nbWlen);
}

MIRVO_API CompletionStatus mirvoAllocatePhotometry(Photometry *phot, int nbFrames, int nbBases,
                                                   int nbWlen) {
    return allocateTableRecord(phot, nbFrames, nbBases, nbWlen);
}

MIRVO_API CompletionStatus mirvoAllocatePiston(Piston *piston, int nbFrames, int nbBases) {
    if (piston == nullptr) return mirvoFAILURE;
    mirvoFreePiston(piston);
    std::memset(piston, 0, sizeof *piston);
    piston->thisPtr = piston;
    piston->nbFrames = nbFrames;
    piston->nbBases = nbBases;
    const int n = entryCount(nbFrames, nbBases);
    if (n == 0) return mirvoSUCCESS;
    // Both arrays must be obtained for success.
    piston->pistonOPD = obtain<float>(n);
    piston->pistonErr = piston->pistonOPD ? obtain<float>(n) : nullptr;
    if (piston->pistonErr == nullptr) {
        mirvoFreePiston(piston);
        return mirvoFAILURE;
    }
    return mirvoSUCCESS;
}

MIRVO_API void mirvoReleaseOiArray(OiArray *array) {
    release(array, mirvoFreeOiArray);
}
MIRVO_API void mirvoReleaseOiTarget(OiTarget *target) {
    release(target, mirvoFreeOiTarget);
}
MIRVO_API void mirvoReleaseWavelength(Wavelength *wave) {
    release(wave, mirvoFreeWavelength);
}
MIRVO_API void mirvoReleaseVis(Vis *vis) {
    release(vis, mirvoFreeVis);
}
MIRVO_API void mirvoReleaseVis2(Vis2 *vis2) {
    release(vis2, mirvoFreeVis2);
}
MIRVO_API void mirvoReleaseVis3(Vis3 *vis3) {
    release(vis3, mirvoFreeVis3);
}
MIRVO_API void mirvoReleasePhotometry(Photometry *phot) {
    release(phot, mirvoFreePhotometry);
}
MIRVO_API void mirvoReleasePiston(Piston *piston) {
    release(piston, mirvoFreePiston);
}

} // extern "C"
