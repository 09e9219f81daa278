// SPDX-License-Identifier: GPL-2.0-or-later
// What the declaration suites of both platforms share (the wake suites too): a small block
// written by the library's producer, one read of it, and a case table's names.
#pragma once

#include "audio_shm_producer.h"
#include "stereo_block.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace declaration {

constexpr uint32_t kBlock = 64;

// Writes one block of kBlock bytes stamped `ms`, 16-bit stereo at 48 kHz.
inline int write_block(audio_shm_producer *p, uint64_t ms) {
    const std::vector<unsigned char> block(kBlock, static_cast<unsigned char>(ms));
    const audio_shm_block_info info = stereo_block_info(ms);
    return audio_shm_producer_write(p, block.data(), kBlock, &info);
}

// One read: its result and the blocks it says are still ready.
struct Outcome {
    int result;
    uint32_t ready_after;
};

inline Outcome read_once(audio_shm_handle *h) {
    std::vector<unsigned char> buf(kBlock);
    uint32_t len = kBlock, ready_after = 99;
    const int rc = audio_shm_read_counted(h, buf.data(), &len, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, &ready_after);
    return {rc, ready_after};
}

// A case's `what` (or a case that is only its words) as a test name.
struct CaseName {
    template <typename Case> std::string operator()(const testing::TestParamInfo<Case> &p) const {
        return name_of(p.param.what);
    }
    std::string operator()(const testing::TestParamInfo<const char *> &p) const {
        return name_of(p.param);
    }
    static std::string name_of(const char *what) {
        std::string name;
        for (const char *c = what; *c != 0; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    }
};

} // namespace declaration
