// SPDX-License-Identifier: GPL-2.0-or-later
// A reader that opens a channel while the producer library is creating it: once the mapping's
// name can be found, the channel opens, every time.
#include "channel_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Whether any object has the mapping's name yet, complete or not.
bool name_visible(const shm_string &map) {
#ifdef _WIN32
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, map.c_str());
    if (h != nullptr) {
        CloseHandle(h);
    }
    return h != nullptr;
#else
    const std::string object = "/" + std::string(map.begin(), map.end());
    const int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
#endif
}

TEST(CreateRace, AChannelWhoseNameIsVisibleAlwaysOpens) {
    constexpr int kRounds = 3000;
    ChannelNames n("race");
    std::atomic<int> round{0};   // the round the producer is in
    std::atomic<int> opened{-1}; // the last round the reader is done with
    int failed = 0, tried = 0;

    std::thread reader([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load() != r) {
                std::this_thread::yield();
            }
            // Spin from the moment the producer starts creating: probe the name, then open.
            for (;;) {
                const bool visible = name_visible(n.map);
                audio_shm_handle *h = audio_shm_open(n.map.c_str());
                if (h != nullptr) {
                    audio_shm_close(h);
                    ++tried;
                    break;
                }
                if (visible) {
                    ++failed; // it was there, and still could not be opened
                    ++tried;
                }
            }
            opened.store(r);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        round.store(r);
        audio_shm_producer *p = create_producer(n, 512);
        ASSERT_NE(p, nullptr) << "round " << r;
        while (opened.load() != r) {
            std::this_thread::yield();
        }
        audio_shm_producer_close(p);
    }
    reader.join();
    EXPECT_EQ(failed, 0) << "of " << tried << " opens of a visible channel";
}

} // namespace
