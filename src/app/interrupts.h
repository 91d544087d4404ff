// What an interrupted run leaves: nothing. Every temporary a run stages
// beside an output (the conversion's folder, a text file being written)
// carries the process id in its name; while an InterruptCleanup lives,
// SIGINT and SIGTERM remove the process's own temporaries in the output
// folders before the process ends by the signal. Temporaries that no
// handler could remove (SIGKILL, a power cut) are swept by the next run
// in the same folder once they are a day old.
#ifndef MIRVO_APP_INTERRUPTS_H
#define MIRVO_APP_INTERRUPTS_H

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace mirvo::app {

// Temporaries of any process older than this are swept, seconds.
inline constexpr std::time_t sweptAfter = 24 * 3600;

// Removes the temporaries in `folder` last changed before `now -
// sweptAfter`; returns how many.
int sweepTemporaries(const std::string &folder, std::time_t now);

// Removes this process's temporaries in `folder`.
void removeOwnTemporaries(const std::string &folder);

class InterruptCleanup {
  public:
    // `outputs` are the files the run writes; their folders are swept now
    // and watched until the object goes. Must be made before the run
    // starts threads of its own, which then leave the signals to it.
    explicit InterruptCleanup(const std::vector<std::string> &outputs);
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup &) = delete;
    InterruptCleanup &operator=(const InterruptCleanup &) = delete;

  private:
    std::vector<std::string> folders_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
    bool blocked_ = false;
};

} // namespace mirvo::app

#endif
