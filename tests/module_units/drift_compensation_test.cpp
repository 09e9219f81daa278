// SPDX-License-Identifier: GPL-2.0-or-later
// Drift compensation through the whole block output: a simulated producer whose sample clock runs
// off the host's, stamps that jitter, bursts, a late block and a clock step. The delay of a
// packet is its time stamp minus the true time of its block's first sample; the audio is a
// 1 kHz tone on the producer's clock, checked 20 ms at a time for clicks.
#include "block_output.h"
#include "compensated_output.h"
#include "drift_compensation.h"
#include "recording_sink.h"
#include "tone_residual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480; // 10 ms
constexpr double kT0Ms = 5000.0;
constexpr double kToneHz = 1000;

// The audio of every packet, channel 0, as float: the compensated packets are float planar
// and their planes are reused by the next block, so they are copied as they come.
std::vector<float> heard;

void CopyingOutput(obs_source_t *source, const struct obs_source_audio *audio) {
    recording_sink::Sink().output(source, audio);
    if (audio->format == AUDIO_FORMAT_FLOAT_PLANAR) {
        const auto *x = reinterpret_cast<const float *>(audio->data[0]);
        heard.insert(heard.end(), x, x + audio->frames);
    }
}

block_output::Sink CopyingSink() {
    return {recording_sink::Sink().log, CopyingOutput, recording_sink::Sink().now_ns};
}

// Hands one 10 ms block of 16-bit stereo at the nominal rate, stamped `stamp_ms`, to the output:
// block k of a 1 kHz tone on the producer's clock.
// Through `drift` when it is given (compensation on), else as the block is.
void OutputStereoBlock(block_output::Run &run, compensated_output::Compensation *drift, uint64_t k,
                       uint64_t stamp_ms) {
    int16_t block[kFrames * 2];
    for (uint32_t i = 0; i < kFrames; ++i) {
        const double n = static_cast<double>(k * kFrames + i);
        const auto v =
            static_cast<int16_t>(std::lround(16000 * std::sin(2 * kPi * kToneHz * n / kRate)));
        block[2 * i] = v;
        block[2 * i + 1] = v;
    }
    block_output::BlockValues v;
    v.data_size = sizeof(block);
    v.sample_rate = kRate;
    v.channels = 2;
    v.bits_per_sample = 16;
    v.audio_format = AUDIO_FORMAT_16BIT;
    v.timestamp_ms = stamp_ms;
    const auto *bytes = reinterpret_cast<const uint8_t *>(block);
    if (drift != nullptr) {
        compensated_output::OutputBlock(*drift, run, recording_sink::FakeSource(), bytes, v,
                                        CopyingSink());
    } else {
        block_output::OutputBlock(run, recording_sink::FakeSource(), bytes, v, CopyingSink());
    }
}

// Deterministic jitter, uniform in [-5, 5] ms.
double Jitter(uint64_t k) {
    uint64_t x = k * 0x9E3779B97F4A7C15ull + 0x1234567ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return (static_cast<double>(x % 10001) / 1000.0) - 5.0;
}

struct Result {
    std::vector<double> delay_ms; // per packet
    std::vector<uint32_t> rates;  // declared per packet
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
    double ppm = 0;
    double lock_s = -1;       // audio before the lock, -1 if it never locked
    size_t lock_packet = 0;   // the first packet after the lock
    std::vector<float> audio; // channel 0 of every packet, in order
};

// A producer `ppm` fast (negative: slow) for `seconds` of audio; `stamp_error_ms(k, true_ms)`
// gives the error of block k's stamp on top of the true time of its first sample.
Result Play(double ppm, double seconds, const std::function<double(uint64_t)> &stamp_error_ms,
            bool compensate = true, const std::function<double(uint64_t)> &step_ms = nullptr) {
    recording_sink::Reset();
    heard.clear();
    block_output::Run run;
    compensated_output::Compensation drift("test");
    bool on = false;
    const uint64_t blocks = static_cast<uint64_t>(seconds * 100);
    std::vector<double> true_ms;
    Result r;
    for (uint64_t k = 0; k < blocks; ++k) {
        const double t = kT0Ms + k * 10.0 / (1 + ppm * 1e-6) + (step_ms ? step_ms(k) : 0.0);
        true_ms.push_back(t);
        on = compensated_output::Engage(drift, on, compensate);
        OutputStereoBlock(run, on ? &drift : nullptr, k,
                          static_cast<uint64_t>(std::floor(t + stamp_error_ms(k))));
        if (r.lock_s < 0 && drift.corrector.locked) {
            r.lock_s = static_cast<double>(k + 1) / 100;
            r.lock_packet = recording_sink::packets.size();
        }
    }
    for (size_t k = 0; k < recording_sink::packets.size(); ++k) {
        const obs_source_audio &p = recording_sink::packets[k];
        r.delay_ms.push_back(static_cast<double>(p.timestamp) / 1e6 - true_ms[k]);
        r.rates.push_back(p.samples_per_sec);
    }
    for (const auto &line : recording_sink::lines) {
        (line.level == LOG_WARNING ? r.warnings : r.infos).push_back(line.text);
    }
    r.ppm = drift_compensation::MeasuredPpm(drift.corrector);
    r.audio = heard;
    return r;
}

// Largest minus smallest delay from packet `from` on.
double Band(const Result &r, size_t from) {
    const auto [lo, hi] =
        std::minmax_element(r.delay_ms.begin() + static_cast<long>(from), r.delay_ms.end());
    return *hi - *lo;
}

// The worst 20 ms window of the audio from `from_s` on, for a tone that should be at `hz`.
double WorstWindowDb(const Result &r, double from_s, double hz) {
    const auto from = static_cast<size_t>(from_s * kRate);
    if (r.audio.size() < from + 960) {
        return 0;
    }
    const std::vector<double> windows = analysis::tone_residual_windows(
        r.audio.data() + from, r.audio.size() - from, kRate, hz, 960);
    return *std::max_element(windows.begin(), windows.end());
}

size_t CountPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
    size_t n = 0;
    for (const auto &line : lines) {
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(DriftCompensation, LocksSoonAndHoldsTheDelayWithoutAClick) {
    for (double ppm : {-5000.0, -1000.0, -100.0, 100.0, 1000.0, 5000.0}) {
        SCOPED_TRACE("ppm " + std::to_string(ppm));
        const Result r = Play(ppm, 120, Jitter);
        ASSERT_GT(r.lock_s, 0);
        EXPECT_LE(r.lock_s, 3.0);
        // After the lock: a 2 ms band, and no more than 1 ms from the lock to the end.
        EXPECT_LE(Band(r, r.lock_packet), 2.0);
        EXPECT_LE(std::fabs(r.delay_ms.back() - r.delay_ms[r.lock_packet]), 1.0);
        // Before the lock a slow producer's packets fall behind its stamps; a rate plainly off
        // is followed already, so that they lag by a half of what ratio 1 would gather (10 ms
        // at -5000 ppm): the lag is taken from the host's audio buffering.
        EXPECT_GE(r.delay_ms[r.lock_packet] - r.delay_ms.front(), -6.0);
        EXPECT_NEAR(r.ppm, ppm, 20.0);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        EXPECT_EQ(CountPrefix(r.infos, "drift compensation locked [test] measured rate "), 1u);
        // One rate throughout, the block's own; the tone lands on the host's clock without a
        // click, from the lock on (the whole run too: before the lock the step changes at most
        // once a bin, and glides).
        for (uint32_t rate : r.rates) {
            ASSERT_EQ(rate, kRate);
        }
        EXPECT_LT(WorstWindowDb(r, 0.02, kToneHz * (1 + ppm * 1e-6)), -80.0);
        EXPECT_LT(WorstWindowDb(r, r.lock_s, kToneHz * (1 + ppm * 1e-6)), -80.0);
    }
}

// libobs sets its buffering by a source's first packets, and each block arrives at about the
// true time of its first sample. Packets on the nominal pace until the lock fall behind a slow
// producer, and the compensation then holds that lag: a lag that brings the packets within a
// millisecond of their audio's arrival leaves windows of the mix without them. The compensated
// packets keep at least 2 ms more in hand than the first block's own stamp gave, at every rate
// the compensation follows, before the lock and after it.
TEST(DriftCompensation, PacketsKeepAMarginOverTheFirstStampAtEveryRate) {
    const double first_lead_ms = std::floor(kT0Ms + Jitter(0)) - kT0Ms;
    for (double ppm : {-5000.0, -2000.0, -1000.0, -100.0, 100.0, 1000.0, 5000.0}) {
        const Result r = Play(ppm, 20, Jitter);
        ASSERT_GT(r.lock_s, 0) << ppm;
        const double least = *std::min_element(r.delay_ms.begin(), r.delay_ms.end());
        std::printf("%+6.0f ppm: the packets' least lead %.2f ms over the first stamp's %.2f ms\n",
                    ppm, least, first_lead_ms);
        EXPECT_GE(least - first_lead_ms, 2.0) << ppm;
    }
}

TEST(DriftCompensation, PacketsAreFloatPlanarAtTheBlocksRate) {
    const Result r = Play(1000, 10, Jitter);
    ASSERT_FALSE(recording_sink::packets.empty());
    uint64_t frames = 0;
    for (const obs_source_audio &p : recording_sink::packets) {
        EXPECT_EQ(p.format, AUDIO_FORMAT_FLOAT_PLANAR);
        EXPECT_EQ(p.speakers, SPEAKERS_STEREO);
        EXPECT_EQ(p.samples_per_sec, kRate);
        EXPECT_NE(p.data[1], nullptr);
        EXPECT_EQ(p.data[2], nullptr);
        frames += p.frames;
    }
    // 1000 ppm fast: about 1000 ppm fewer frames once locked.
    EXPECT_LT(frames, 480ull * 1000 - 100);
    // The stamps follow the frames handed over, exactly (no 100 ns lost per packet).
    const auto &ps = recording_sink::packets;
    uint64_t total = 0;
    for (size_t k = 1; k < ps.size(); ++k) {
        total += ps[k - 1].frames;
        const uint64_t expected = ps[0].timestamp + total * 1000000000ull / kRate;
        ASSERT_NEAR(static_cast<double>(ps[k].timestamp), static_cast<double>(expected), 100.0)
            << k;
    }
}

TEST(DriftCompensation, LockLineGivesRateAndPpm) {
    const Result r = Play(5000, 10, [](uint64_t) { return 0.0; });
    ASSERT_EQ(CountPrefix(r.infos, "drift compensation locked"), 1u);
    // The stamps are whole milliseconds: the rate lands within a few ppm.
    EXPECT_TRUE(std::regex_match(
        r.infos[1],
        std::regex(
            R"(drift compensation locked \[test\] measured rate 482[34]\d\.\d Hz \(\+(49[89]\d|50[01]\d) ppm\))")))
        << r.infos[1];
}

TEST(DriftCompensation, OffLeavesRatesAndStampsAsTheyWere) {
    const Result r = Play(1000, 30, Jitter, false);
    for (size_t k = 0; k < r.rates.size(); ++k) {
        ASSERT_EQ(r.rates[k], kRate) << k;
        ASSERT_EQ(recording_sink::packets[k].format, AUDIO_FORMAT_16BIT) << k;
        // Anchor (first stamp) plus 10 ms per block, exactly.
        ASSERT_EQ(recording_sink::packets[k].timestamp,
                  recording_sink::packets[0].timestamp + k * 10000000ull)
            << k;
    }
    EXPECT_EQ(CountPrefix(r.infos, "drift compensation"), 0u);
    // The drift the compensation is for: 1 ms per second.
    EXPECT_GT(r.delay_ms.back() - r.delay_ms.front(), 25.0);
}

TEST(DriftCompensation, OneLateBlockHasNoEffect) {
    const Result clean = Play(1000, 40, Jitter);
    // Block 2000 stamped 250 ms late: inside the regulator's window, far off the line.
    const Result late =
        Play(1000, 40, [](uint64_t k) { return Jitter(k) + (k == 2000 ? 250 : 0); });
    // Left out of the line: the step moves by less than a ppm, a packet by a frame at most.
    ASSERT_EQ(late.delay_ms.size(), clean.delay_ms.size());
    for (size_t k = 0; k < late.delay_ms.size(); ++k) {
        ASSERT_NEAR(late.delay_ms[k], clean.delay_ms[k], 1.01 / 48) << k;
    }
    EXPECT_EQ(std::vector<float>(late.audio.begin(), late.audio.begin() + 2000 * 480),
              std::vector<float>(clean.audio.begin(), clean.audio.begin() + 2000 * 480));
}

TEST(DriftCompensation, BurstsOfStampsDoNotBendTheLine) {
    // Every 50 blocks the producer stalls and stamps a burst of five by the time it wrote them.
    const auto bursts = [](uint64_t k) {
        const uint64_t in_burst = k % 50;
        return in_burst < 5 ? 10.0 * (5 - in_burst) : Jitter(k) / 5;
    };
    const Result r = Play(1000, 120, bursts);
    EXPECT_NEAR(r.ppm, 1000, 20.0);
    // Such stamps bend a line of a few seconds (the first 20 s move the delay by up to 8 ms),
    // not one of the whole window.
    EXPECT_LE(Band(r, 3000), 1.0);
    EXPECT_LT(WorstWindowDb(r, r.lock_s, kToneHz * 1.001), -80.0);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(DriftCompensation, ClockStepOf400msStillReanchorsOnce) {
    // At 60 s the producer's clock steps 400 ms forward: the regulator's rule, not drift.
    const auto step = [](uint64_t k) { return k >= 6000 ? 400.0 : 0.0; };
    const Result r = Play(1000, 120, Jitter, true, step);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].rfind("receive time_stamp too large!!!", 0), 0u);
    // Constant delay after the step as before it, and the measured rate unchanged.
    EXPECT_LE(std::fabs(r.delay_ms[6010] - r.delay_ms[5990]), 6.0);
    EXPECT_LE(std::fabs(r.delay_ms.back() - r.delay_ms[6010]), 3.0);
    EXPECT_NEAR(r.ppm, 1000, 20.0);
    EXPECT_EQ(CountPrefix(r.infos, "drift compensation measured rate changed"), 0u);
}

TEST(DriftCompensation, ReportsARateThatChangesByALot) {
    // The producer's clock moves from nominal to 3000 ppm fast at 40 s.
    recording_sink::Reset();
    block_output::Run run;
    compensated_output::Compensation drift("test");
    double t = kT0Ms;
    for (uint64_t k = 0; k < 12000; ++k) {
        OutputStereoBlock(run, &drift, k, static_cast<uint64_t>(std::floor(t + Jitter(k))));
        t += k < 4000 ? 10.0 : 10.0 / 1.003;
    }
    std::vector<std::string> changed;
    for (const auto &line : recording_sink::lines) {
        if (line.text.rfind("drift compensation measured rate changed [test]", 0) == 0) {
            changed.push_back(line.text);
        }
    }
    // At most one line per 30 s window, never one per block.
    EXPECT_GE(changed.size(), 1u);
    EXPECT_LE(changed.size(), 3u);
    EXPECT_NEAR(drift_compensation::MeasuredPpm(drift.corrector), 3000, 30.0);
}

TEST(DriftCompensation, RateFarOffIsLeftAlone) {
    // 2 % off is no drifting clock but a producer that declares a wrong rate.
    const Result r = Play(20000, 20, [](uint64_t) { return 0.0; });
    for (uint32_t rate : r.rates) {
        ASSERT_EQ(rate, kRate);
    }
    // Nothing resampled: every packet holds its block's frames (after the kernel's first 16).
    for (size_t k = 1; k < recording_sink::packets.size(); ++k) {
        ASSERT_EQ(recording_sink::packets[k].frames, kFrames) << k;
    }
    EXPECT_EQ(CountPrefix(r.warnings, "drift compensation idle, measured rate out of range [test]"),
              1u);
}

} // namespace
