#include "exact_median.h"

#include <algorithm>
#include <cstring>

namespace mirvo::cli {

namespace {

// Leading bits counted by the first histogram, then by each further one:
// 20 + 22 + 22 reach the whole key, where every value left is the same.
constexpr int topBits = 20;
constexpr int levelBits = 22;

// A key whose unsigned order is the values' order: the sign bit flipped
// for positive values, every bit for negative ones.
std::uint64_t keyOf(double x) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}
double valueOf(std::uint64_t key) {
    const std::uint64_t bits = (key >> 63) != 0 ? key & ~(std::uint64_t{1} << 63) : ~key;
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The bucket holding the `rank`th value of a histogram; `rank` becomes the
// rank within it.
std::size_t bucketOf(const std::vector<std::uint64_t> &histogram, std::uint64_t &rank) {
    for (std::size_t b = 0; b < histogram.size(); ++b) {
        if (rank < histogram[b]) return b;
        rank -= histogram[b];
    }
    return histogram.size() - 1; // not reached while the passes agree
}

} // namespace

ExactMedian::ExactMedian(std::size_t budget) : budget_(std::max<std::size_t>(budget, 1)) {}

void ExactMedian::add(double x) {
    if (known_) return;
    if (!firstPass_) {
        const std::uint64_t key = keyOf(x);
        for (Rank &r : ranks_)
            if (!r.known) feed(r, key, x);
        return;
    }
    ++count_;
    if (top_.empty()) {
        if (held_.size() < budget_) {
            held_.push_back(x);
            return;
        }
        top_.assign(std::size_t{1} << topBits, 0);
        for (double y : held_)
            ++top_[keyOf(y) >> (64 - topBits)];
        std::vector<double>().swap(held_);
    }
    ++top_[keyOf(x) >> (64 - topBits)];
}

void ExactMedian::feed(Rank &r, std::uint64_t key, double x) {
    if ((r.bits == 0 ? 0 : key >> (64 - r.bits)) != r.prefix) return;
    if (r.histogram.empty()) {
        r.values.push_back(x);
        return;
    }
    const std::uint64_t rest = r.bits == 0 ? key : key << r.bits;
    ++r.histogram[rest >> (64 - r.histogramBits)];
}

bool ExactMedian::endPass() {
    if (known_) return true;
    if (firstPass_) {
        firstPass_ = false;
        if (top_.empty()) {
            // Few enough to hold: the median of what was held.
            if (!held_.empty()) {
                const std::size_t half = held_.size() / 2;
                std::nth_element(held_.begin(), held_.begin() + half, held_.end());
                value_ = held_[half];
                if (held_.size() % 2 == 0)
                    value_ = (value_ + *std::max_element(held_.begin(), held_.begin() + half)) / 2;
            }
            std::vector<double>().swap(held_);
            known_ = true;
            return true;
        }
        startRanks();
    } else {
        for (Rank &r : ranks_)
            if (!r.known) settle(r);
    }
    known_ = std::all_of(ranks_.begin(), ranks_.end(), [](const Rank &r) { return r.known; });
    if (known_) {
        // As the held median computes it: the upper middle value first.
        value_ = ranks_.size() == 1 ? ranks_[0].value : (ranks_[0].value + ranks_[1].value) / 2;
        ranks_.clear();
    }
    return known_;
}

void ExactMedian::startRanks() {
    std::vector<std::uint64_t> wanted{count_ / 2};
    if (count_ % 2 == 0) wanted.push_back(count_ / 2 - 1);
    for (std::uint64_t rank : wanted) {
        Rank r;
        r.rank = rank;
        r.prefix = bucketOf(top_, r.rank);
        r.count = top_[r.prefix];
        r.bits = topBits;
        prepare(r);
        ranks_.push_back(std::move(r));
    }
    std::vector<std::uint64_t>().swap(top_);
}

// Sets up the next pass of an order statistic: its values when they fit
// the budget, else a histogram of the next bits.
void ExactMedian::prepare(Rank &r) {
    if (r.bits == 64) {
        r.value = valueOf(r.prefix); // every value left has this key
        r.known = true;
        return;
    }
    if (r.count <= budget_) {
        r.values.reserve(r.count);
        return;
    }
    r.histogramBits = std::min(levelBits, 64 - r.bits);
    r.histogram.assign(std::size_t{1} << r.histogramBits, 0);
}

void ExactMedian::settle(Rank &r) {
    if (r.histogram.empty()) {
        std::nth_element(r.values.begin(), r.values.begin() + static_cast<long>(r.rank),
                         r.values.end());
        r.value = r.values[r.rank];
        std::vector<double>().swap(r.values);
        r.known = true;
        return;
    }
    const std::uint64_t bucket = bucketOf(r.histogram, r.rank);
    r.count = r.histogram[bucket];
    r.prefix = (r.prefix << r.histogramBits) | bucket;
    r.bits += r.histogramBits;
    std::vector<std::uint64_t>().swap(r.histogram);
    prepare(r);
}

double ExactMedian::value() const {
    return value_;
}

} // namespace mirvo::cli
