#include "fit/team.h"

#include <chrono>
#include <system_error>

namespace mirvo::fit {
namespace {

// How long a worker spins for the next call before it sleeps.
constexpr auto spinFor = std::chrono::microseconds(1000);
// A call's word: its number above, its parts in the low bits, so that a
// worker reads both at once.
constexpr int partBits = 16;
constexpr std::uint64_t partMask = (std::uint64_t{1} << partBits) - 1;

// Pauses a spinning thread; past the first few thousand spins it also lets
// the core go to another thread, so that on a busy machine a spinning
// thread does not keep the one it waits for from running.
inline void relax(int spin) {
    if (spin > 4096) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace

Team::Team(int threads) {
    for (int i = 1; i < threads && i <= static_cast<int>(partMask); ++i) {
        try {
            workers_.emplace_back([this, i] { serve(i); });
        } catch (const std::system_error &) {
            break;
        }
    }
}

Team::~Team() {
    stopping_ = true;
    { const std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

void Team::run(int parts, const std::function<void(int)> &work) {
    if (parts <= 1 || workers_.empty()) {
        for (int part = 0; part < parts; ++part)
            work(part);
        return;
    }
    parts = std::min(parts, size());
    work_ = &work;
    remaining_.store(parts - 1, std::memory_order_relaxed);
    const std::uint64_t number = (generation_.load(std::memory_order_relaxed) >> partBits) + 1;
    generation_.store((number << partBits) | static_cast<std::uint64_t>(parts));
    if (sleeping_.load() > 0) {
        { const std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
    work(0);
    for (int spin = 0; remaining_.load(std::memory_order_acquire) > 0; ++spin)
        relax(spin);
}

void Team::serve(int index) {
    // The word before any call: a worker may start after the first call.
    std::uint64_t seen = 0;
    while (true) {
        std::uint64_t word = generation_.load(std::memory_order_acquire);
        if (word == seen) {
            const auto until = std::chrono::steady_clock::now() + spinFor;
            for (int spin = 0; word == seen && !stopping_; ++spin) {
                relax(spin);
                word = generation_.load(std::memory_order_acquire);
                if (spin % 256 == 255 && std::chrono::steady_clock::now() > until) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ++sleeping_;
                    wake_.wait(lock, [&] { return generation_.load() != seen || stopping_; });
                    --sleeping_;
                    word = generation_.load(std::memory_order_acquire);
                }
            }
        }
        if (stopping_) return;
        seen = word;
        if (index < static_cast<int>(word & partMask)) {
            (*work_)(index);
            remaining_.fetch_sub(1, std::memory_order_release);
        }
    }
}

} // namespace mirvo::fit
