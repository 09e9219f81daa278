// SPDX-License-Identifier: GPL-2.0-or-later
// The reader's wake period and the delivery latency of the Windows module in the real Windows
// libobs (under Wine here), each beside a bare loop on the same high-resolution waitable timer
// in the same process, as a ratio: Wine runs its timers on Linux's own, so only the ratio says
// what the module adds. Prints FIGURE lines for scripts/bench. Run from the program folder
// (cmake/windows-libobs.cmake), with an X display for libobs's OpenGL pipeline.
#include <windows.h> // before libobs's headers: their SSE emulation clashes with it otherwise

#include <tlhelp32.h>

#include "figure.h"
#include "obs_audio_capture.h"
#include "obs_session.h"
#include "obs_source_handle.h"
#include "settings_keys.h"

#include "audio_shm_producer.h"
#include "platform/reader_wait.h"
#include "windows_bench_util.h"
#include "windows_starts.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using windows_bench::Channel;
using windows_bench::describe;
using windows_bench::DueTimer;
using windows_bench::now_ns;
using windows_bench::Spread;
using windows_bench::spread_ms;

std::vector<double> gaps_ms(const std::vector<uint64_t> &stamps) {
    std::vector<double> gaps;
    for (size_t i = 1; i < stamps.size(); ++i) {
        gaps.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1e6);
    }
    return gaps;
}

// Packet arrivals at the source's capture callback: the performance counter and the block's
// marker (its first sample).
struct Arrivals {
    std::mutex mutex;
    std::vector<uint64_t> ns;
    std::vector<float> marker;
    void add(const audio_data &packet) {
        const uint64_t t = now_ns();
        const float first = packet.data[0] ? reinterpret_cast<const float *>(packet.data[0])[0] : 0;
        std::lock_guard<std::mutex> lock(mutex);
        ns.push_back(t);
        marker.push_back(first);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return ns.size();
    }
};

// The values of a block of 48 kHz stereo float.
audio_shm_block_info float_stereo_info() {
    audio_shm_block_info info{};
    info.sample_rate = 48000;
    info.channels = 2;
    info.bits_per_sample = 32;
    info.audio_format = 4; // float
    return info;
}

obs_data_t *channel_settings(const std::string &name) {
    obs_data_t *settings = obs_data_create();
    obs_data_set_string(settings, settings_keys::kSharedMemoryName, name.c_str());
    return settings;
}

// The producer keeps one block ready: as soon as the reader has taken it, the next one is
// there, so each wake hands over exactly one packet and the gaps between packets are the wake
// periods. (A full ring would measure the gaps between the packets of one wake: a wake takes
// every ready block.)
void wake_period(int packets) {
    const std::string name = "ar_winbench_period_" + std::to_string(GetCurrentProcessId());
    Channel channel(name, 64);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<uint8_t> block(64, 0); // 16 frames of stereo s16
        audio_shm_block_info info{};
        info.sample_rate = 48000;
        info.channels = 2;
        info.bits_per_sample = 16;
        info.audio_format = 2;
        for (uint64_t k = 0; !stop.load();) {
            // Two written: the older is ready, the newer becomes ready with the next write.
            if (audio_shm_producer_unread(channel.producer) >= 2) {
                SwitchToThread();
                continue;
            }
            info.timestamp_ms = 1000 + k / 3; // a third of a ms each
            k += audio_shm_producer_write(channel.producer, block.data(), 64, &info) ==
                 AUDIO_SHM_PRODUCER_OK;
        }
    });
    Arrivals arrivals;
    {
        obs_data_t *settings = channel_settings(name);
        obs_session::SourceHandle source("audio_render", "bench period", settings);
        obs_data_release(settings);
        obs_session::AudioCapture capture(source.get(),
                                          [&](const audio_data &p) { arrivals.add(p); });
        const uint64_t give_up = now_ns() + 60000000000ull;
        while (arrivals.count() < static_cast<size_t>(packets) && now_ns() < give_up) {
            Sleep(10);
        }
        capture.source_gone();
        source.release();
    }
    stop = true;
    writer.join();

    reader_wait::Waiter waiter;
    std::vector<uint64_t> bare;
    for (int i = 0; i < 2000; ++i) {
        bare.push_back(now_ns());
        waiter.WaitOneMs();
    }
    const Spread reader = spread_ms(gaps_ms(arrivals.ns));
    const Spread floor = spread_ms(gaps_ms(bare));
    bench::info(std::string("windows libobs: wake floor: bare loop on the ") + waiter.Method(),
                describe(floor));
    char ratio[64];
    std::snprintf(ratio, sizeof(ratio), " (%.2f x floor)", reader.median / floor.median);
    bench::info("windows libobs: reader wake period, a block always ready",
                describe(reader) + ratio);
}

// Blocks of `block_ms` at the pace of real time: from each block's own write to the capture
// callback for it (our producer declares its blocks whole and signals its wake, so a block is
// handed over as soon as it is written), beside a bare thread on the same timer that notices a
// word the producer sets at the same moment, as the 1 ms poll would.
void latency(uint32_t block_ms, int blocks) {
    const std::string name = "ar_winbench_latency_" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(block_ms);
    const uint32_t frames = 48 * block_ms;
    Channel channel(name, frames * 2 * 4);
    Arrivals arrivals;
    std::vector<uint64_t> commit_ns(static_cast<size_t>(blocks), 0);
    std::vector<double> floor_ms;
    std::atomic<uint64_t> set_ns{0};
    std::atomic<bool> stop{false};
    std::thread bare([&] {
        reader_wait::Waiter waiter;
        uint64_t seen = 0;
        while (!stop.load()) {
            waiter.WaitOneMs();
            const uint64_t set = set_ns.load();
            if (set != seen) {
                floor_ms.push_back(static_cast<double>(now_ns() - set) / 1e6);
                seen = set;
            }
        }
    });
    {
        obs_data_t *settings = channel_settings(name);
        obs_session::SourceHandle source("audio_render", "bench latency", settings);
        obs_data_release(settings);
        obs_session::AudioCapture capture(source.get(),
                                          [&](const audio_data &p) { arrivals.add(p); });
        DueTimer pace;
        std::vector<float> samples(frames * 2, 0.0f);
        audio_shm_block_info info = float_stereo_info();
        // Each write a random part of a millisecond after its block's due time: the blocks are a
        // whole number of the readers' periodic milliseconds, so writes on the due times would
        // meet each reader at one fixed phase, and the medians would be that phase.
        std::mt19937 random(12345);
        std::uniform_int_distribution<uint64_t> dither_ns(0, 999999);
        const uint64_t start = now_ns();
        for (int k = 0; k < blocks; ++k) {
            pace.wait_until(start + 1000000ull * block_ms * static_cast<uint64_t>(k) +
                            (block_ms > 1 ? dither_ns(random) : 0));
            samples[0] = samples[1] = static_cast<float>(k + 1) / 65536.0f; // the marker
            info.timestamp_ms = start / 1000000 + block_ms * static_cast<uint64_t>(k);
            // The write's moment is taken before it: the block can be handed over before the
            // call returns.
            commit_ns[static_cast<size_t>(k)] = now_ns();
            audio_shm_producer_write(channel.producer, samples.data(),
                                     static_cast<uint32_t>(samples.size() * sizeof(float)), &info);
            set_ns = commit_ns[static_cast<size_t>(k)];
        }
        Sleep(50);
        capture.source_gone();
        source.release();
    }
    stop = true;
    bare.join();
    std::vector<double> module_ms;
    for (size_t i = 0; i < arrivals.ns.size(); ++i) {
        const auto k = static_cast<size_t>(arrivals.marker[i] * 65536.0f + 0.5f) - 1;
        if (k < commit_ns.size() && commit_ns[k] != 0 && arrivals.ns[i] >= commit_ns[k]) {
            module_ms.push_back(static_cast<double>(arrivals.ns[i] - commit_ns[k]) / 1e6);
        }
    }
    const Spread module = spread_ms(module_ms);
    const Spread floor = spread_ms(floor_ms);
    const std::string blocks_of = std::to_string(block_ms) + " ms blocks";
    bench::info("windows libobs: hand-over floor: bare 1 ms loop on the same timer, " + blocks_of,
                describe(floor));
    char ratio[64];
    std::snprintf(ratio, sizeof(ratio), " (%.2f x floor)", module.median / floor.median);
    bench::info("windows libobs: hand-over from a block's own write to its capture callback, " +
                    blocks_of,
                describe(module) + ratio);
}

// The ids of this process's threads now.
std::vector<DWORD> threads_now() {
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ids.push_back(entry.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

uint64_t thread_cpu_ns(DWORD id) {
    HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    FILETIME created, ended, kernel, user;
    uint64_t ns = 0;
    if (h != nullptr && GetThreadTimes(h, &created, &ended, &kernel, &user)) {
        const auto t = [](const FILETIME &f) {
            return (static_cast<uint64_t>(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 100u;
        };
        ns = t(kernel) + t(user);
    }
    if (h != nullptr) {
        CloseHandle(h);
    }
    return ns;
}

// The CPU time the threads `ids` take during `ms`.
uint64_t cpu_during(const std::vector<DWORD> &ids, DWORD ms) {
    uint64_t before = 0, after = 0;
    for (const DWORD id : ids) {
        before += thread_cpu_ns(id);
    }
    Sleep(ms);
    for (const DWORD id : ids) {
        after += thread_cpu_ns(id);
    }
    return after - before;
}

std::vector<DWORD> new_threads(const std::vector<DWORD> &before) {
    std::vector<DWORD> added;
    for (const DWORD id : threads_now()) {
        if (std::find(before.begin(), before.end(), id) == before.end()) {
            added.push_back(id);
        }
    }
    return added;
}

enum class Load { waiting, playing, signalled };

// CPU per source, waiting (a channel, no blocks), playing (10 ms blocks) or signalled (waiting,
// while another thread sets each source's wake as fast as it can, with no block: a process of the
// same user signalling in a loop must cost no more than the poll), against as many bare
// threads that wait 1 ms in a loop on the same timer: the readers are the threads that appear
// when the sources are made.
void cpu_per_source(int sources, Load load) {
    const char *what = load == Load::playing   ? "playing"
                       : load == Load::waiting ? "waiting"
                                               : "signalled without blocks";
    constexpr DWORD kMeasureMs = 3000;
    uint64_t bare_ns = 0;
    {
        const std::vector<DWORD> before = threads_now();
        std::atomic<bool> stop{false};
        std::vector<std::thread> loops;
        for (int i = 0; i < sources; ++i) {
            loops.emplace_back([&] {
                reader_wait::Waiter waiter;
                while (!stop.load()) {
                    waiter.WaitOneMs();
                }
            });
        }
        Sleep(200);
        bare_ns = cpu_during(new_threads(before), kMeasureMs);
        stop = true;
        for (std::thread &t : loops) {
            t.join();
        }
    }
    std::vector<std::unique_ptr<Channel>> channels;
    std::vector<std::unique_ptr<obs_session::SourceHandle>> made;
    const std::string tag = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(sources) +
                            "_" + std::to_string(static_cast<int>(load));
    const std::vector<DWORD> before = threads_now();
    for (int i = 0; i < sources; ++i) {
        const std::string name = "ar_winbench_cpu_" + tag + "_" + std::to_string(i);
        channels.push_back(std::make_unique<Channel>(name, 480 * 2 * 4));
        obs_data_t *settings = channel_settings(name);
        made.push_back(std::make_unique<obs_session::SourceHandle>(
            "audio_render", ("bench cpu " + std::to_string(i)).c_str(), settings));
        obs_data_release(settings);
    }
    std::atomic<bool> stop{false};
    std::atomic<DWORD> producer_id{0};
    std::thread producer([&] {
        producer_id = GetCurrentThreadId();
        if (load == Load::signalled) {
            std::vector<HANDLE> events;
            for (const auto &c : channels) {
                const std::wstring event(c->name.begin(), c->name.end());
                HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, (event + L"_wake").c_str());
                if (h != nullptr) {
                    events.push_back(h);
                }
            }
            while (!stop.load()) {
                for (HANDLE h : events) {
                    SetEvent(h);
                }
            }
            for (HANDLE h : events) {
                CloseHandle(h);
            }
            return;
        }
        if (load != Load::playing) {
            return;
        }
        DueTimer pace;
        const std::vector<float> samples(480 * 2, 0.1f);
        audio_shm_block_info info = float_stereo_info();
        const uint64_t start = now_ns();
        for (uint64_t k = 0; !stop.load(); ++k) {
            pace.wait_until(start + 10000000ull * k);
            info.timestamp_ms = start / 1000000 + 10 * k;
            for (const auto &c : channels) {
                audio_shm_producer_write(c->producer, samples.data(),
                                         static_cast<uint32_t>(samples.size() * sizeof(float)),
                                         &info);
            }
        }
    });
    Sleep(1500); // past the sources' first looks for their channels' wakes
    std::vector<DWORD> readers = new_threads(before);
    readers.erase(std::remove(readers.begin(), readers.end(), producer_id.load()), readers.end());
    const uint64_t module_ns = cpu_during(readers, kMeasureMs);
    stop = true;
    producer.join();
    made.clear();
    channels.clear();
    char value[200];
    std::snprintf(
        value, sizeof(value),
        "%.3f x the bare loop (%.1f us/s per source against %.1f; %zu threads)",
        bare_ns != 0 ? static_cast<double>(module_ns) / static_cast<double>(bare_ns) : 0.0,
        static_cast<double>(module_ns) / sources / (kMeasureMs / 1000.0) / 1000.0,
        static_cast<double>(bare_ns) / sources / (kMeasureMs / 1000.0) / 1000.0, readers.size());
    bench::info("windows libobs: CPU per source, " + std::string(what) + ", " +
                    std::to_string(sources) + " sources",
                value);
}

// Blocks of `block_ms` at the pace of real time for `seconds`: how many the producer had to drop
// on a full ring. A wake takes every ready block, so blocks shorter than the wake period are
// lost only when a wake comes four blocks late.
void short_blocks(uint32_t block_ms, int seconds) {
    const std::string name = "ar_winbench_short_" + std::to_string(GetCurrentProcessId()) + "_" +
                             std::to_string(block_ms);
    const uint32_t frames = 48 * block_ms;
    Channel channel(name, frames * 2 * 4);
    Arrivals arrivals;
    const int blocks = seconds * 1000 / static_cast<int>(block_ms);
    int dropped = 0;
    int dropped_late = 0;
    {
        obs_data_t *settings = channel_settings(name);
        obs_session::SourceHandle source("audio_render", "bench short blocks", settings);
        obs_data_release(settings);
        obs_session::AudioCapture capture(source.get(),
                                          [&](const audio_data &p) { arrivals.add(p); });
        DueTimer pace;
        const std::vector<float> samples(frames * 2, 0.25f);
        audio_shm_block_info info = float_stereo_info();
        const uint64_t start = now_ns();
        for (int k = 0; k < blocks; ++k) {
            const uint64_t due = start + 1000000ull * block_ms * static_cast<uint64_t>(k);
            pace.wait_until(due);
            // A producer a block or more late writes its blocks in a burst, which no wake
            // period absorbs: its drops are counted apart.
            const bool late = now_ns() - due >= 1000000ull * block_ms;
            info.timestamp_ms = due / 1000000;
            const bool lost =
                audio_shm_producer_write(channel.producer, samples.data(),
                                         static_cast<uint32_t>(samples.size() * sizeof(float)),
                                         &info) != AUDIO_SHM_PRODUCER_OK;
            dropped += lost;
            dropped_late += lost && late;
        }
        Sleep(50);
        capture.source_gone();
        source.release();
    }
    const int on_time = dropped - dropped_late;
    char value[160];
    std::snprintf(value, sizeof(value),
                  "%d of %d (%.2f %%; all drops %d, of which %d while the producer itself was a "
                  "block or more late)",
                  on_time, blocks, 100.0 * on_time / blocks, dropped, dropped_late);
    const std::string figure_name = "windows libobs: " + std::to_string(block_ms) +
                                    " ms blocks x " + std::to_string(seconds) +
                                    " s: blocks dropped on a full ring, producer on time";
    if (block_ms == 1) {
        bench::figure(figure_name, value, "<= 0.1 %", on_time * 1000 <= blocks);
    } else {
        bench::info(figure_name, value);
    }
}

} // namespace

// windows_libobs_bench [BLOCKS [STARTS]]: every figure, the hand-over rows with BLOCKS blocks
// (default 2000), the start rows with STARTS starts of each set-up (default 10);
// windows_libobs_bench starts STARTS SECONDS: the start rows alone;
// windows_libobs_bench start ...: one start (windows_starts.h), run by the start rows.
int main(int argc, char **argv) {
    constexpr int kStartSeconds = 4;
    if (argc > 1 && std::strcmp(argv[1], "starts") == 0) {
        windows_starts::start_rows(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10,
                                   argc > 3 ? std::max(1, std::atoi(argv[3])) : kStartSeconds);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "start") == 0) {
        return windows_starts::one_start(argc - 2, argv + 2);
    }
    // Each start in a host of its own, before this process starts libobs.
    windows_starts::start_rows(argc > 2 ? std::max(1, std::atoi(argv[2])) : 10, kStartSeconds);
    const int blocks = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
    std::string error;
    obs_session::Session session;
    if (!session.start(48000, obs_session::Pipeline::with_video, &error) ||
        session.load_module(AUDIO_RENDER_MODULE_FILE, AUDIO_RENDER_MODULE_DATA, "audio_render",
                            &error) == nullptr) {
        std::fprintf(stderr, "windows_libobs_bench: %s\n", error.c_str());
        return 1;
    }
    wake_period(3000);
    latency(10, blocks);
    latency(1, blocks);
    for (const int sources : {1, 16, 64, 256}) {
        cpu_per_source(sources, Load::waiting);
        cpu_per_source(sources, Load::playing);
        cpu_per_source(sources, Load::signalled);
    }
    short_blocks(2, 5);
    short_blocks(1, 5);
    return 0;
}
