/*
 * Clamps the hardware thread count to 1 to 8, since the standard library reports 0 when unknown.
 */
#include "app/threads.h"

#include <algorithm>
#include <thread>

namespace mirvo::app {

int defaultThreads() {
    constexpr int most = 8;
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, most);
}

} // namespace mirvo::app
