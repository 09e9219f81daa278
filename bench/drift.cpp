// SPDX-License-Identifier: GPL-2.0-or-later
// Drift: a producer whose sample clock runs `ppm` off the host's, its stamps jittering by ±5 ms,
// played into two sources at once, one with "drift_compensation" off and one with it on, each
// an output source on its own mix track. Per source: the delay of its packets (their time
// stamps against the true time of each block's first sample) at the start and the end, its
// largest excursion, the stamp discontinuities (re-anchors and late packets), and the silent or
// doubled windows of its mix; at +1000 ppm also the frequency and THD+N of its 1 kHz tone.
#include "audio_analysis.h"
#include "feeder.h"
#include "figure.h"
#include "source_bench.h"

#include <obs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace bench {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480; // 10 ms blocks
constexpr double kToneHz = 1000;
constexpr float kAmplitude = 0.5f;

// The host's mix of one track: channel 0's samples and, per tick, whether it had a gap (a
// stretch of 0.5 ms without signal) or more than the tone's amplitude (audio laid twice).
class TrackCapture {
  public:
    TrackCapture(size_t track, size_t capacity) : track_(track) {
        samples.reserve(capacity);
        audio_output_connect(obs_get_audio(), track_, nullptr, on_mix, this);
    }
    ~TrackCapture() { stop(); }
    TrackCapture(const TrackCapture &) = delete;
    TrackCapture &operator=(const TrackCapture &) = delete;

    void stop() {
        if (connected_) {
            audio_output_disconnect(obs_get_audio(), track_, on_mix, this);
            connected_ = false;
        }
    }

    struct Tick {
        size_t first; // index of its first sample
        bool signal;  // any sample above a tenth of the tone
        bool gap;
        bool doubled;
    };
    std::vector<Tick> ticks;
    std::vector<float> samples;

  private:
    static void on_mix(void *param, size_t, struct audio_data *data) {
        auto *self = static_cast<TrackCapture *>(param);
        const auto *x = reinterpret_cast<const float *>(data->data[0]);
        if (x == nullptr) {
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        Tick tick{self->samples.size(), false, false, false};
        uint32_t quiet = 0;
        for (uint32_t i = 0; i < data->frames; ++i) {
            const float a = std::fabs(x[i]);
            tick.signal = tick.signal || a > kAmplitude / 10;
            tick.doubled = tick.doubled || a > kAmplitude * 1.2f;
            quiet = a < 0.01f ? quiet + 1 : 0;
            tick.gap = tick.gap || quiet >= 24;
            if (self->samples.size() < self->samples.capacity()) {
                self->samples.push_back(x[i]);
            }
        }
        self->ticks.push_back(tick);
    }

    size_t track_;
    bool connected_ = true;
    std::mutex mutex_;
};

// One source with its own channel (a channel has one reader).
struct Side {
    std::unique_ptr<Feeder> feeder;
    std::vector<double> true_ms; // of each block written, in order
    std::unique_ptr<BenchSource> source;
    std::unique_ptr<TrackCapture> mix;
    std::vector<uint64_t> stamps; // packet time stamps, in order
};

struct Summary {
    double start_ms = 0, end_ms = 0, excursion_ms = 0;
    uint64_t discontinuities = 0, gaps = 0, doubled = 0;
    double hz = 0, thd_median = 0, thd_worst = 0;
    size_t clicks = 0; // seconds worse than -60 dB: a rate change rebuilt libobs's resampler
};

Summary summarise(const Side &side, const std::vector<double> &true_ms) {
    Summary s;
    const size_t n = std::min(side.stamps.size(), true_ms.size());
    if (n < 2) {
        return s;
    }
    s.start_ms = static_cast<double>(side.stamps[0]) / 1e6 - true_ms[0];
    s.end_ms = static_cast<double>(side.stamps[n - 1]) / 1e6 - true_ms[n - 1];
    bool irregular = false;
    for (size_t i = 0; i < n; ++i) {
        const double delay = static_cast<double>(side.stamps[i]) / 1e6 - true_ms[i];
        s.excursion_ms = std::max(s.excursion_ms, std::fabs(delay - s.start_ms));
        if (i > 0) {
            // A block lasts 10 ms at its declared rate, give or take 1 %: anything else is a
            // re-anchor, a late packet or a shift. A run of them counts once.
            const double step = static_cast<double>(side.stamps[i] - side.stamps[i - 1]) / 1e6;
            const bool off = std::fabs(step - 10.0) > 0.1;
            s.discontinuities += off && !irregular ? 1 : 0;
            irregular = off;
        }
    }
    // The mix from a second after the first tick with signal (libobs settles its buffering as a
    // source starts, the same with compensation off and on) to the last one, left out.
    const auto &ticks = side.mix->ticks;
    size_t first = ticks.size(), last = 0;
    for (size_t i = 0; i < ticks.size(); ++i) {
        if (ticks[i].signal) {
            first = std::min(first, i);
            last = i;
        }
    }
    const size_t settled = first + kRate / 1024 + 1;
    for (size_t i = settled; i < last; ++i) {
        s.gaps += ticks[i].gap || !ticks[i].signal ? 1 : 0;
        s.doubled += ticks[i].doubled ? 1 : 0;
    }
    // The tone over the second half of the run, one second at a time.
    if (last > first + 4) {
        const size_t from = ticks[first + (last - first) / 2].first;
        const size_t to = std::min(ticks[last - 1].first, side.mix->samples.size());
        const float *x = side.mix->samples.data();
        if (to > from + kRate) {
            s.hz = analysis::crossing_hz(x + from, to - from, kRate);
            std::vector<double> thd;
            for (size_t at = from; at + kRate <= to; at += kRate) {
                thd.push_back(analysis::thd_n_db(x + at, kRate, kRate, s.hz));
            }
            s.thd_median = analysis::spread_of(thd).median;
            s.clicks = static_cast<size_t>(
                std::count_if(thd.begin(), thd.end(), [](double db) { return db > -60; }));
            s.thd_worst = analysis::spread_of(thd).max;
        }
    }
    return s;
}

std::string describe(const Summary &s) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%+.1f ms (%+.1f -> %+.1f, max %.1f), %llu re-anchors, %llu silent / %llu "
                  "doubled",
                  s.end_ms - s.start_ms, s.start_ms, s.end_ms, s.excursion_ms,
                  static_cast<unsigned long long>(s.discontinuities),
                  static_cast<unsigned long long>(s.gaps),
                  static_cast<unsigned long long>(s.doubled));
    return text;
}

} // namespace

int run_drift(ObsHost &host, double ppm, double seconds) {
    const auto blocks = static_cast<size_t>(seconds * 100);
    Side sides[2];
    for (int on = 0; on < 2; ++on) {
        Side &side = sides[on];
        side.feeder = std::make_unique<Feeder>(10);
        if (!side.feeder->ok()) {
            std::fprintf(stderr, "drift: cannot create channel\n");
            return 1;
        }
        side.true_ms.reserve(blocks);
        side.stamps.reserve(blocks + 16);
        side.mix = std::make_unique<TrackCapture>(on, static_cast<size_t>((seconds + 5) * kRate));
        side.source = std::make_unique<BenchSource>(side.feeder->name(), on, on == 1);
        obs_source_set_audio_mixers(side.source->get(), 1u << on);
        std::vector<uint64_t> *stamps = &side.stamps;
        side.source->observe([stamps](const Packet &p) {
            if (stamps->size() < stamps->capacity()) {
                stamps->push_back(p.timestamp);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    host.reset_problems();

    // Block k's first sample is due at start + k x 10 ms / (1 + ppm): the producer's clock.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> jitter(-5.0, 5.0);
    std::vector<float> samples(kFrames * 2);
    const auto start = std::chrono::steady_clock::now();
    const double start_ms = static_cast<double>(now_ns()) / 1e6;
    const double period_ms = 10.0 / (1 + ppm * 1e-6);
    for (size_t k = 0; k < blocks; ++k) {
        const auto due =
            start + std::chrono::nanoseconds(static_cast<int64_t>(k * period_ms * 1e6));
        std::this_thread::sleep_until(due);
        for (uint32_t i = 0; i < kFrames; ++i) {
            const double n = static_cast<double>(k * kFrames + i);
            const auto v =
                static_cast<float>(kAmplitude * std::sin(2 * M_PI * kToneHz * n / kRate));
            samples[2 * i] = v;
            samples[2 * i + 1] = v;
        }
        const double t = start_ms + k * period_ms;
        // The stamp comes from the same clock as `due`: CLOCK_MONOTONIC.
        const auto stamp = static_cast<uint64_t>(std::floor(t + jitter(random)));
        for (Side &side : sides) {
            if (side.feeder->write_samples(samples.data(), stamp)) {
                side.true_ms.push_back(t);
            }
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (Side &side : sides) {
        side.mix->stop();
    }
    sides[0].source.reset();
    sides[1].source.reset();

    const Summary off = summarise(sides[0], sides[0].true_ms);
    const Summary on = summarise(sides[1], sides[1].true_ms);
    char name[160];
    std::snprintf(name, sizeof name,
                  "drift %+g ppm (+-5 ms jitter, %.0f s): delay change (start -> end, max "
                  "excursion), re-anchors, mix windows; compensation off, on",
                  ppm, seconds);
    const bool target = std::fabs(ppm) <= 1000;
    const bool holds = std::fabs(on.end_ms - on.start_ms) <= 5.0 && on.discontinuities == 0 &&
                       on.gaps == 0 && on.doubled == 0;
    const std::string value = "off: " + describe(off) + "; on: " + describe(on);
    if (target) {
        figure(name, value, "on: <= 5 ms, 0 re-anchors, 0 silent", holds);
    } else {
        info(name, value);
    }
    if (ppm == 1000) {
        const double expected = kToneHz * (1 + ppm * 1e-6);
        char text[200];
        std::snprintf(text, sizeof text,
                      "on: %.3f Hz, THD+N %.1f dB median, %zu seconds worse than -60 dB (worst "
                      "%.1f); off: %.3f Hz, %.1f dB",
                      on.hz, on.thd_median, on.clicks, on.thd_worst, off.hz, off.thd_median);
        char want[80];
        std::snprintf(want, sizeof want, "within 0.1 Hz of %.1f Hz, < -60 dB", expected);
        figure("drift quality: 1 kHz tone at +1000 ppm through compensation, second half, per "
               "second",
               text, want, std::fabs(on.hz - expected) <= 0.1 && on.thd_median < -60);
    }
    for (const std::string &line : host.problem_lines()) {
        std::fprintf(stderr, "drift: host: %s\n", line.c_str());
    }
    return 0;
}

} // namespace bench
