// Work split into contiguous parts computed at the same time.
#ifndef MIRVO_PARALLEL_IN_PARTS_H
#define MIRVO_PARALLEL_IN_PARTS_H

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace mirvo {

// work(first, last) over 0 .. count - 1 in `parts` contiguous parts, all but
// the last on threads of their own (a part whose thread cannot be had runs
// on the caller's). For work whose parts are independent, so that the
// results do not depend on the number of parts.
template <class Work> void inParts(int count, int parts, const Work &work) {
    parts = std::clamp(parts, 1, std::max(count, 1));
    std::vector<std::thread> workers;
    const int share = count / parts, extra = count % parts;
    int first = 0;
    for (int p = 0; p < parts; ++p) {
        const int last = first + share + (p < extra ? 1 : 0);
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
