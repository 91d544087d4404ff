// Worker threads kept for the length of a long job, such as a conversion,
// so that its many short parallel steps do not each start threads.
//
// A job sets a pool up with `UsingPool` for its duration; inParts and
// Background then run their work on the pool's workers. Outside such a
// scope they start threads of their own, as before.
#ifndef MIRVO_PARALLEL_POOL_H
#define MIRVO_PARALLEL_POOL_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirvo {

class WorkerPool {
  public:
    // Tasks that are waited for together: a waiter runs the tasks of its own
    // group that no worker has taken yet, and otherwise sleeps until the
    // group is done. A waiter never runs another group's task, so a long
    // task cannot stall it, and nested waits always finish.
    struct Group {
        int pending = 0;          // posted and not yet finished
        int waiters = 0;          // threads asleep in wait() on the group
        std::exception_ptr error; // the first a task threw, thrown again by wait()
    };

    // `workers` threads (none when threads cannot be had: then every task
    // runs on its waiter).
    explicit WorkerPool(int workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int workers() const { return static_cast<int>(threads_.size()); }

    void post(Group &group, std::function<void()> task);
    // Returns once every task of the group has finished; throws what the
    // first failing task threw.
    void wait(Group &group);

  private:
    struct Task {
        Group *group;
        std::function<void()> run;
    };
    void serve();
    void run(Task &task);

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    int idle_ = 0; // workers waiting for a task
    std::vector<std::thread> threads_;
};

// The pool of the job in progress, or nullptr.
WorkerPool *currentPool();

// Makes `pool` the current pool for the life of this object.
class UsingPool {
  public:
    explicit UsingPool(WorkerPool &pool);
    ~UsingPool();
    UsingPool(const UsingPool &) = delete;
    UsingPool &operator=(const UsingPool &) = delete;

  private:
    WorkerPool *previous_;
};

// Work started now and waited for later: on the current pool, or on a
// thread of its own outside one (on the caller, at wait(), when no thread
// can be had). wait() throws what the work threw; the destructor waits and
// drops it.
class Background {
  public:
    explicit Background(std::function<void()> work);
    ~Background();
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
    void wait();

  private:
    WorkerPool *pool_;
    WorkerPool::Group group_;
    std::function<void()> work_; // kept until wait() when it has not started
    std::thread thread_;
    std::exception_ptr error_; // of the work on its own thread
    bool waited_ = false;
};

} // namespace mirvo

#endif
