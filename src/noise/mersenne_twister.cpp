// The Mersenne twister's state renewal and block output. Both are integer
// work, the same bits whatever the instructions, so each is also compiled
// for 256-bit vectors and the processor picks its version at load time.

#include "noise/mersenne_twister.h"
#include "noise/vector_clones.h"

#include <algorithm>

namespace mirvo::noise {

namespace {

constexpr int words = 624, shift = 397;

std::uint32_t twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
    const std::uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

// Word i becomes twist(i, i + 1, i + shift), indices modulo the state.
// Split where i + shift wraps, each loop reads words that are either not yet
// renewed or renewed at least words - shift places before, so none carries
// a dependence the vector lanes could break.
MIRVO_VECTOR_CLONES void renewState(std::uint32_t *state) {
    constexpr int split = words - shift;
    for (int i = 0; i < split; ++i)
        state[i] = twist(state[i], state[i + 1], state[i + shift]);
    for (int i = split; i < words - 1; ++i)
        state[i] = twist(state[i], state[i + 1], state[i - split]);
    state[words - 1] = twist(state[words - 1], state[0], state[shift - 1]);
}

MIRVO_VECTOR_CLONES void temperWords(const std::uint32_t *from, std::uint32_t *out,
                                     std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        out[i] = MersenneTwister::temper(from[i]);
}

} // namespace

void MersenneTwister::renew() {
    renewState(state_);
    next_ = 0;
}

void MersenneTwister::generate(std::uint32_t *out, std::size_t count) {
    while (count > 0) {
        if (next_ == words) renew();
        const std::size_t n = std::min<std::size_t>(count, static_cast<std::size_t>(words - next_));
        temperWords(state_ + next_, out, n);
        next_ += static_cast<int>(n);
        out += n;
        count -= n;
    }
}

} // namespace mirvo::noise
