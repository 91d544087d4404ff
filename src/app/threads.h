// How many threads a run uses when its caller does not say: the program's
// --threads default, shared by the Python package so that both run alike.
#ifndef MIRVO_APP_THREADS_H
#define MIRVO_APP_THREADS_H

namespace mirvo::app {

// One per core, at most 8 (more gains little and crowds a shared machine);
// 1 where the machine's count is unknown.
int defaultThreads();

} // namespace mirvo::app

#endif
