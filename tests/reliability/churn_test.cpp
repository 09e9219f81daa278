// SPDX-License-Identifier: GPL-2.0-or-later
// Churn in the real libobs: 500 rounds of creating sources, switching them between channels,
// updating them with the same name and destroying them, over a few sources while producers
// write. Run under the thread and address sanitizers as well, this is where races, leaks and
// deadlocks between the host thread, the reader threads and the producers would show.
//
// Prints the number of each operation and the destroy times. The destroy time is measured, not
// asserted: the only limit is the test's generous hang timeout.
#include "line_clock.h"
#include "live_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 500;
constexpr size_t kSlots = 4;
constexpr size_t kFeeders = 3;

// A producer thread writing 2 ms blocks of 16-bit stereo into its channel until destroyed. A
// channel no source reads fills up; the feeder then drops blocks, as a live producer would.
class Feeder {
  public:
    Feeder() : thread_([this] { Run(); }) {}
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }
    const std::string &name() const { return channel_.name(); }

  private:
    void Run() {
        const std::vector<uint8_t> block(384, 0x55);
        while (!stop_) {
            const audio_shm_block_info info = reliability::SoundInfo();
            audio_shm_producer_write(channel_.producer(), block.data(), 384, &info);
            std::this_thread::sleep_for(2ms);
        }
    }

    TestChannel channel_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Slot {
    std::unique_ptr<Source> source;
    std::unique_ptr<PacketCounter> packets;
    std::string channel;
};

struct Figures {
    int creates = 0, renames = 0, same_name = 0, destroys = 0;
    uint64_t packets = 0;
    std::vector<double> release_ms; // obs_source_release, libobs's part included
    std::vector<double> uninit_ms;  // from the release to the module's "uninit" line
};

double Ms(LineClock::Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Max(const std::vector<double> &v) {
    return *std::max_element(v.begin(), v.end());
}

double Mean(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return sum / static_cast<double>(v.size());
}

TEST(Churn, FiveHundredRoundsWhileProducersWrite) {
    std::vector<std::unique_ptr<Feeder>> feeders;
    std::vector<std::string> names;
    for (size_t i = 0; i < kFeeders; ++i) {
        feeders.push_back(std::make_unique<Feeder>());
        names.push_back(feeders.back()->name());
    }
    names.push_back(unique_name("ar_churn_missing")); // a name no producer has created

    std::mt19937 rng(6);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::vector<Slot> slots(kSlots);
    Figures f;
    LineClock clock({"uninit audio shared memory"});
    const size_t from = LineCount();

    auto destroy = [&](Slot &slot) {
        f.packets += slot.packets->count();
        slot.packets.reset();
        const size_t uninits = CountSince(from, "uninit audio shared memory", LOG_DEBUG);
        const auto start = Clock::now();
        slot.source->Release();
        const auto end = Clock::now();
        f.release_ms.push_back(Ms(end - start));
        f.uninit_ms.push_back(Ms(clock.Last(0) - start));
        // The destroy measured is the module's own: it has run when the release returns.
        EXPECT_GT(CountSince(from, "uninit audio shared memory", LOG_DEBUG), uninits);
        slot.source.reset();
        ++f.destroys;
    };

    for (int round = 0; round < kRounds; ++round) {
        Slot &slot = slots[pick(kSlots)];
        if (!slot.source) {
            slot.channel = names[pick(names.size())];
            obs_data_t *settings = ChannelSettings(slot.channel);
            slot.source = std::make_unique<Source>(settings, "churn source");
            obs_data_release(settings);
            ASSERT_NE(slot.source->get(), nullptr);
            slot.packets = std::make_unique<PacketCounter>(slot.source->get());
            ++f.creates;
        } else {
            switch (pick(3)) {
            case 0: {
                std::string next = names[pick(names.size())];
                if (next == slot.channel) {
                    next = names[(std::find(names.begin(), names.end(), next) - names.begin() + 1) %
                                 names.size()];
                }
                slot.channel = next;
                slot.source->SetChannel(next);
                ++f.renames;
                break;
            }
            case 1:
                slot.source->SetChannel(slot.channel);
                ++f.same_name;
                break;
            default:
                destroy(slot);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pick(3000)));
    }
    for (Slot &slot : slots) {
        if (slot.source) {
            destroy(slot);
        }
    }
    feeders.clear();

    ASSERT_FALSE(f.release_ms.empty());
    std::printf("churn: %d rounds: %d creates, %d channel switches, %d same-name updates, "
                "%d destroys; %llu packets reached libobs\n",
                kRounds, f.creates, f.renames, f.same_name, f.destroys,
                static_cast<unsigned long long>(f.packets));
    std::printf("churn: destroy (release to the module's uninit line) max %.3f ms, mean %.3f ms\n",
                Max(f.uninit_ms), Mean(f.uninit_ms));
    std::printf("churn: obs_source_release whole, max %.3f ms, mean %.3f ms\n", Max(f.release_ms),
                Mean(f.release_ms));
    RecordProperty("max_destroy_ms", std::to_string(Max(f.uninit_ms)));

    EXPECT_EQ(CountSince(from, "audio render created", LOG_DEBUG), static_cast<size_t>(f.creates));
    EXPECT_GT(f.packets, 0u);
    for (const char *trouble :
         {"audio shared memory header invalid", "audio shared memory lock failed",
          "audio block dropped", "start audio render thread failed"}) {
        EXPECT_TRUE(Texts(LinesSince(from), {trouble}).empty()) << trouble;
    }
}

} // namespace
