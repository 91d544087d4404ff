// The closure finder: the triangles of a time group, the independent
// closures through its reference station, and the closure values of one
// triangle. The conversion driver and the triplet entries share them.
#ifndef MIRVO_CONVERSION_TRIPLETS_H
#define MIRVO_CONVERSION_TRIPLETS_H

#include "conversion/uv_rows.h"
#include "mirvo/records.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mirvo {

// Which stations two rows i < j share, decided by the first of four tests
// that holds, and the two stations left over (one of row i, one of row j).
enum class PairCase { none, firstFirst, firstSecond, secondFirst, secondSecond };

struct Pair {
    PairCase shared = PairCase::none;
    int leftOverOfI = 0;
    int leftOverOfJ = 0;
};

inline Pair pairRule(int ai, int bi, int aj, int bj) {
    if (ai == aj) return {PairCase::firstFirst, bi, bj};
    if (ai == bj) return {PairCase::firstSecond, bi, aj};
    if (bi == aj) return {PairCase::secondFirst, ai, bj};
    if (bi == bj) return {PairCase::secondSecond, ai, aj};
    return {};
}

// The triangles of one time group, found through two indexes instead of a
// walk over all row triples: rows by station (the candidates j of a row i)
// and rows by the unordered pair of their station values (the rows k that
// close a pair). Every result equals that of the triple walk "for i, for
// j > i, for k > j", in the same order: candidates j come out in increasing
// row order, and the closers of a pair too.
class TripletIndex {
  public:
    // Throws std::bad_alloc when the index cannot be held.
    void build(const UvRows &uv, int first, int last);

    // Number of (i, j, k) where rows i and j share a station and row k
    // closes the pair; *reference receives A_i of the first one, and is left
    // alone when there is none.
    std::int64_t countTriangles(int *reference) const;

    // The same reference station without the count: the walk stops at the
    // first triangle. False when there is none.
    bool findReference(int &reference) const;

    // Number of pairs (i, j) whose row i holds the reference station and that
    // at least one later row closes.
    std::int64_t countIndependent(int reference) const;

    // Number of closures forEachIndependentClosure visits: every closing
    // row of every pair countIndependent counts.
    std::int64_t countIndependentClosures(int reference) const;

    // visit(i, j, k, pair) for every closing row k of every pair counted by
    // countIndependent, rows as absolute table indexes.
    template <class Visit> void forEachIndependentClosure(int reference, Visit &&visit) const;

  private:
    struct Stations {
        int a;
        int b;
    };
    struct StationKey {
        int station;
        int row;
        bool operator<(const StationKey &o) const {
            return station != o.station ? station < o.station : row < o.row;
        }
    };
    // A third row is matched in single precision: its own station values
    // against the pair's integer stations converted to float.
    struct PairKey {
        float low;
        float high;
        int row;
        bool operator<(const PairKey &o) const {
            if (low != o.low) return low < o.low;
            if (high != o.high) return high < o.high;
            return row < o.row;
        }
    };

    template <class Visit> void forEachCandidate(int i, Visit &&visit) const;
    // visit(i, j, from, to, pair) for every pair (i, j) whose row i holds the
    // reference station, with the rows [from, to) that close it (rows of the
    // group).
    template <class Visit> void forEachReferencePair(int reference, Visit &&visit) const;
    std::pair<const PairKey *, const PairKey *> closers(const Pair &pair, int j) const;

    int first_ = 0;
    std::vector<Stations> stations_;    // by row of the group
    std::vector<StationKey> byStation_; // a row once under each of its stations
    std::vector<PairKey> byPair_;       // rows whose station values are numbers
};

template <class Visit> void TripletIndex::forEachCandidate(int i, Visit &&visit) const {
    const Stations si = stations_[static_cast<std::size_t>(i)];
    const auto rowsAfter = [&](int station) {
        const auto begin =
            std::lower_bound(byStation_.begin(), byStation_.end(), StationKey{station, i + 1});
        const auto end = std::lower_bound(begin, byStation_.end(), StationKey{station, INT_MAX});
        return std::make_pair(begin, end);
    };
    auto [p, pEnd] = rowsAfter(si.a);
    auto [q, qEnd] = si.b != si.a ? rowsAfter(si.b) : std::make_pair(pEnd, pEnd);
    // Merge both row lists in row order; a row holding both stations of row
    // i appears in both and is one candidate.
    while (p != pEnd || q != qEnd) {
        int j;
        if (q == qEnd || (p != pEnd && p->row < q->row)) {
            j = (p++)->row;
        } else if (p == pEnd || q->row < p->row) {
            j = (q++)->row;
        } else {
            j = p->row;
            ++p;
            ++q;
        }
        const Stations sj = stations_[static_cast<std::size_t>(j)];
        visit(j, pairRule(si.a, si.b, sj.a, sj.b));
    }
}

template <class Visit> void TripletIndex::forEachReferencePair(int reference, Visit &&visit) const {
    const int n = static_cast<int>(stations_.size());
    for (int i = 0; i < n; ++i) {
        const Stations si = stations_[static_cast<std::size_t>(i)];
        if (si.a != reference && si.b != reference) continue;
        forEachCandidate(i, [&](int j, const Pair &pair) {
            const auto [from, to] = closers(pair, j);
            visit(i, j, from, to, pair);
        });
    }
}

template <class Visit>
void TripletIndex::forEachIndependentClosure(int reference, Visit &&visit) const {
    forEachReferencePair(
        reference, [&](int i, int j, const PairKey *from, const PairKey *to, const Pair &pair) {
            for (const PairKey *k = from; k != to; ++k)
                visit(first_ + i, first_ + j, first_ + k->row, pair);
        });
}

int clampToInt(std::int64_t count);

// A baseline of a triangle: a row, taken as it stands or reversed (B->A,
// with conj(V) and -u, -v).
struct Baseline {
    const float *row;
    bool reversed;
    double u() const { return reversed ? -double(row[uColumn]) : double(row[uColumn]); }
    double v() const { return reversed ? -double(row[vColumn]) : double(row[vColumn]); }
    double re(std::size_t c) const { return row[firstChannelColumn + valuesPerChannel * c]; }
    double im(std::size_t c) const {
        const double value = row[firstChannelColumn + valuesPerChannel * c + 1];
        return reversed ? -value : value;
    }
    double weight(std::size_t c) const {
        return row[firstChannelColumn + valuesPerChannel * c + 2];
    }
};

// The triangle of rows i < j < k; `pair` is the pair rule of rows i and j.
// T1 = A_i, T2 = B_i, T3 = the left-over station of row j. Baseline 1
// (T1->T2) is row i as it stands. Baseline 2 (T2->T3) is row j when i and j
// share B_i, else row k; baseline 3 (T3->T1) is the other one. A row whose
// first station is the end of its baseline is reversed.
struct Triangle {
    int t1;
    int t2;
    int t3;
    Baseline b1;
    Baseline b2;
    Baseline b3;
};

Triangle triangleOf(const UvRows &uv, int i, int j, int k, const Pair &pair);

// The closure's stations, coordinates, flags and values without noise.
// Closures are independent of each other.
void closureValues(const Triangle &t, int nbWlen, Vis3TableEntry &entry);

// The noise routine on every channel of a closure whose values are in
// place, channel after channel: the draws of one closure in channel order,
// or the deviates z[0 .. nbWlen - 1] when given.
void closureNoise(const Triangle &t, int nbWlen, Vis3TableEntry &entry, const double *z = nullptr);

// Fills one closure per closing row of every independent pair into the
// entries *written, *written + 1, ... and advances *written. The table holds
// exactly the closures counted; a duplicated baseline yields more, which are
// counted on (so that the caller sees the mismatch) but never written past
// the table's end.
void fillIndependentTriplets(const TripletIndex &index, const UvRows &uv, int nbWlen, int reference,
                             Vis3 *vis3, int &written);

} // namespace mirvo

#endif
