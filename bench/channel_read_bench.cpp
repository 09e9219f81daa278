// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of one audio_shm_read beside its floor: a plain memcpy of the same bytes plus one
// uncontended take/release of the same cross-process lock. Prints read / (memcpy + lock) per
// block size, from the medians of repeated runs.
#include "audio_shm.h"
#include "audio_shm_producer.h"
#include "figure.h"
#include "platform/shm_platform.h"
#include "unique_name.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t small_block = 3840;   // 10 ms of 48 kHz stereo float
constexpr uint32_t large_block = 614400; // 100 ms of 192 kHz 8-channel float

// The names made here are ASCII: each char is its UTF-16 unit.
std::u16string ascii16(const std::string &name) {
    return std::u16string(name.begin(), name.end());
}

// One channel with slot 0 readable: the producer has written blocks 0 and 1 (documented rule),
// or only block 0 on a handle that reads the library's declaration (slot 0 is then the newest,
// and each read finds the declaration again under the lock).
class Channel {
  public:
    enum class Rule { documented, declared };
    explicit Channel(uint32_t block_bytes, Rule rule = Rule::documented)
        : mapping_(ascii16(unique_name("chbench"))) {
        lock_ = mapping_ + u"_lock";
        const uint32_t size =
            audio_shm_producer_mapping_size(block_bytes, static_cast<uint32_t>(lock_.size()));
        if (audio_shm_producer_create(mapping_.c_str(), lock_.c_str(), size, &producer_) !=
            AUDIO_SHM_PRODUCER_OK) {
            throw std::runtime_error("cannot create the channel");
        }
        std::vector<unsigned char> block(block_bytes, 0x5a);
        audio_shm_block_info info{};
        info.sample_rate = 48000;
        info.channels = 2;
        info.bits_per_sample = 32;
        info.audio_format = 4;
        const int blocks = rule == Rule::declared ? 1 : 2;
        for (int i = 0; i < blocks; ++i) {
            audio_shm_producer_write(producer_, block.data(), block_bytes, &info);
        }
        reader_ = audio_shm_open(mapping_.c_str());
        if (reader_ == nullptr ||
            (rule == Rule::declared && audio_shm_check_declared(reader_) != 1)) {
            audio_shm_close(reader_);
            audio_shm_producer_close(producer_);
            throw std::runtime_error("cannot open the channel, or it is not declared");
        }
        lock_handle_ = shm_platform::open_lock(lock_.c_str());
    }
    ~Channel() {
        shm_platform::close_lock(lock_handle_);
        audio_shm_close(reader_);
        audio_shm_producer_close(producer_);
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    audio_shm_handle *reader() const { return reader_; }
    shm_platform::Handle lock() const { return lock_handle_; }
    const unsigned char *block0() const {
        const audio_shm_header *h = audio_shm_producer_header(producer_);
        return reinterpret_cast<const unsigned char *>(h) + h->data_offset[0];
    }
    // Makes slot 0 readable again, as the producer would: under the lock.
    void rewind() {
        audio_shm_producer_lock(producer_);
        audio_shm_producer_header(producer_)->read_index = 0;
        audio_shm_producer_unlock(producer_);
    }

  private:
    std::u16string mapping_;
    std::u16string lock_;
    audio_shm_producer *producer_ = nullptr;
    audio_shm_handle *reader_ = nullptr;
    shm_platform::Handle lock_handle_ = nullptr;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times exactly one real read per iteration; the rewind that keeps the ring readable is outside
// the timed region.
void read_loop(benchmark::State &state, Channel::Rule rule) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    Channel channel(bytes, rule);
    std::vector<unsigned char> dst(bytes);
    uint64_t ts;
    uint32_t rate, channels, bits, extra, format;
    uint64_t a, b;
    for (auto _ : state) {
        uint32_t len = bytes;
        const auto start = Clock::now();
        const int rc = audio_shm_read(channel.reader(), dst.data(), &len, &ts, &rate, &channels,
                                      &bits, &extra, &format, &a, &b);
        state.SetIterationTime(seconds_since(start));
        if (rc != AUDIO_SHM_OK) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
        channel.rewind();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void BM_read(benchmark::State &state) {
    read_loop(state, Channel::Rule::documented);
}

// The newest block of a declared channel: the read also tests the declaration (one fcntl).
void BM_read_declared(benchmark::State &state) {
    read_loop(state, Channel::Rule::declared);
}

// The floor: the same bytes copied from the same block area, plus one lock/unlock pair.
void BM_memcpy_lock(benchmark::State &state) {
    const auto bytes = static_cast<uint32_t>(state.range(0));
    Channel channel(bytes);
    std::vector<unsigned char> dst(bytes);
    for (auto _ : state) {
        const auto start = Clock::now();
        shm_platform::take_lock(channel.lock());
        std::memcpy(dst.data(), channel.block0(), bytes);
        shm_platform::release_lock(channel.lock());
        state.SetIterationTime(seconds_since(start));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

BENCHMARK(BM_read)->Arg(small_block)->Arg(large_block)->UseManualTime();
BENCHMARK(BM_read_declared)->Arg(small_block)->Arg(large_block)->UseManualTime();
BENCHMARK(BM_memcpy_lock)->Arg(small_block)->Arg(large_block)->UseManualTime();

// Keeps the console output and remembers the median time of every benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string &name) const {
        auto it = medians_.find(name);
        return it == medians_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv) {
    // Medians of several runs by default; a command line may override it.
    std::vector<char *> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=12";
    std::string min_time = "--benchmark_min_time=0.2";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Repetitions of the read and of its floor take turns, so that a busy spell of the machine
    // weighs on both sides of the ratio.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1,
                {reps.data(), min_time.data(), aggregates.data(), interleave.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (uint32_t bytes : {small_block, large_block}) {
        const std::string arg = "/" + std::to_string(bytes) + "/manual_time";
        const double read = reporter.median("BM_read" + arg);
        const double floor = reporter.median("BM_memcpy_lock" + arg);
        if (read <= 0 || floor <= 0) {
            continue;
        }
        char value[128];
        std::snprintf(value, sizeof value, "%.2f (read %.0f ns, memcpy+lock %.0f ns)", read / floor,
                      read, floor);
        // For information: the safe read's descriptor reads are its price over a bare copy; the
        // module's target is the safe read's own floor (cost.cpp).
        bench::info("copy cost, " + std::to_string(bytes) + "-byte block: read / (memcpy+lock)",
                    value);
        const double declared = reporter.median("BM_read_declared" + arg);
        if (declared > 0) {
            std::snprintf(value, sizeof value, "%.2f x read (%.0f ns, %+.0f ns)", declared / read,
                          declared, declared - read);
            bench::info("read of a declared channel's newest block, " + std::to_string(bytes) +
                            "-byte block (the declaration tested under the lock)",
                        value);
        }
    }
    return 0;
}
