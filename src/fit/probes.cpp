#include "fit/probes.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace mirvo::fit {
namespace {

// A probe's four doubles, bit for bit.
struct Key {
    std::array<std::uint64_t, 4> bits;
    bool operator==(const Key &other) const { return bits == other.bits; }
};

struct KeyHash {
    std::size_t operator()(const Key &key) const {
        std::uint64_t h = 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t b : key.bits) {
            h ^= b + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9ULL;
        }
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

Key keyOf(const Probe &probe) {
    Key key;
    std::memcpy(&key.bits[0], &probe.u, sizeof(double));
    std::memcpy(&key.bits[1], &probe.v, sizeof(double));
    std::memcpy(&key.bits[2], &probe.wavelength, sizeof(double));
    std::memcpy(&key.bits[3], &probe.bandwidth, sizeof(double));
    return key;
}

} // namespace

ProbeTable::ProbeTable(const DataSet &data, const std::vector<Row> &rows, bool band, bool share) {
    legs_.resize(3 * rows.size());
    if (!share) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const Row &row = rows[r];
            if (row.observable == vis2 || row.observable == visAmp) {
                const BaselinePoint &point =
                    row.observable == vis2 ? data.vis2[row.index] : data.visAmp[row.index];
                legs_[3 * r] = {static_cast<int>(probes_.size()), false};
                probes_.push_back(
                    {point.u, point.v, point.wavelength, band ? point.bandwidth : 0.0});
                continue;
            }
            const ClosurePoint &point =
                row.observable == t3Phi ? data.t3Phi[row.index] : data.t3Amp[row.index];
            const double bandwidth = band ? point.bandwidth : 0.0;
            const Probe legs[3] = {
                {point.u1, point.v1, point.wavelength, bandwidth},
                {point.u2, point.v2, point.wavelength, bandwidth},
                {-(point.u1 + point.u2), -(point.v1 + point.v2), point.wavelength, bandwidth}};
            for (int b = 0; b < 3; ++b) {
                legs_[3 * r + b] = {static_cast<int>(probes_.size()), false};
                probes_.push_back(legs[b]);
            }
        }
        legCount_ = probes_.size();
        return;
    }
    std::unordered_map<Key, int, KeyHash> seen;
    seen.reserve(data.vis2.size() + data.visAmp.size() +
                 2 * (data.t3Phi.size() + data.t3Amp.size()));
    const auto add = [&](const Probe &probe) {
        const auto [at, added] = seen.emplace(keyOf(probe), static_cast<int>(probes_.size()));
        if (added) probes_.push_back(probe);
        return Leg{at->second, false};
    };
    // A leg that is the negative of a probe already there reads that
    // probe's conjugate; otherwise it is a probe of its own.
    const auto addOrConjugate = [&](const Probe &probe) {
        if (seen.count(keyOf(probe)) == 0) {
            const Probe negative{-probe.u, -probe.v, probe.wavelength, probe.bandwidth};
            const auto found = seen.find(keyOf(negative));
            if (found != seen.end()) return Leg{found->second, true};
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
        ++legCount_;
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
        legCount_ += 3;
    }
}

} // namespace mirvo::fit
