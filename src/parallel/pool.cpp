/*
 * Worker threads take tasks from one shared queue, and a thread that waits for a group runs that
 * group's queued tasks itself before it sleeps. Posting counts a task in its group; run() executes
 * it outside the lock and counts it off, and the last one wakes the waiters. One mutex guards the
 * queue, the idle count, the stop flag and the group fields. Background takes the same path when a
 * pool is current, and otherwise uses a thread or the waiting caller.
 */
#include "parallel/pool.h"

#include <system_error>
#include <utility>

namespace mirvo {
namespace {

// Per thread: the job's thread sets it, the pool's workers hold their own
// pool, so nested parallel steps find it too.
thread_local WorkerPool *current = nullptr;

} // namespace

WorkerPool::WorkerPool(int workers) {
    for (int w = 0; w < workers; ++w) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            // Threads already started stay in use; with none at all, wait() still runs the tasks.
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
}

void WorkerPool::post(Group &group, std::function<void()> task) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++group.pending;
        queue_.push_back({&group, std::move(task)});
        wake = idle_ > 0;
    }
    // A busy worker takes the task when it is done.
    if (wake) work_.notify_one();
}

void WorkerPool::run(Task &task) {
    std::exception_ptr error;
    try {
        task.run();
    } catch (...) {
        error = std::current_exception();
    }
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (error && !task.group->error) task.group->error = error;
        // Waiters sleep only while every task of their group left runs
        // elsewhere: they are woken when the last one ends.
        wake = --task.group->pending == 0 && task.group->waiters > 0;
    }
    // The group may already be gone here, since its waiter can return once the lock is released,
    // so only the local flag is read.
    if (wake) done_.notify_all();
}

void WorkerPool::wait(Group &group) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (group.pending > 0) {
        auto own = queue_.begin();
        while (own != queue_.end() && own->group != &group)
            ++own;
        if (own == queue_.end()) {
            ++group.waiters;
            done_.wait(lock, [&group] { return group.pending == 0; });
            --group.waiters;
            continue;
        }
        Task task = std::move(*own);
        queue_.erase(own);
        lock.unlock();
        run(task);
        lock.lock();
    }
    if (group.error) {
        const std::exception_ptr error = group.error;
        group.error = nullptr;
        std::rethrow_exception(error);
    }
}

void WorkerPool::serve() {
    current = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Awake with an empty queue means stopping; tasks still queued at shutdown are run first.
        if (queue_.empty()) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run(task);
        lock.lock();
    }
}

WorkerPool *currentPool() {
    return current;
}

UsingPool::UsingPool(WorkerPool &pool) : previous_(current) {
    current = &pool;
}

UsingPool::~UsingPool() {
    current = previous_;
}

Background::Background(std::function<void()> work) : pool_(current) {
    if (pool_ != nullptr) {
        pool_->post(group_, std::move(work));
        return;
    }
    try {
        thread_ = std::thread([this, work] {
            try {
                work();
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        // The lambda took its own copy, so `work` is still whole for wait() to run.
        work_ = std::move(work);
    }
}

Background::~Background() {
    try {
        wait();
    } catch (...) {
    }
}

void Background::wait() {
    if (waited_) return;
    // Set before waiting, so the destructor does not wait or rethrow a second time.
    waited_ = true;
    if (pool_ != nullptr) {
        pool_->wait(group_);
    } else if (thread_.joinable()) {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    } else if (work_) {
        work_();
    }
}

} // namespace mirvo
