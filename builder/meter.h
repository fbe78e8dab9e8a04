// Progress of a long run on standard error: bytes done of the total and the
// rate, redrawn on one line a few times a second by a thread of its own,
// and only once the run has taken more than a second. Shown only when
// standard error is a terminal and the run is not quiet; otherwise nothing
// is started at all. The work itself, on any number of threads, pays one
// relaxed atomic addition per block (`meter_add`), or nothing when the
// meter follows a descriptor's position (`meter_watch`), which it reads for
// itself. The line goes through say.h, which clears it before any other
// line is printed.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct Meter {
    const char* verb;                 // "packing", "testing", "unpacking"
    uint64_t total;                   // bytes of the input
    uint64_t passes;                  // bytes counted per byte of the input
    std::atomic<uint64_t> done;
    std::atomic<int> watch_fd;        // -1: `done` alone counts
    std::atomic<uint64_t> watch_base; // the position that counts as `done`
    bool running;
    bool stopping;
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
};

// Starts the meter when `enabled` (standard error a terminal, not quiet).
// The work reads the input `passes` times (once for each way of packing
// it); the line shows the input's bytes, the work done divided by them.
void meter_start(Meter* m, const char* verb, uint64_t total, uint64_t passes, bool enabled);
// From any thread.
inline void meter_add(Meter* m, uint64_t n) {
    m->done.fetch_add(n, std::memory_order_relaxed);
}
// From now on the bytes done are `done` plus how far the descriptor's
// position has gone past `base`.
void meter_watch(Meter* m, int fd, uint64_t base);
// Stops the thread and clears its line.
void meter_stop(Meter* m);
