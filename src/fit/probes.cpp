#include "fit/probes.h"

#include <cstdint>
#include <cstring>

namespace mirvo::fit {
namespace {

static_assert(sizeof(Probe) == 4 * sizeof(double), "a probe is its four doubles");

bool sameBits(const Probe &a, const Probe &b) {
    return std::memcmp(&a, &b, sizeof(Probe)) == 0;
}

std::size_t hashOf(const Probe &probe) {
    std::uint64_t bits[4];
    std::memcpy(bits, &probe, sizeof bits);
    std::uint64_t h = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t b : bits) {
        h = (h ^ b) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
    }
    return static_cast<std::size_t>(h);
}

// The probes found so far, by their bits: open addressing over indices
// into the probes.
class Index {
  public:
    Index(const std::vector<Probe> &probes, std::size_t most) : probes_(probes) {
        std::size_t size = 16;
        while (size < 2 * most)
            size *= 2;
        slots_.assign(size, -1);
        mask_ = size - 1;
    }

    // The probe's index, or -1.
    int find(const Probe &probe) const { return slots_[slotOf(probe)]; }

    // The probe's index, `next` (which it is then given) when it is new.
    int add(const Probe &probe, int next, bool &added) {
        int &slot = slots_[slotOf(probe)];
        added = slot < 0;
        if (added) slot = next;
        return slot;
    }

  private:
    std::size_t slotOf(const Probe &probe) const {
        std::size_t at = hashOf(probe) & mask_;
        while (slots_[at] >= 0 && !sameBits(probes_[static_cast<std::size_t>(slots_[at])], probe))
            at = (at + 1) & mask_;
        return at;
    }

    const std::vector<Probe> &probes_;
    std::vector<int> slots_;
    std::size_t mask_ = 0;
};

} // namespace

ProbeTable::ProbeTable(const DataSet &data, const std::vector<Row> &rows, bool band, bool share)
    : data_(&data), rows_(&rows), band_(band), identity_(!share) {
    std::size_t most = 0;
    for (const Row &row : rows)
        most += row.observable == vis2 || row.observable == visAmp ? 1 : 3;
    legCount_ = most;
    if (identity_) return;
    legs_.resize(3 * rows.size());
    Index seen(probes_, most);
    const auto add = [&](const Probe &probe) {
        bool added = false;
        const int index = seen.add(probe, static_cast<int>(probes_.size()), added);
        if (added) probes_.push_back(probe);
        return Leg{index, false};
    };
    // A leg that is the negative of a probe already there reads that
    // probe's conjugate; otherwise it is a probe of its own.
    const auto addOrConjugate = [&](const Probe &probe) {
        if (seen.find(probe) < 0) {
            const int negative = seen.find({-probe.u, -probe.v, probe.wavelength, probe.bandwidth});
            if (negative >= 0) return Leg{negative, true};
        }
        return add(probe);
    };
    // The baselines first, so that the triangles find them whichever way
    // round they read them.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row &row = rows[r];
        if (row.observable != vis2 && row.observable != visAmp) continue;
        const BaselinePoint &point =
            row.observable == vis2 ? data.vis2[row.index] : data.visAmp[row.index];
        legs_[3 * r] = add({point.u, point.v, point.wavelength, band ? point.bandwidth : 0.0});
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row &row = rows[r];
        if (row.observable == vis2 || row.observable == visAmp) continue;
        const ClosurePoint &point =
            row.observable == t3Phi ? data.t3Phi[row.index] : data.t3Amp[row.index];
        const double bandwidth = band ? point.bandwidth : 0.0;
        legs_[3 * r] = addOrConjugate({point.u1, point.v1, point.wavelength, bandwidth});
        legs_[3 * r + 1] = addOrConjugate({point.u2, point.v2, point.wavelength, bandwidth});
        legs_[3 * r + 2] = addOrConjugate(
            {-(point.u1 + point.u2), -(point.v1 + point.v2), point.wavelength, bandwidth});
    }
}

} // namespace mirvo::fit
