// The progress meter's thread: it wakes every quarter of a second, and from
// the first second on draws "mksfx: packing 312.5 MiB of 1.0 GiB (30%),
// 41.2 MiB/s" over the line it drew before.
#include "builder/meter.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "builder/say.h"

// A monotonic clock, so that setting the system's time does not disturb the rate.
static double meter_now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

static std::string meter_size(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024 * 1024)
        snprintf(text, sizeof text, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
    else
        snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

static void meter_draw(Meter* m, double elapsed) {
    uint64_t done = m->done.load(std::memory_order_relaxed);
    int fd = m->watch_fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A seek by 0 only asks for the position. A failure gives -1, which the test below drops.
        off_t pos = lseek(fd, 0, SEEK_CUR);
        uint64_t base = m->watch_base.load(std::memory_order_relaxed);
        if (pos > 0 && static_cast<uint64_t>(pos) > base) done += static_cast<uint64_t>(pos) - base;
    }
    // `meter_start` keeps `passes` at 1 or more. With 4 passes, 400 MiB of work shows as 100 MiB
    // of input.
    done /= m->passes;
    if (done > m->total) done = m->total;
    char line[160];
    // `meter_run` draws only once `elapsed` has reached 1.0, so the rate does not divide by zero;
    // an empty input shows 100%.
    snprintf(line, sizeof line, "mksfx: %s %s of %s (%d%%), %s/s", m->verb,
                     meter_size(static_cast<double>(done)).c_str(),
                     meter_size(static_cast<double>(m->total)).c_str(),
                     m->total ? static_cast<int>(done * 100 / m->total) : 100,
                     meter_size(static_cast<double>(done) / elapsed).c_str());
    say_progress(line);
}

static void* meter_run(void* arg) {
    Meter* m = static_cast<Meter*>(arg);
    double start = meter_now();
    pthread_mutex_lock(&m->lock);
    while (!m->stopping) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        // The wait takes an absolute time on the condition's default clock, the real-time one.
        // Nanoseconds must stay below a second: 900000000 + 250000000 becomes one second more and
        // 150000000.
        until.tv_nsec += 250000000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&m->wake, &m->lock, &until);
        double elapsed = meter_now() - start;
        // Drawn with the lock held, so `meter_stop` cannot set `stopping` in the middle of a line.
        if (!m->stopping && elapsed >= 1.0) meter_draw(m, elapsed);
    }
    pthread_mutex_unlock(&m->lock);
    return nullptr;
}

void meter_start(Meter* m, const char* verb, uint64_t total, uint64_t passes, bool enabled) {
    m->verb = verb;
    m->total = total;
    m->passes = passes < 1 ? 1 : passes;
    m->done.store(0);
    m->watch_fd.store(-1);
    m->watch_base.store(0);
    m->running = false;
    m->stopping = false;
    // `running` stays false here, and `meter_stop` then returns before it touches the lock, which
    // has not been set up.
    if (!enabled || !isatty(2)) return;
    pthread_mutex_init(&m->lock, nullptr);
    pthread_cond_init(&m->wake, nullptr);
    // If no thread can be started, the work goes on without a meter.
    m->running = pthread_create(&m->thread, nullptr, meter_run, m) == 0;
}

void meter_watch(Meter* m, int fd, uint64_t base) {
    m->watch_base.store(base, std::memory_order_relaxed);
    m->watch_fd.store(fd, std::memory_order_relaxed);
}

void meter_stop(Meter* m) {
    if (!m->running) return;
    pthread_mutex_lock(&m->lock);
    m->stopping = true;
    pthread_cond_signal(&m->wake);
    pthread_mutex_unlock(&m->lock);
    // Joined before the line is cleared, so that nothing is drawn after the clearing.
    pthread_join(m->thread, nullptr);
    m->running = false;
    say_progress_clear();
}
