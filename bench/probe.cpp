// SPDX-License-Identifier: GPL-2.0-or-later
// Interposed obs_source_output_audio and sleeps; see probe.h.
#include "probe.h"

#include "obs_host.h"

#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace bench {
namespace {

// Wraps the sleep, lock, copy and libobs output calls of the process, forwards each to the next
// definition of the symbol and adds the elapsed time to a tally of the calling thread. The return
// of a sleep stamps wake_ns, and the start of the thread's next sleep closes that iteration, turns
// the tallies into samples per block and zeroes them. The tallies are thread_local and need no
// lock; the finished samples are shared and guarded by samples_mutex. probe_start() and
// probe_stop() open and close the recording, while the tallies run on regardless.
struct ThreadState {
    uint64_t wake_ns = 0;   // return of the last sleep, 0 if unknown
    uint64_t inside_ns = 0; // time inside obs_source_output_audio since then
    uint64_t lock_ns = 0;   // time inside flock since then
    uint64_t copy_ns = 0;   // time in large memcpy calls outside libobs since then
    uint64_t io_ns = 0;     // time in the other preads and in pwrite outside libobs since then
    bool in_libobs = false;
    uint32_t outputs = 0;
    bool reader = false; // has handed a block to libobs
};

thread_local ThreadState tls;
std::atomic<bool> recording{false};
std::mutex samples_mutex;
ProbeSamples samples;
// Checked against empty_ns and own_ns separately. The other four vectors grow together with
// own_ns, so one check bounds all five and equal indexes belong to the same iteration.
constexpr size_t max_samples = 2000000;

void before_sleep() {
    // A wake_ns of 0 means that no sleep has returned on this thread yet, so the iteration has no
    // known start and is not sampled.
    if (recording.load(std::memory_order_relaxed) && tls.wake_ns != 0 && tls.reader) {
        // Read before the mutex is taken, so that waiting for another thread's push does not count
        // as the module's work.
        const uint64_t iteration = now_ns() - tls.wake_ns;
        std::lock_guard<std::mutex> lock(samples_mutex);
        if (tls.outputs == 0) {
            if (samples.empty_ns.size() < max_samples) {
                samples.empty_ns.push_back(static_cast<double>(iteration));
            }
        } else if (samples.own_ns.size() < max_samples) {
            // Per block: an iteration may hand over several.
            const double blocks = tls.outputs;
            // With an iteration of 90 us, 60 us of it inside libobs and 2 blocks handed over, own
            // is 15 us and libobs 30 us per block. The copy and io samples are parts of own, not
            // additions to it.
            samples.own_ns.push_back(static_cast<double>(iteration - tls.inside_ns) / blocks);
            samples.libobs_ns.push_back(static_cast<double>(tls.inside_ns) / blocks);
            samples.lock_ns.push_back(static_cast<double>(tls.lock_ns) / blocks);
            samples.copy_ns.push_back(static_cast<double>(tls.copy_ns) / blocks);
            samples.io_ns.push_back(static_cast<double>(tls.io_ns) / blocks);
        }
    }
    // Cleared even when nothing was recorded; otherwise time gathered before probe_start() would
    // spill into the first sample.
    tls.inside_ns = 0;
    tls.lock_ns = 0;
    tls.copy_ns = 0;
    tls.io_ns = 0;
    tls.outputs = 0;
}

void after_sleep() {
    tls.wake_ns = now_ns();
}

// RTLD_NEXT searches behind this executable. A plain lookup of the name would find the wrapper
// itself, which would then call itself without end.
template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

void probe_start() {
    {
        std::lock_guard<std::mutex> lock(samples_mutex);
        // Also discards what a thread pushed after the last probe_stop(), having seen recording
        // still true just before it.
        samples = ProbeSamples{};
    }
    recording.store(true);
}

ProbeSamples probe_stop() {
    // Cleared before the lock is taken: a push already under way finishes first, and its samples
    // are part of the result.
    recording.store(false);
    std::lock_guard<std::mutex> lock(samples_mutex);
    return std::move(samples);
}

} // namespace bench

using output_audio_fn = void (*)(obs_source_t *, const struct obs_source_audio *);
using flock_fn = int (*)(int, int);
using memcpy_fn = void *(*)(void *, const void *, size_t);
using nanosleep_fn = int (*)(const struct timespec *, struct timespec *);
using clock_nanosleep_fn = int (*)(clockid_t, int, const struct timespec *, struct timespec *);

extern "C" void obs_source_output_audio(obs_source_t *source,
                                        const struct obs_source_audio *audio) {
    static const auto forward = bench::real<output_audio_fn>("obs_source_output_audio");
    const uint64_t start = bench::now_ns();
    // While this is set, the memcpy, pread and pwrite wrappers pass straight through: libobs's own
    // copies are already in inside_ns and would be counted twice.
    bench::tls.in_libobs = true;
    forward(source, audio);
    bench::tls.in_libobs = false;
    bench::tls.inside_ns += bench::now_ns() - start;
    ++bench::tls.outputs;
    bench::tls.reader = true;
}

// Only the block copy of a reader thread is timed: a large copy outside libobs. Everything else
// passes straight through.
extern "C" void *memcpy(void *dst, const void *src, size_t n) {
    static const auto forward = bench::real<memcpy_fn>("memcpy");
    // The reader flag is first set by a thread's first output, so copies made before that are not
    // timed.
    if (n < 1024 || !bench::tls.reader || bench::tls.in_libobs) {
        return forward(dst, src, n);
    }
    const uint64_t start = bench::now_ns();
    void *result = forward(dst, src, n);
    bench::tls.copy_ns += bench::now_ns() - start;
    return result;
}

// The reader copies the header and a block out of the channel with pread on Linux.
using pread_fn = ssize_t (*)(int, void *, size_t, off_t);
namespace {
// Splits by size: a 64-byte read goes to io_ns, a 3840-byte block to copy_ns, as if it had been
// copied with memcpy.
ssize_t timed_pread(pread_fn forward, int fd, void *dst, size_t n, off_t offset) {
    if (!bench::tls.reader || bench::tls.in_libobs) {
        return forward(fd, dst, n, offset);
    }
    const uint64_t start = bench::now_ns();
    const ssize_t result = forward(fd, dst, n, offset);
    (n < 1024 ? bench::tls.io_ns : bench::tls.copy_ns) += bench::now_ns() - start;
    return result;
}
} // namespace

extern "C" ssize_t pread(int fd, void *dst, size_t n, off_t offset) {
    static const auto forward = bench::real<pread_fn>("pread");
    return timed_pread(forward, fd, dst, n, offset);
}

// glibc redirects pread to this name in code built with 64-bit file offsets, so both are wrapped.
extern "C" ssize_t pread64(int fd, void *dst, size_t n, off_t offset) {
    static const auto forward = bench::real<pread_fn>("pread64");
    return timed_pread(forward, fd, dst, n, offset);
}

// The reader writes read_index back with pwrite on Linux.
using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
namespace {
// Unlike reads, writes of every size go to io_ns.
ssize_t timed_pwrite(pwrite_fn forward, int fd, const void *src, size_t n, off_t offset) {
    if (!bench::tls.reader || bench::tls.in_libobs) {
        return forward(fd, src, n, offset);
    }
    const uint64_t start = bench::now_ns();
    const ssize_t result = forward(fd, src, n, offset);
    bench::tls.io_ns += bench::now_ns() - start;
    return result;
}
} // namespace

extern "C" ssize_t pwrite(int fd, const void *src, size_t n, off_t offset) {
    static const auto forward = bench::real<pwrite_fn>("pwrite");
    return timed_pwrite(forward, fd, src, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void *src, size_t n, off_t offset) {
    static const auto forward = bench::real<pwrite_fn>("pwrite64");
    return timed_pwrite(forward, fd, src, n, offset);
}

// Tallied on every thread, since a lock can be taken before the first output; before_sleep() uses
// the sum only for readers. A blocking call's wait for the holder is included.
extern "C" int flock(int fd, int operation) {
    static const auto forward = bench::real<flock_fn>("flock");
    const uint64_t start = bench::now_ns();
    const int rc = forward(fd, operation);
    bench::tls.lock_ns += bench::now_ns() - start;
    return rc;
}

extern "C" int nanosleep(const struct timespec *request, struct timespec *remaining) {
    static const auto forward = bench::real<nanosleep_fn>("nanosleep");
    bench::before_sleep();
    const int rc = forward(request, remaining);
    bench::after_sleep();
    return rc;
}

// A sleep can reach libc by this name or by nanosleep, so both mark the iteration's bounds. A
// sleep cut short by a signal counts as a wake too.
extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec *request,
                               struct timespec *remaining) {
    static const auto forward = bench::real<clock_nanosleep_fn>("clock_nanosleep");
    bench::before_sleep();
    const int rc = forward(clock, flags, request, remaining);
    bench::after_sleep();
    return rc;
}
