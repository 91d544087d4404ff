// The exact median of more values than are worth holding: values are held
// while they are few, and otherwise the median is narrowed down over
// further passes over the same values, each holding a histogram of the
// values' leading bits and, once few values are left around the median,
// those values.
#ifndef MIRVO_CLI_EXACT_MEDIAN_H
#define MIRVO_CLI_EXACT_MEDIAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirvo::cli {

class ExactMedian {
  public:
    // At most `budget` values are held at a time (per order statistic
    // sought, two for an even count).
    explicit ExactMedian(std::size_t budget = std::size_t{1} << 22);

    // The values of a pass, in any order; every pass gives the same values.
    // NaN is not a value.
    void add(double x);
    // Ends a pass; true when the median is known, false when it needs
    // another pass. Called again once known, it stays true.
    bool endPass();

    long count() const { return static_cast<long>(count_); }
    // The median; for an even count, the mean of the two middle values.
    double value() const;

  private:
    // One order statistic being narrowed down: it is the `rank`th (from 0)
    // of the `count` values whose key starts with the `bits` bits `prefix`.
    struct Rank {
        std::uint64_t rank = 0, prefix = 0, count = 0;
        int bits = 0;
        bool known = false;
        double value = 0;
        std::vector<double> values;           // collecting: count <= budget
        std::vector<std::uint64_t> histogram; // otherwise: the next bits' counts
        int histogramBits = 0;
    };

    void startRanks();
    void feed(Rank &r, std::uint64_t key, double x);
    void settle(Rank &r);
    void prepare(Rank &r);

    std::size_t budget_;
    bool firstPass_ = true;
    bool known_ = false;
    std::uint64_t count_ = 0;
    std::vector<double> held_;       // the first pass's values, while within the budget
    std::vector<std::uint64_t> top_; // the first pass's histogram once over it
    std::vector<Rank> ranks_;        // the middle one, and the one below it for an even count
    double value_ = 0;
};

} // namespace mirvo::cli

#endif
