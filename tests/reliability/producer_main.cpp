// SPDX-License-Identifier: GPL-2.0-or-later
// A producer in a process of its own, for tests that kill it: reliability_producer MODE MAP LOCK
//
//   stream  writes 2 ms blocks of 16-bit stereo at 48 kHz, paced on the monotonic clock, until
//           it is killed (a full ring skips a block, as a live source would)
//   hold    writes three blocks, takes the lock, copies half of a fourth block into its slot and
//           waits, lock held, to be killed
//   closed  writes three blocks, marks the channel closed (state 3) keeping its objects, and waits
//           to be killed
//   restart takes back the channel of those names if it is closed or orphaned (or creates it),
//           then streams as `stream` does
//
// Prints "ready" on stdout once the channel exists (and, for hold, once the lock is held).
#include "audio_shm_producer.h"
#include "stereo_block.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kFrames = 96; // 2 ms at 48 kHz
constexpr uint32_t kBlockBytes = kFrames * 2 * 2;

std::u16string Utf16(const char *ascii) {
    return std::u16string(ascii, ascii + std::strlen(ascii));
}

uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

int Write(audio_shm_producer *p, uint64_t stamp_ms) {
    static const std::vector<uint8_t> block(kBlockBytes, 0x22);
    const audio_shm_block_info info = stereo_block_info(stamp_ms);
    return audio_shm_producer_write(p, block.data(), kBlockBytes, &info);
}

void SayReady() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

[[noreturn]] void Stream(audio_shm_producer *p) {
    SayReady();
    const uint64_t start = NowMs();
    auto next = std::chrono::steady_clock::now();
    for (uint64_t block = 0;; ++block) {
        Write(p, start + 2 * block);
        next += std::chrono::milliseconds(2);
        std::this_thread::sleep_until(next);
    }
}

void WriteThreeBlocks(audio_shm_producer *p) {
    const uint64_t start = NowMs();
    for (uint64_t block = 0; block < 3; ++block) {
        if (Write(p, start + 2 * block) != AUDIO_SHM_PRODUCER_OK) {
            std::_Exit(1);
        }
    }
}

[[noreturn]] void Closed(audio_shm_producer *p) {
    WriteThreeBlocks(p);
    if (audio_shm_producer_lock(p) != AUDIO_SHM_PRODUCER_OK) {
        std::_Exit(1);
    }
    audio_shm_producer_header(p)->state = AUDIO_SHM_STATE_CLOSED;
    audio_shm_producer_unlock(p);
    SayReady();
    for (;;) {
        pause();
    }
}

[[noreturn]] void Hold(audio_shm_producer *p) {
    WriteThreeBlocks(p);
    if (audio_shm_producer_lock(p) != AUDIO_SHM_PRODUCER_OK) {
        std::_Exit(1);
    }
    audio_shm_header *h = audio_shm_producer_header(p);
    const uint32_t w = h->write_index;
    std::memset(reinterpret_cast<unsigned char *>(h) + h->data_offset[w], 0x33, kBlockBytes / 2);
    h->data_size[w] = kBlockBytes / 2;
    SayReady();
    for (;;) {
        pause();
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s stream|hold|closed|restart MAP LOCK\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::u16string map = Utf16(argv[2]), lock = Utf16(argv[3]);
    audio_shm_producer *p = nullptr;
    const uint32_t size =
        audio_shm_producer_mapping_size(kBlockBytes, static_cast<uint32_t>(lock.size()));
    const int created =
        mode == "restart"
            ? audio_shm_producer_create_or_reuse(map.c_str(), lock.c_str(), size, nullptr, &p)
            : audio_shm_producer_create(map.c_str(), lock.c_str(), size, &p);
    if (created != AUDIO_SHM_PRODUCER_OK) {
        std::fprintf(stderr, "%s: cannot create the channel %s\n", argv[0], argv[2]);
        return 1;
    }
    if (mode == "stream" || mode == "restart") {
        Stream(p);
    }
    if (mode == "closed") {
        Closed(p);
    }
    if (mode == "hold") {
        Hold(p);
    }
    std::fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[1]);
    audio_shm_producer_close(p);
    return 2;
}
