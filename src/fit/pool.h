// Work spread over threads by the fitting core's parts that run many
// independent fits (bootstrap samples, search positions).
#ifndef MIRVO_FIT_POOL_H
#define MIRVO_FIT_POOL_H

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace mirvo::fit {

// Runs work(i) for i in [0, count) on `workers` threads at most; the
// calling thread is one of them. Items are handed out one at a time, so
// that slow items do not hold the others up; none is handed out once
// `stop` (when given) is set.
template <class Work>
void forEachItem(long long count, int workers, const Work &work,
                 const std::atomic<bool> *stop = nullptr) {
    workers = static_cast<int>(std::clamp<long long>(count, 1, std::max(1, workers)));
    std::atomic<long long> next{0};
    const auto stopped = [stop] { return stop && *stop; };
    const auto loop = [&] {
        for (long long i = next++; i < count && !stopped(); i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread &t : pool)
        t.join();
}

} // namespace mirvo::fit

#endif
