// SPDX-License-Identifier: GPL-2.0-or-later
// What a producer pays for its channel: creating it until its first block is readable (create
// and two writes, since a block waits for its successor), closing it, and one write of a 10 ms
// block with the reader keeping up. Medians of repeated runs, in microseconds.
#include "audio_shm.h"
#include "audio_shm_producer.h"
#include "figure.h"
#include "stereo_block.h"
#include "unique_name.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes a channel through its whole life 2000 times in one process and collects a duration for
// each stage. A round creates the channel and writes two blocks, opens a reader, alternates reads
// with timed writes, then closes the reader and finally the producer. Each stage has its own
// vector of samples, reduced to a median after the last round. The size below is 480 frames x 2
// channels x 4 bytes = 3840.
constexpr uint32_t block_bytes = 3840; // 10 ms of 48 kHz stereo float
constexpr int rounds = 2000;

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes a copy because nth_element reorders it. Needs at least one value; an even count gives the
// upper of the two middle ones, so 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::string us(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", value);
    return text;
}

// The length passed is block_bytes, not block.size(), so the vector must hold at least that many
// bytes.
int write_block(audio_shm_producer *p, const std::vector<unsigned char> &block, uint64_t stamp) {
    const audio_shm_block_info info = block_info(stamp, 48000, 2, 32, 4); // float interleaved
    return audio_shm_producer_write(p, block.data(), block_bytes, &info);
}

} // namespace

int main() {
    const std::string name = unique_name("ar_bench_producer");
    const std::u16string map(name.begin(), name.end());
    const std::u16string lock = map + u"_lock";
    const uint32_t size =
        audio_shm_producer_mapping_size(block_bytes, static_cast<uint32_t>(lock.size()));
    const std::vector<unsigned char> block(block_bytes, 1);
    std::vector<double> first, closing, writes;
    std::vector<unsigned char> dst(block_bytes);
    for (int round = 0; round < rounds; ++round) {
        audio_shm_producer *p = nullptr;
        const auto start = Clock::now();
        // Evaluated left to right, so p is written to only once the channel exists. Any failure
        // ends the whole run.
        if (audio_shm_producer_create_or_reuse(map.c_str(), lock.c_str(), size, nullptr, &p) !=
                AUDIO_SHM_PRODUCER_OK ||
            write_block(p, block, 1) != AUDIO_SHM_PRODUCER_OK ||
            write_block(p, block, 2) != AUDIO_SHM_PRODUCER_OK) {
            std::fprintf(stderr, "producer_bench: cannot create the channel\n");
            return 1;
        }
        // Taken before the reader opens, which is no part of the producer's cost.
        first.push_back(us_since(start));
        audio_shm_handle *h = audio_shm_open(map.c_str());
        // Stamps go on from the two writes above: 3 to 22, so 20 timed writes a round.
        for (uint64_t stamp = 3; stamp < 23 && h != nullptr; ++stamp) {
            uint32_t len = block_bytes;
            uint64_t ts, a, b;
            uint32_t rate, channels, bits, extra, format;
            // Reading first keeps the reader level with the producer, and it happens before the
            // clock starts, so only the write is timed.
            audio_shm_read(h, dst.data(), &len, &ts, &rate, &channels, &bits, &extra, &format, &a,
                           &b);
            const auto w = Clock::now();
            write_block(p, block, stamp);
            writes.push_back(us_since(w));
        }
        // Closed before the clock is read, so the closing sample covers the producer alone.
        audio_shm_close(h);
        const auto c = Clock::now();
        audio_shm_producer_close(p);
        closing.push_back(us_since(c));
    }
    bench::info("producer: create to first readable block (median)", us(median(first)));
    bench::info("producer: close (median)", us(median(closing)));
    bench::info("producer: one 10 ms block written, reader keeping up (median)",
                us(median(writes)));
    return 0;
}
