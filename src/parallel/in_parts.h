// Work split into contiguous parts computed at the same time.
#ifndef MIRVO_PARALLEL_IN_PARTS_H
#define MIRVO_PARALLEL_IN_PARTS_H

#include "parallel/pool.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace mirvo {

// work(first, last) over 0 .. count - 1 in `parts` contiguous parts, all but
// the last on the current pool's workers, or on threads of their own outside
// a pool (a part whose thread cannot be had runs on the caller's). For work
// whose parts are independent, so that the results do not depend on the
// number of parts. On a pool, what a part throws reaches the caller once
// every part has ended.
template <class Work> void inParts(int count, int parts, const Work &work) {
    parts = std::clamp(parts, 1, std::max(count, 1));
    const int share = count / parts, extra = count % parts;
    const auto lastOf = [&](int p, int first) { return first + share + (p < extra ? 1 : 0); };
    if (WorkerPool *pool = currentPool(); pool != nullptr && parts > 1) {
        WorkerPool::Group group;
        int first = 0;
        for (int p = 0; p + 1 < parts; ++p) {
            const int last = lastOf(p, first);
            pool->post(group, [&work, first, last] { work(first, last); });
            first = last;
        }
        try {
            work(first, count);
        } catch (...) {
            // The posted parts refer to this frame: they end first.
            try {
                pool->wait(group);
            } catch (...) {
            }
            throw;
        }
        pool->wait(group);
        return;
    }
    std::vector<std::thread> workers;
    int first = 0;
    for (int p = 0; p < parts; ++p) {
        const int last = lastOf(p, first);
        bool started = false;
        if (p + 1 < parts) {
            try {
                workers.emplace_back(work, first, last);
                started = true;
            } catch (const std::system_error &) {
            }
        }
        if (!started) work(first, last);
        first = last;
    }
    for (std::thread &worker : workers)
        worker.join();
}

} // namespace mirvo

#endif
