// The worker pool: every part of a split runs exactly once, on a pool of any
// size (none included) and nested inside other parts or background work,
// and every wait returns.

#include "parallel/in_parts.h"
#include "parallel/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace {

using mirvo::Background;
using mirvo::inParts;
using mirvo::UsingPool;
using mirvo::WorkerPool;

// Counts of the calls that reached each index.
struct Coverage {
    // Sized once for the whole run, because atomics can be neither copied nor moved and the vector
    // could not grow later. Counts start at zero.
    explicit Coverage(int n) : hits(static_cast<std::size_t>(n)) {}
    void mark(int first, int last) {
        // Marks the half-open range first to last - 1, so an empty part marks nothing.
        for (int i = first; i < last; ++i)
            ++hits[static_cast<std::size_t>(i)];
    }
    bool eachOnce() const {
        // Catches an index that was missed (0) as well as one done twice (2). With no indices at
        // all it returns true, so the case of count 0 checks only that the calls return.
        for (const std::atomic<int> &h : hits)
            if (h != 1) return false;
        return true;
    }
    std::vector<std::atomic<int>> hits;
};

// A split of 0 .. count - 1 in `parts` parts, each part split again, inside
// `outer` background tasks at once.
void nestedWork(int outer, int count, int parts, Coverage &coverage) {
    std::vector<std::unique_ptr<Background>> tasks;
    // `t` is captured by value because the loop changes it while earlier tasks may already run;
    // the rest may be taken by reference since this function waits for the tasks.
    for (int t = 0; t < outer; ++t)
        tasks.push_back(std::make_unique<Background>([&, t] {
            inParts(count, parts, [&, t](int first, int last) {
                // The inner split counts from 0 within its part, so the index adds both offsets:
                // task 2 of count 64, a part from 8 and an inner start of 3 give 2 * 64 + 8 + 3 =
                // 139.
                inParts(last - first, parts, [&, t, first](int a, int b) {
                    coverage.mark(t * count + first + a, t * count + first + b);
                });
            });
        }));
    for (auto &task : tasks)
        task->wait();
}

TEST(Parallel, EveryPartRunsOnceWhateverThePool) {
    struct Case {
        int workers; // -1: no pool at all
        int outer, count, parts;
    };
    const Case cases[] = {
        {-1, 1, 100, 4},  {-1, 3, 7, 3}, {0, 2, 50, 5},  {1, 4, 64, 8},
        {3, 8, 1000, 16}, {8, 2, 3, 8},  {2, 16, 37, 1}, {4, 1, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "workers " << c.workers << ", " << c.outer
                                        << " tasks of " << c.count << " in " << c.parts);
        Coverage coverage(c.outer * c.count);
        if (c.workers < 0) {
            nestedWork(c.outer, c.count, c.parts, coverage);
        } else {
            WorkerPool pool(c.workers);
            // Declared after the pool, hence destroyed before it.
            const UsingPool using_(pool);
            nestedWork(c.outer, c.count, c.parts, coverage);
        }
        EXPECT_TRUE(coverage.eachOnce());
    }
}

TEST(Parallel, PoolIsCurrentOnlyInItsScopeAndOnItsWorkers) {
    EXPECT_EQ(mirvo::currentPool(), nullptr);
    WorkerPool pool(2);
    {
        const UsingPool using_(pool);
        EXPECT_EQ(mirvo::currentPool(), &pool);
        // Atomic, as parts may add from several threads at once.
        std::atomic<int> onPool{0};
        inParts(6, 6, [&](int, int) { onPool += mirvo::currentPool() == &pool ? 1 : 0; });
        EXPECT_EQ(onPool, 6);
    }
    EXPECT_EQ(mirvo::currentPool(), nullptr);
}

TEST(Parallel, BackgroundWorkIsDoneByWaitOrDestruction) {
    WorkerPool pool(1);
    const UsingPool using_(pool);
    int a = 0, b = 0;
    {
        Background task([&] { a = 1; });
        // Never waited for; the closing brace must finish it before `b` is read.
        Background other([&] { b = 2; });
        task.wait();
        EXPECT_EQ(a, 1);
        task.wait(); // a second wait returns at once
    }
    EXPECT_EQ(b, 2);
}

TEST(Parallel, WhatWorkThrowsReachesTheWaiterAfterEveryPartEnded) {
    WorkerPool pool(3);
    const UsingPool using_(pool);
    for (const int throwing : {0, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "part " << throwing << " throws");
        std::atomic<int> ended{0};
        EXPECT_THROW(inParts(8, 8,
                             [&](int first, int) {
                                 // Counted before the throw, so the throwing part is among the 8.
                                 ++ended;
                                 if (first == throwing) throw std::bad_alloc();
                             }),
                     std::bad_alloc);
        EXPECT_EQ(ended, 8);
    }
    Background task([] { throw std::bad_alloc(); });
    EXPECT_THROW(task.wait(), std::bad_alloc);
}

} // namespace
