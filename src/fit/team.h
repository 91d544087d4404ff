// Threads kept for a sampler's many short calls. A call of the likelihood
// takes a fraction of a millisecond, about what it costs to wake a
// sleeping thread, and the sampler calls again within microseconds: so
// between calls the threads wait by spinning for a while (about a
// millisecond) before they sleep, and a call finds them awake.
#ifndef MIRVO_FIT_TEAM_H
#define MIRVO_FIT_TEAM_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvo::fit {

class Team {
  public:
    // `threads` in all, the caller's among them (fewer when threads cannot
    // be had).
    explicit Team(int threads);
    ~Team();
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // work(part) for every part in [0, parts), parts at most size(): part 0
    // on the caller's thread, part i on worker i. Returns once all are done.
    // One call at a time; `work` must not throw.
    void run(int parts, const std::function<void(int)> &work);

  private:
    void serve(int index);

    std::vector<std::thread> workers_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> remaining_{0};
    std::atomic<int> sleeping_{0};
    std::atomic<bool> stopping_{false};
    const std::function<void(int)> *work_ = nullptr;
    int parts_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
};

} // namespace mirvo::fit

#endif
