// The sliced conversion: the table a slice at a time, each slice written as
// soon as it is computed, and the settings that size the slices and the
// threads.

#include "conversion/slicing.h"
#include "conversion/diffvis.h"
#include "conversion/driver.h"
#include "conversion/messages.h"
#include "conversion/triplets.h"
#include "conversion/uv_rows.h"
#include "mirvo/conversion.h"
#include "mirvo/records.h"
#include "noise/noise_internal.h"
#include "oifits/streamed_save.h"
#include "parallel/in_parts.h"
#include "parallel/pool.h"
#include "print/printing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mirvo {

// Rows per slice of a conversion: 0 converts the whole table into records
// saved by mirvoSaveOiFile at once, a negative number lets the conversion
// size its slices from the channel count.
long &sliceRowsSetting() {
    static long rows = -1;
    return rows;
}

namespace {

// Threads of the differential-visibility synthesis: 0 (the initial setting)
// for as many as the machine has, up to 8.
int &threadsSetting() {
    static int threads = 0;
    return threads;
}

int conversionThreads() {
    if (threadsSetting() > 0) return threadsSetting();
    const unsigned hardware = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hardware, 1u, 8u));
}

// Parts of work on `count` entries of nbWlen channels: one per thread, but
// a thread for fewer than some 8 000 channels (a millisecond of work) costs more than it saves. A
// number of threads that was asked for is used whatever the size.
int partsFor(int count, int nbWlen) {
    if (threadsSetting() > 0) return threadsSetting();
    const long long channels = static_cast<long long>(count) * std::max(nbWlen, 1);
    return static_cast<int>(std::clamp<long long>(channels >> 13, 1, conversionThreads()));
}

// Working memory of one slice, record and differential-visibility synthesis
// together, stays near this size whatever the table's. Six slices are in
// hand at a time (gathered, computed, written); on the conversion benchmark
// slices from 8 to 48 MiB take the same time, and six in hand save a tenth
// of the noisy run against four.
constexpr std::size_t sliceBytes = std::size_t{8} << 20;

int rowsPerSlice(int nbWlen) {
    if (sliceRowsSetting() > 0)
        return static_cast<int>(std::min<long>(sliceRowsSetting(), INT_MAX));
    // Per channel: the complex record's fields and the synthesis's seven
    // complex working tables.
    const std::size_t perRow = sizeof(VisTableEntry) + 2 * sizeof(void *) +
                               static_cast<std::size_t>(nbWlen) *
                                   (sizeof(mirvoCOMPLEX) * 9 + sizeof(double) * 5 + sizeof(int));
    return static_cast<int>(std::clamp<std::size_t>(sliceBytes / perRow, 1, INT_MAX));
}

int closuresPerSlice(int nbWlen) {
    if (sliceRowsSetting() > 0)
        return static_cast<int>(std::min<long>(sliceRowsSetting(), INT_MAX));
    const std::size_t perClosure = sizeof(Vis3TableEntry) + static_cast<std::size_t>(nbWlen) *
                                                                (sizeof(double) * 4 + sizeof(int));
    return static_cast<int>(std::clamp<std::size_t>(sliceBytes / perClosure, 1, INT_MAX));
}

// The host's progress function and the rows it has been told of. It is
// called when the conversion starts, whenever another thousandth of the rows
// is done, and at the end, so its calls stay few however many slices there
// are.
struct ProgressSetting {
    mirvoProgressFunction function = nullptr;
    void *userData = nullptr;
};

ProgressSetting &progressSetting() {
    static ProgressSetting setting;
    return setting;
}

class Progress {
  public:
    explicit Progress(std::int64_t total) : setting_(progressSetting()), total_(total) {
        report(0, 0);
    }
    void advance(std::int64_t rows, std::int64_t bytes) {
        done_ += rows;
        if (done_ >= next_ || done_ == total_) report(done_, bytes);
    }

  private:
    void report(std::int64_t done, std::int64_t bytes) {
        if (setting_.function == nullptr || (done <= reported_ && reported_ >= 0)) return;
        setting_.function(done, total_, bytes, setting_.userData);
        reported_ = done;
        next_ = done + std::max<std::int64_t>(1, total_ / 1000);
    }

    ProgressSetting setting_;
    std::int64_t total_;
    std::int64_t done_ = 0;
    std::int64_t reported_ = -1;
    std::int64_t next_ = 0;
};

// Whether some row's station number lies beyond the 16-bit STA_INDEX
// columns, where the save of the first data table fails.
bool stationBeyondColumns(const UvRows &uv, int nbRows) {
    for (int r = 0; r < nbRows; ++r) {
        const float *row = uv.row(r);
        for (const std::size_t column : {firstStationColumn, secondStationColumn}) {
            const int station = stationNumber(row[column]);
            if (station < -32768 || station > 32767) return true;
        }
    }
    return false;
}

// The driver's own records of a table's slices in hand, released when they
// go.
template <class Record, void (*Release)(Record *)> struct SliceRecords {
    Record records[StreamedSave::buffers] = {};
    Record *pointers[StreamedSave::buffers] = {};
    SliceRecords() = default;
    SliceRecords(const SliceRecords &) = delete;
    SliceRecords &operator=(const SliceRecords &) = delete;
    ~SliceRecords() {
        for (Record &record : records)
            Release(&record);
    }
    // allocate(record) for each, until one fails.
    template <class Allocate> bool allocate(const Allocate &allocate) {
        for (int b = 0; b < StreamedSave::buffers; ++b) {
            if (allocate(records[b]) != mirvoSUCCESS) return false;
            pointers[b] = &records[b];
        }
        return true;
    }
};

// Slices in hand at a time in a table: gathered, being computed, computed,
// being written.
constexpr int slicesInHand = StreamedSave::buffers;

// The slices of one data table in three stages: while the caller's thread
// writes slice k, the pool computes the slices after it, and a gatherer
// takes in order what each slice takes in order (its noise deviates, its
// closures), up to `slicesInHand` slices in hand. gather(k) fills the
// buffers of slice k % slicesInHand, compute(record, k) reads them and
// fills the record; write(record, k) returns false on a failure, which ends
// the table. With `onCaller` every slice is gathered, computed and written
// on the caller's thread before the next: a host's rangau_ is then called
// only from the thread that called in, in the order of the draws. So is
// every slice without a pool's worker for the gatherer.
//
// Without `gatherAhead` (gather has next to nothing to do) the caller's
// thread gathers each slice as it starts its computation: no gatherer is
// woken after every slice written.
template <class Record, class Gather, class Compute, class Write>
bool sliceBySlice(int nbSlices, Record *const (&records)[slicesInHand], bool onCaller,
                  const Gather &gather, const Compute &compute, const Write &write,
                  bool gatherAhead = true) {
    constexpr int inHand = slicesInHand;
    // The gatherer needs a worker of its own.
    const WorkerPool *pool = currentPool();
    if (onCaller || pool == nullptr || pool->workers() < 1) {
        for (int k = 0; k < nbSlices; ++k) {
            gather(k);
            compute(*records[k % inHand], k);
            if (!write(*records[k % inHand], k)) return false;
        }
        return true;
    }
    if (nbSlices < 1) return true;
    if (!gatherAhead) {
        std::unique_ptr<Background> computing[inHand];
        int started = 0;
        for (int k = 0; k < nbSlices; ++k) {
            // Slice k + inHand - 1 at most: its record is the one slice k - 1
            // was written from.
            while (started < nbSlices && started < k + inHand) {
                const int j = started++;
                gather(j);
                computing[j % inHand] =
                    std::make_unique<Background>([&, j] { compute(*records[j % inHand], j); });
            }
            computing[k % inHand]->wait();
            computing[k % inHand].reset();
            if (!write(*records[k % inHand], k)) return false;
        }
        return true;
    }
    // Between the gatherer and the caller: slices gathered and written, and
    // whether the gatherer is to stop (or has stopped on a failure).
    std::mutex mutex;
    std::condition_variable changed;
    int gathered = 0, written = 0;
    bool stop = false;
    const auto update = [&](const auto &change) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    };
    Background gatherer([&] {
        for (int j = 0; j < nbSlices; ++j) {
            {
                // Slice j's buffers are free once slice j - inHand is written.
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stop || j - written < inHand; });
                if (stop) return;
            }
            try {
                gather(j);
            } catch (...) {
                update([&] { stop = true; });
                throw;
            }
            update([&] { gathered = j + 1; });
        }
    });
    // Declared after the gatherer, so it ends first: the gatherer is told
    // to stop however the caller leaves, then waited for.
    struct StopGatherer {
        const std::function<void()> stop;
        ~StopGatherer() { stop(); }
    } stopGatherer{[&] { update([&] { stop = true; }); }};
    std::unique_ptr<Background> computing[inHand];
    int started = 0;
    for (int k = 0; k < nbSlices; ++k) {
        // Every gathered slice whose record is free starts; slice k must.
        for (;;) {
            int ready = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (started <= k) changed.wait(lock, [&] { return stop || gathered > started; });
                ready = gathered;
            }
            while (started < ready && started < k + inHand) {
                const int j = started++;
                computing[j % inHand] =
                    std::make_unique<Background>([&, j] { compute(*records[j % inHand], j); });
            }
            if (started > k) break;
            // The gatherer stopped before slice k: it failed, and says how.
            gatherer.wait();
            return false;
        }
        computing[k % inHand]->wait();
        computing[k % inHand].reset();
        if (!write(*records[k % inHand], k)) return false;
        update([&] { written = k + 1; });
    }
    gatherer.wait();
    return true;
}

int sliceCount(std::int64_t total, int perSlice) {
    return static_cast<int>((total + perSlice - 1) / perSlice);
}

// A closure to compute: its rows, their pair rule and its time.
struct PendingClosure {
    int i, j, k;
    Pair pair;
    RowTime t;
};

// The independent closures of the table in the order they are written,
// handed out a slice at a time. A group's closures are found together and
// may spread over several slices.
class ClosureFeed {
  public:
    ClosureFeed(const UvRows &uv, const std::vector<TimeGroup> &groups, const ClosureCount &count)
        : uv_(uv), groups_(groups), count_(count), firstDate_(uv.row(0)[dateColumn]) {}

    void next(std::vector<PendingClosure> &slice, int capacity) {
        slice.clear();
        while (static_cast<int>(slice.size()) < capacity) {
            if (taken_ == held_.size() && !findNextGroup()) return;
            const std::size_t take =
                std::min(static_cast<std::size_t>(capacity) - slice.size(), held_.size() - taken_);
            const auto from = held_.begin() + static_cast<std::ptrdiff_t>(taken_);
            slice.insert(slice.end(), from, from + static_cast<std::ptrdiff_t>(take));
            taken_ += take;
        }
    }

  private:
    bool findNextGroup() {
        held_.clear();
        taken_ = 0;
        while (group_ < groups_.size() && count_.perGroup[group_] < 1)
            ++group_;
        if (group_ == groups_.size()) return false;
        const TimeGroup &g = groups_[group_++];
        const RowTime t = rowTime(uv_, g.first, firstDate_);
        index_.build(uv_, g.first, g.last);
        int reference = 0;
        index_.findReference(reference);
        index_.forEachIndependentClosure(reference, [&](int i, int j, int k, const Pair &pair) {
            held_.push_back({i, j, k, pair, t});
        });
        return true;
    }

    const UvRows &uv_;
    const std::vector<TimeGroup> &groups_;
    const ClosureCount &count_;
    const double firstDate_;
    TripletIndex index_;
    std::size_t group_ = 0;
    std::vector<PendingClosure> held_;
    std::size_t taken_ = 0;
};

// How a table ends: written, failed in the save (the save's message is
// given), out of memory for its slices (the conversion's message is), or
// stopped by the row source (which says why).
enum class TableEnd { written, failed, noMemory, stopped };

// What sets one data table's step apart from the others': the table, what
// the out-of-memory line names, the entries a slice holds at most (rows or
// closures) and the number of slices.
struct TablePlan {
    StreamedSave::Table table;
    const char *what;
    int perSlice;
    int nbSlices;
    bool gatherAhead = true; // sliceBySlice's
};

int entriesOf(const Vis &vis) {
    return vis.nbFrames;
}
int entriesOf(const Vis2 &vis2) {
    return vis2.nbFrames;
}
int entriesOf(const Vis3 &vis3) {
    return vis3.nbClosures;
}

// How the values are drawn: through a host's rangau_, one at a time in
// their order (serial), or as deviates of the library's generator, a
// slice's at a time (given).
struct Draws {
    bool serial;
    bool given;
};

Draws drawsOfThisConversion() {
    const bool draws = do_noise != 0 && noise::squaredVisibilityTerms().randomize;
    const bool serial = draws && !noise::ownGenerator();
    return {serial, draws && !serial};
}

// The three data tables of a sliced conversion into an open save, each
// written by one table step.
class SlicedTables {
  public:
    SlicedTables(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                 const std::vector<TimeGroup> &groups, const ClosureCount &closures, int nbClosures,
                 Draws draws, StreamedSave &save, DriverRecords &records)
        : args_(args), uv_(uv), nbWlen_(nbWlen), nbClosures_(nbClosures), draws_(draws),
          save_(save), records_(records),
          progress_(static_cast<std::int64_t>(args.nbRows) * (nbWlen > 1 ? 2 : 1) + nbClosures),
          sliceRows_(std::min(rowsPerSlice(nbWlen), args.nbRows)),
          rowSlices_(sliceCount(args.nbRows, sliceRows_)),
          wlen_(records.wave.wlen, records.wave.wlen + nbWlen),
          capacity_(std::max(1, std::min(closuresPerSlice(nbWlen), nbClosures))),
          feed_(uv, groups, closures), firstDate_(uv.row(0)[dateColumn]) {}

    TableEnd squaredVisibilities();
    TableEnd complexVisibilities();
    TableEnd closurePhases();
    // The three tables together, in slices of whole time groups, each
    // slice's rows pulled from the source once for all three; the save's
    // tables are all created (inFileOrder off) and the draws are the
    // library generator's (or none).
    TableEnd allTablesAtOnce(const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                             bool withVis);

  private:
    // allocate(record) for each slice record, then gather(k) and
    // compute(record, k) for slice k (sliceBySlice), which is then encoded,
    // written at its place and counted as progress.
    template <class Record, void (*Release)(Record *), class Allocate, class Gather, class Compute>
    TableEnd writeTable(const TablePlan &plan, const Allocate &allocate, const Gather &gather,
                        const Compute &compute);

    int rowsOf(int k) const { return std::min(sliceRows_, args_.nbRows - k * sliceRows_); }
    // The rows first .. first + count - 1 with their channels, for slice k:
    // the host's table itself, or the source's rows filled into the
    // slice's window (in parts at the same time). After a source stopped
    // the conversion nothing more is filled, computed or written.
    UvRows channelRows(int k, int first, int count);
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    // Values drawn through rangau_ are filled in the order of the draws; all
    // the rest is computed in parts at the same time.
    template <class Fill> void filled(int count, const Fill &fill) const {
        if (draws_.serial)
            fill(0, count);
        else
            inParts(count, partsFor(count, nbWlen_), fill);
    }
    // The deviates of slice k, `perValue` per channel of its `count`
    // entries, taken from the generator in slice order (none without it).
    void gatherDeviates(int k, int count, int perValue) {
        if (!draws_.given) return;
        std::vector<double> &z = deviates_[k % slicesInHand];
        z.resize(static_cast<std::size_t>(count) * nbWlen_ * perValue);
        noise::standardDeviates(z.data(), z.size());
    }
    const double *deviatesOf(int k) const {
        return draws_.given ? deviates_[k % slicesInHand].data() : nullptr;
    }
    // A table with an entry per row: slice k's entries filled in parts by
    // fill(rows, firstRow, count, entries, z), rows holding their channels, z
    // the deviates of entries[0] (`perValue` per channel) or null, then
    // complete(record).
    template <class Record, void (*Release)(Record *),
              CompletionStatus (*Allocate)(Record *, int, int, int), class Fill, class Complete>
    TableEnd rowTable(StreamedSave::Table table, const char *what, int perValue, const Fill &fill,
                      const Complete &complete);
    // The closures of slice k, their rows those of `given` or, when null,
    // pulled for them; z their deviates or null.
    void computeClosures(Vis3 &vis3, int k, const UvRows *given = nullptr,
                         const double *z = nullptr);

    const ConversionArguments &args_;
    const UvRows &uv_;
    const int nbWlen_;
    const int nbClosures_;
    const Draws draws_;
    StreamedSave &save_;
    DriverRecords &records_;
    Progress progress_;
    const int sliceRows_;
    const int rowSlices_;
    const std::vector<double> wlen_;
    const int capacity_;
    ClosureFeed feed_;
    const double firstDate_;
    std::atomic<bool> stopped_{false};
    std::vector<float> windows_[slicesInHand];
    std::vector<double> deviates_[slicesInHand];
    std::vector<PendingClosure> pending_[slicesInHand];
};

template <class Record, void (*Release)(Record *), class Allocate, class Gather, class Compute>
TableEnd SlicedTables::writeTable(const TablePlan &plan, const Allocate &allocate,
                                  const Gather &gather, const Compute &compute) {
    SliceRecords<Record, Release> slices;
    if (!slices.allocate(allocate)) {
        outOfMemory(plan.what);
        return TableEnd::noMemory;
    }
    if (save_.begin(plan.table, plan.perSlice, records_.errMsg) != mirvoSUCCESS)
        return TableEnd::failed;
    const bool written = sliceBySlice(
        plan.nbSlices, slices.pointers, draws_.serial, gather,
        [&](Record &record, int k) {
            compute(record, k);
            if (!stopped()) save_.encode(record, k % slicesInHand);
        },
        [&](Record &record, int k) {
            if (stopped()) return false;
            if (save_.writeEncoded(record, k % slicesInHand,
                                   static_cast<std::int64_t>(k) * plan.perSlice,
                                   records_.errMsg) != mirvoSUCCESS)
                return false;
            progress_.advance(entriesOf(record), save_.bytesWritten());
            return true;
        },
        plan.gatherAhead);
    if (stopped()) return TableEnd::stopped;
    return written ? TableEnd::written : TableEnd::failed;
}

UvRows SlicedTables::channelRows(int k, int first, int count) {
    const UvRowSource *source = args_.source;
    if (source == nullptr) return uv_;
    const std::size_t rowLength = static_cast<std::size_t>(args_.rowLength);
    std::vector<float> &window = windows_[k % slicesInHand];
    window.resize(static_cast<std::size_t>(count) * rowLength);
    inParts(count, partsFor(count, nbWlen_), [&](int from, int to) {
        if (stopped()) return;
        if (source->fill(source->context, first + from, to - from,
                         window.data() + static_cast<std::size_t>(from) * rowLength) == 0)
            stopped_.store(true, std::memory_order_relaxed);
    });
    return {window.data(), rowLength, first};
}

template <class Record, void (*Release)(Record *),
          CompletionStatus (*Allocate)(Record *, int, int, int), class Fill, class Complete>
TableEnd SlicedTables::rowTable(StreamedSave::Table table, const char *what, int perValue,
                                const Fill &fill, const Complete &complete) {
    return writeTable<Record, Release>(
        // Rows without draws have nothing to gather.
        {table, what, sliceRows_, rowSlices_, draws_.given},
        [&](Record &r) { return Allocate(&r, sliceRows_, 1, nbWlen_); },
        [&](int k) { gatherDeviates(k, rowsOf(k), perValue); },
        [&](Record &record, int k) {
            record.nbFrames = rowsOf(k);
            const UvRows rows = channelRows(k, k * sliceRows_, record.nbFrames);
            if (stopped()) return;
            const double *z = deviatesOf(k);
            filled(record.nbFrames, [&](int first, int last) {
                fill(rows, k * sliceRows_ + first, last - first, record.table + first,
                     z != nullptr ? z + static_cast<std::size_t>(first) * nbWlen_ * perValue
                                  : nullptr);
            });
            complete(record);
        });
}

TableEnd SlicedTables::squaredVisibilities() {
    return rowTable<Vis2, mirvoReleaseVis2, mirvoAllocateVis2>(
        StreamedSave::Table::vis2, "the squared visibilities", 1,
        [&](const UvRows &rows, int row, int count, Vis2TableEntry *entries, const double *z) {
            fillVis2(args_, rows, firstDate_, nbWlen_, row, count, entries, z);
        },
        [](Vis2 &) {});
}

TableEnd SlicedTables::complexVisibilities() {
    return rowTable<Vis, mirvoReleaseVis, mirvoAllocateVis>(
        StreamedSave::Table::vis, "the complex visibilities", 3,
        [&](const UvRows &rows, int row, int count, VisTableEntry *entries, const double *z) {
            fillVis(args_, rows, firstDate_, nbWlen_, row, count, entries, z);
        },
        [&](Vis &vis) {
            // What mirvoFakeZircaDiffVis computes, without its working
            // tables of the whole record.
            diffvis::synthesizeEntries(vis.table, vis.nbFrames, nbWlen_, wlen_.data(),
                                       partsFor(vis.nbFrames, nbWlen_));
        });
}

TableEnd SlicedTables::closurePhases() {
    const TablePlan plan{StreamedSave::Table::vis3, "the closures", capacity_,
                         sliceCount(nbClosures_, capacity_)};
    return writeTable<Vis3, mirvoReleaseVis3>(
        plan, [&](Vis3 &r) { return mirvoAllocateVis3(&r, 1, capacity_, nbWlen_); },
        [&](int k) {
            feed_.next(pending_[k % slicesInHand], capacity_);
            gatherDeviates(k, static_cast<int>(pending_[k % slicesInHand].size()), 1);
        },
        [&](Vis3 &vis3, int k) { computeClosures(vis3, k); });
}

void SlicedTables::computeClosures(Vis3 &vis3, int k, const UvRows *given, const double *zGiven) {
    const std::vector<PendingClosure> &slice = pending_[k % slicesInHand];
    const int held = static_cast<int>(slice.size());
    vis3.nbClosures = held;
    // The rows of the slice's closures: those of the groups it spans.
    int firstRow = 0, lastRow = -1;
    for (const PendingClosure &p : slice) {
        const auto [low, high] = std::minmax({p.i, p.j, p.k});
        if (lastRow < firstRow) firstRow = low, lastRow = high;
        firstRow = std::min(firstRow, low);
        lastRow = std::max(lastRow, high);
    }
    const UvRows rows =
        given != nullptr ? *given : channelRows(k, firstRow, lastRow - firstRow + 1);
    if (stopped()) return;
    const double *z = given != nullptr ? zGiven : deviatesOf(k);
    inParts(held, partsFor(held, nbWlen_), [&](int first, int last) {
        for (int e = first; e < last; ++e) {
            const PendingClosure &p = slice[static_cast<std::size_t>(e)];
            Vis3TableEntry &entry = vis3.table[e];
            entry.targetId = 1;
            entry.dateObsMJD = p.t.mjd;
            entry.time = p.t.time;
            entry.expTime = args_.expTime;
            const Triangle t = triangleOf(rows, p.i, p.j, p.k, p.pair);
            closureValues(t, nbWlen_, entry);
            if (do_noise != 0 && !draws_.serial)
                closureNoise(t, nbWlen_, entry,
                             z != nullptr ? z + static_cast<std::size_t>(e) * nbWlen_ : nullptr);
        }
    });
    if (draws_.serial)
        for (int e = 0; e < held; ++e) {
            const PendingClosure &p = slice[static_cast<std::size_t>(e)];
            closureNoise(triangleOf(rows, p.i, p.j, p.k, p.pair), nbWlen_, vis3.table[e]);
        }
}

// A slice of whole time groups: its rows, and the closures of its groups.
struct GroupSlice {
    int firstRow, rows;
    std::int64_t firstClosure;
    int closures;
};

TableEnd SlicedTables::allTablesAtOnce(const std::vector<TimeGroup> &groups,
                                       const ClosureCount &closures, bool withVis) {
    // Groups are added to a slice while it stays within the rows of one; a
    // larger group is a slice of its own.
    std::vector<GroupSlice> slices;
    std::int64_t closure = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const int size = groups[g].size();
        if (slices.empty() || slices.back().rows + size > sliceRows_)
            slices.push_back({groups[g].first, 0, closure, 0});
        slices.back().rows += size;
        slices.back().closures += closures.perGroup[g];
        closure += closures.perGroup[g];
    }
    int rowCapacity = 1, closureCapacity = 1;
    for (const GroupSlice &slice : slices) {
        rowCapacity = std::max(rowCapacity, slice.rows);
        closureCapacity = std::max(closureCapacity, slice.closures);
    }
    SliceRecords<Vis, mirvoReleaseVis> vis;
    SliceRecords<Vis2, mirvoReleaseVis2> vis2;
    SliceRecords<Vis3, mirvoReleaseVis3> vis3;
    if (withVis &&
        !vis.allocate([&](Vis &r) { return mirvoAllocateVis(&r, rowCapacity, 1, nbWlen_); })) {
        outOfMemory("the complex visibilities");
        return TableEnd::noMemory;
    }
    if (!vis2.allocate([&](Vis2 &r) { return mirvoAllocateVis2(&r, rowCapacity, 1, nbWlen_); })) {
        outOfMemory("the squared visibilities");
        return TableEnd::noMemory;
    }
    if (nbClosures_ > 0 && !vis3.allocate([&](Vis3 &r) {
            return mirvoAllocateVis3(&r, 1, closureCapacity, nbWlen_);
        })) {
        outOfMemory("the closures");
        return TableEnd::noMemory;
    }
    if ((withVis &&
         save_.begin(StreamedSave::Table::vis, rowCapacity, records_.errMsg) != mirvoSUCCESS) ||
        save_.begin(StreamedSave::Table::vis2, rowCapacity, records_.errMsg) != mirvoSUCCESS ||
        (nbClosures_ > 0 &&
         save_.begin(StreamedSave::Table::vis3, closureCapacity, records_.errMsg) != mirvoSUCCESS))
        return TableEnd::failed;

    // Each stream of deviates goes on from where its slice before left it:
    // the squared visibilities' from the generator's state now, the complex
    // ones' past all the squared ones' draws, the closures' past those.
    struct Streams {
        noise::GeneratorState squared, complex, closures;
    };
    std::optional<Streams> streams;
    if (draws_.given) {
        streams.emplace();
        streams->squared = noise::generatorState();
        noise::skipDraws(static_cast<std::int64_t>(args_.nbRows) * nbWlen_);
        streams->complex = noise::generatorState();
        if (withVis) noise::skipDraws(static_cast<std::int64_t>(args_.nbRows) * nbWlen_ * 3);
        streams->closures = noise::generatorState();
    }
    std::vector<double> squaredZ[slicesInHand], complexZ[slicesInHand];
    const auto draw = [&](noise::GeneratorState &stream, std::vector<double> &z,
                          std::size_t count) {
        z.resize(count);
        noise::setGeneratorState(stream);
        noise::standardDeviates(z.data(), z.size());
        stream = noise::generatorState();
    };

    struct Trio {
        Vis *vis;
        Vis2 *vis2;
        Vis3 *vis3;
    };
    Trio trios[slicesInHand];
    Trio *pointers[slicesInHand];
    for (int b = 0; b < slicesInHand; ++b) {
        trios[b] = {withVis ? vis.pointers[b] : nullptr, vis2.pointers[b],
                    nbClosures_ > 0 ? vis3.pointers[b] : nullptr};
        pointers[b] = &trios[b];
    }
    const bool written = sliceBySlice(
        static_cast<int>(slices.size()), pointers, false,
        [&](int k) {
            const GroupSlice &slice = slices[static_cast<std::size_t>(k)];
            const int b = k % slicesInHand;
            if (nbClosures_ > 0) feed_.next(pending_[b], slice.closures);
            if (!streams) return;
            const std::size_t rows = static_cast<std::size_t>(slice.rows) * nbWlen_;
            draw(streams->squared, squaredZ[b], rows);
            if (withVis) draw(streams->complex, complexZ[b], rows * 3);
            draw(streams->closures, deviates_[b],
                 static_cast<std::size_t>(slice.closures) * nbWlen_);
        },
        [&](Trio &trio, int k) {
            const GroupSlice &slice = slices[static_cast<std::size_t>(k)];
            const int b = k % slicesInHand;
            const UvRows rows = channelRows(k, slice.firstRow, slice.rows);
            if (stopped()) return;
            const double *z2 = streams ? squaredZ[b].data() : nullptr;
            const double *z = streams ? complexZ[b].data() : nullptr;
            trio.vis2->nbFrames = slice.rows;
            if (trio.vis != nullptr) trio.vis->nbFrames = slice.rows;
            inParts(slice.rows, partsFor(slice.rows, nbWlen_), [&](int first, int last) {
                const std::size_t at = static_cast<std::size_t>(first) * nbWlen_;
                fillVis2(args_, rows, firstDate_, nbWlen_, slice.firstRow + first, last - first,
                         trio.vis2->table + first, z2 != nullptr ? z2 + at : nullptr);
                if (trio.vis != nullptr)
                    fillVis(args_, rows, firstDate_, nbWlen_, slice.firstRow + first, last - first,
                            trio.vis->table + first, z != nullptr ? z + at * 3 : nullptr);
            });
            if (trio.vis != nullptr) {
                diffvis::synthesizeEntries(trio.vis->table, slice.rows, nbWlen_, wlen_.data(),
                                           partsFor(slice.rows, nbWlen_));
                save_.encode(*trio.vis, b);
            }
            save_.encode(*trio.vis2, b);
            if (trio.vis3 != nullptr) {
                computeClosures(*trio.vis3, k, &rows, streams ? deviates_[b].data() : nullptr);
                save_.encode(*trio.vis3, b);
            }
        },
        [&](Trio &trio, int k) {
            if (stopped()) return false;
            const GroupSlice &slice = slices[static_cast<std::size_t>(k)];
            const int b = k % slicesInHand;
            char *errMsg = records_.errMsg;
            if (trio.vis != nullptr) {
                if (save_.writeEncoded(*trio.vis, b, slice.firstRow, errMsg) != mirvoSUCCESS)
                    return false;
                progress_.advance(slice.rows, save_.bytesWritten());
            }
            if (save_.writeEncoded(*trio.vis2, b, slice.firstRow, errMsg) != mirvoSUCCESS)
                return false;
            progress_.advance(slice.rows, save_.bytesWritten());
            if (trio.vis3 != nullptr && slice.closures > 0) {
                if (save_.writeEncoded(*trio.vis3, b, slice.firstClosure, errMsg) != mirvoSUCCESS)
                    return false;
                progress_.advance(slice.closures, save_.bytesWritten());
            }
            return true;
        });
    // The generator ends where the closures' draws end, as table after
    // table it would.
    if (streams) noise::setGeneratorState(streams->closures);
    if (stopped()) return TableEnd::stopped;
    return written ? TableEnd::written : TableEnd::failed;
}

// The tables one after the other, as long as each is written, in the order
// of their draws (convertInSlices).
TableEnd writeTablesInDrawOrder(SlicedTables &tables, Draws draws, bool withVis, bool withClosures,
                                std::int64_t squaredDraws) {
    TableEnd end = TableEnd::written;
    const auto then = [&](TableEnd (SlicedTables::*table)()) {
        if (end == TableEnd::written) end = (tables.*table)();
    };
    if (draws.serial || !withVis) {
        then(&SlicedTables::squaredVisibilities);
        if (withVis) then(&SlicedTables::complexVisibilities);
    } else if (!draws.given) {
        then(&SlicedTables::complexVisibilities);
        then(&SlicedTables::squaredVisibilities);
    } else {
        // The complex visibilities' deviates follow the squared ones', which
        // are taken afterwards from where the generator stands now; the
        // closures' follow the complex ones'.
        const noise::GeneratorState squaredStart = noise::generatorState();
        noise::skipDraws(squaredDraws);
        then(&SlicedTables::complexVisibilities);
        const noise::GeneratorState closuresStart = noise::generatorState();
        noise::setGeneratorState(squaredStart);
        then(&SlicedTables::squaredVisibilities);
        noise::setGeneratorState(closuresStart);
    }
    if (withClosures) then(&SlicedTables::closurePhases);
    return end;
}

// The messages the closures' fill gives, before the file is touched; false
// when more closures would be written than counted.
bool closuresAsCounted(const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                       int nbClosures) {
    if (nbClosures <= 0) return true;
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (closures.noTriangle[g] != 0) std::fputs(noTripletsMessage, stderr);
    if (closures.produced != nbClosures) {
        std::fprintf(stderr, closureMismatchMessage, closures.produced, nbClosures);
        return false;
    }
    return true;
}

} // namespace

CompletionStatus convertInSlices(const ConversionArguments &args, const UvRows &uv, int nbWlen,
                                 const std::vector<TimeGroup> &groups, const ClosureCount &closures,
                                 const char *dateObs, DriverRecords &records) {
    if (closures.total > INT_MAX) return outOfMemory("the closures");
    const int nbClosures = static_cast<int>(closures.total);
    if (mirvo::informationalPrinting()) std::fprintf(stderr, tripletTotalMessage, nbClosures);
    if (!closuresAsCounted(groups, closures, nbClosures)) return mirvoFAILURE;

    const bool withVis = nbWlen > 1;
    const Draws draws = drawsOfThisConversion();
    // Workers for a table worth them (some 32 000 channels, or threads
    // asked for): one more than the parts of a step, as each table's
    // gatherer holds one. A smaller table is converted on the caller's
    // thread alone.
    std::optional<WorkerPool> pool;
    std::optional<UsingPool> usingPool;
    if (threadsSetting() > 0 || static_cast<long long>(args.nbRows) * nbWlen >= (1 << 15)) {
        pool.emplace(conversionThreads() + 1);
        usingPool.emplace(*pool);
    }

    StreamedSave save;
    StreamedSave::Tables tables{
        &records.array, &records.target, &records.wave, withVis ? args.nbRows : 0, args.nbRows,
        nbClosures,     nbWlen,          dateObs,       conversionThreads()};
    // A source's rows are pulled once for all three tables, which then
    // come together, each slice at its place.
    const bool atOnce = args.source != nullptr && !draws.serial;
    tables.inFileOrder = !draws.serial && !atOnce;
    // The times of OI_FLUX, as the squared visibilities' rows hold them.
    for (const TimeGroup &group : groups) {
        const double mjd = rowTime(uv, group.first, uv.row(0)[dateColumn]).mjd;
        if (tables.times.empty() || tables.times.back() != mjd) tables.times.push_back(mjd);
    }
    tables.intTime = args.expTime;
    tables.exact = {args.effWave, args.effBand};
    if (save.open(args.oifitsPath, tables, records.errMsg) != mirvoSUCCESS) return saveFailed(args);
    if (stationBeyondColumns(uv, args.nbRows)) {
        save.refuseStationIndex(records.errMsg);
        return saveFailed(args);
    }

    SlicedTables sliced(args, uv, nbWlen, groups, closures, nbClosures, draws, save, records);
    const TableEnd end =
        atOnce ? sliced.allTablesAtOnce(groups, closures, withVis)
               : writeTablesInDrawOrder(sliced, draws, withVis, nbClosures > 0,
                                        static_cast<std::int64_t>(args.nbRows) * nbWlen);
    if (end == TableEnd::noMemory || end == TableEnd::stopped) return mirvoFAILURE;
    if (end == TableEnd::failed) return saveFailed(args);
    if (save.finish(records.errMsg) != mirvoSUCCESS) return saveFailed(args);
    return mirvoSUCCESS;
}

void setConversionSliceRows(long rows) {
    sliceRowsSetting() = rows;
}

void setConversionThreads(int threads) {
    threadsSetting() = threads;
}

} // namespace mirvo

extern "C" MIRVO_API void mirvoSetProgressFunction(mirvoProgressFunction function, void *userData) {
    mirvo::progressSetting() = {function, userData};
}
