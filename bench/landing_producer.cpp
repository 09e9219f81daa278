// SPDX-License-Identifier: GPL-2.0-or-later
// The landing bench's producer: a channel written with the project's producer library as
// audio-shm-play writes it (each 10 ms block at the time of its first sample, stamped with that
// time), carrying a quiet 1 kHz tone in the left channel and a one-sample click on it at every
// 100 ms past each 500 ms of the host's clock (100, 600, 1100 ... ms). The stream starts on a
// whole millisecond, so each stamp is exact and each click falls on a sample.
//
//   landing_producer NAME SECONDS
// creates the channel, prints "ready", waits for a line on standard input (the documented
// start: the source is made while the producer holds), prints the stamp of its first block
// ("start_ms N"), plays for SECONDS and prints what it wrote.
#include "audio_shm_producer.h"

#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480; // 10 ms
constexpr uint64_t kClickEveryMs = 500;
constexpr uint64_t kClickAtMs = 100; // past each 500 ms: the reference's clicks are on them
constexpr float kTone = 0.1f;
constexpr float kClick = 0.8f;
constexpr double kPi = 3.14159265358979323846;

volatile std::sig_atomic_t stopped = 0;

// A stop signal ends the play and closes the channel, so that no name is left behind.
void Stop(int) {
    stopped = 1;
}

void SleepUntil(uint64_t ns) {
    timespec t{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR && !stopped) {
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: landing_producer NAME SECONDS\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = Stop; // no SA_RESTART: the wait for the go-ahead ends too
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    const char *name = argv[1];
    const int seconds = std::atoi(argv[2]);
    audio_shm_producer *p = nullptr;
    const int created =
        audio_shm_producer_create_utf8(name, nullptr, kFrames * 2 * sizeof(float), &p);
    if (created != AUDIO_SHM_PRODUCER_OK) {
        std::fprintf(stderr, "landing_producer: creating '%s' failed (error %d)\n", name, created);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr || stopped) {
        audio_shm_producer_close(p);
        return 1;
    }
    const uint64_t start_ms = audio_shm_producer_host_clock_ms() + 1;
    std::printf("start_ms %llu\n", static_cast<unsigned long long>(start_ms));
    std::fflush(stdout);
    const uint64_t blocks = static_cast<uint64_t>(seconds) * kRate / kFrames;
    audio_shm_block_info info{};
    info.sample_rate = kRate;
    info.channels = 2;
    info.bits_per_sample = 32;
    info.audio_format = 4; // float, interleaved
    std::vector<float> block(kFrames * 2);
    uint64_t written = 0, dropped = 0, clicks = 0;
    for (uint64_t k = 0; k < blocks && !stopped; ++k) {
        const uint64_t stamp_ms = start_ms + k * kFrames * 1000 / kRate;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const uint64_t index = k * kFrames + i;
            const bool click = index % (kRate / 1000) == 0 &&
                               (start_ms + index * 1000 / kRate) % kClickEveryMs == kClickAtMs;
            clicks += click;
            block[2 * i] =
                click ? kClick
                      : kTone * static_cast<float>(std::sin(2 * kPi * 1000.0 * index / kRate));
            block[2 * i + 1] = 0.0f;
        }
        SleepUntil(stamp_ms * 1000000);
        info.timestamp_ms = stamp_ms;
        const int w = audio_shm_producer_write(
            p, block.data(), static_cast<uint32_t>(block.size() * sizeof(float)), &info);
        ++(w == AUDIO_SHM_PRODUCER_OK ? written : dropped);
        if (k == 0) {
            // How long the source took to take the run's first block (looked at every 0.1 ms
            // until the next block is due): what its start lead has to cover.
            const uint64_t written_ns = audio_shm_producer_host_clock_ns();
            const uint64_t next_ns = (stamp_ms + kFrames * 1000 / kRate) * 1000000;
            while (audio_shm_producer_unread(p) != 0 &&
                   audio_shm_producer_host_clock_ns() + 100000 < next_ns && !stopped) {
                SleepUntil(audio_shm_producer_host_clock_ns() + 100000);
            }
            const uint64_t now = audio_shm_producer_host_clock_ns();
            if (audio_shm_producer_unread(p) == 0) {
                std::printf("first block taken %.2f ms after its write, %.2f ms after its stamp\n",
                            (now - written_ns) / 1e6, (now - stamp_ms * 1000000) / 1e6);
            } else {
                std::printf("first block not taken before the next was due\n");
            }
            std::fflush(stdout);
        }
    }
    audio_shm_producer_close(p);
    std::printf("written %llu dropped %llu clicks %llu start_ms %llu\n",
                static_cast<unsigned long long>(written), static_cast<unsigned long long>(dropped),
                static_cast<unsigned long long>(clicks), static_cast<unsigned long long>(start_ms));
    return 0;
}
