// The 32-bit Mersenne twister (the engine std::mt19937 names, whose output
// sequence the C++ standard fixes) on 32-bit words, with its state renewed
// in one pass that the compiler vectorises and outputs taken in blocks.
// Seeded alike it gives std::mt19937's numbers one for one.
#ifndef MIRVO_NOISE_MERSENNE_TWISTER_H
#define MIRVO_NOISE_MERSENNE_TWISTER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace mirvo::noise {

class MersenneTwister {
  public:
    static constexpr std::uint32_t defaultSeed = 5489u;

    explicit MersenneTwister(std::uint32_t value = defaultSeed) { seed(value); }

    void seed(std::uint32_t value) {
        state_[0] = value;
        for (int i = 1; i < words; ++i)
            state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) +
                        static_cast<std::uint32_t>(i);
        next_ = words;
    }

    std::uint32_t operator()() {
        if (next_ == words) renew();
        return temper(state_[next_++]);
    }

    // The next `count` outputs, as `count` calls would give them.
    void generate(std::uint32_t *out, std::size_t count) {
        while (count > 0) {
            if (next_ == words) renew();
            const std::size_t n =
                std::min<std::size_t>(count, static_cast<std::size_t>(words - next_));
            const std::uint32_t *from = state_ + next_;
            for (std::size_t i = 0; i < n; ++i)
                out[i] = temper(from[i]);
            next_ += static_cast<int>(n);
            out += n;
            count -= n;
        }
    }

    friend bool operator==(const MersenneTwister &a, const MersenneTwister &b) {
        if (a.next_ != b.next_) return false;
        for (int i = 0; i < words; ++i)
            if (a.state_[i] != b.state_[i]) return false;
        return true;
    }

  private:
    static constexpr int words = 624, shift = 397;

    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

    static std::uint32_t twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
        const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
        return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
    }

    // Word i becomes twist(i, i + 1, i + shift), indices modulo the state.
    // Split where i + shift wraps, each loop reads words that are either
    // not yet renewed or renewed at least words - shift places before, so
    // none carries a dependence the vector lanes could break.
    void renew() {
        constexpr int split = words - shift;
        for (int i = 0; i < split; ++i)
            state_[i] = twist(state_[i], state_[i + 1], state_[i + shift]);
        for (int i = split; i < words - 1; ++i)
            state_[i] = twist(state_[i], state_[i + 1], state_[i - split]);
        state_[words - 1] = twist(state_[words - 1], state_[0], state_[shift - 1]);
        next_ = 0;
    }

    std::uint32_t state_[words];
    int next_;
};

} // namespace mirvo::noise

#endif
