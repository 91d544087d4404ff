// The 32-bit Mersenne twister (the engine std::mt19937 names, whose output
// sequence the C++ standard fixes) on 32-bit words, with its state renewed
// in passes that the compiler vectorises and outputs taken in blocks.
// Seeded alike it gives std::mt19937's numbers one for one.
#ifndef MIRVO_NOISE_MERSENNE_TWISTER_H
#define MIRVO_NOISE_MERSENNE_TWISTER_H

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
    void generate(std::uint32_t *out, std::size_t count);

    // The output of a state word.
    static std::uint32_t temper(std::uint32_t y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

  private:
    static constexpr int words = 624;

    // The whole state renewed at once, once every word of it has been used.
    void renew();

    std::uint32_t state_[words];
    int next_;
};

} // namespace mirvo::noise

#endif
