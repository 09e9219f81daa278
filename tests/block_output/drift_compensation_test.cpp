// SPDX-License-Identifier: GPL-2.0-or-later
// Drift compensation through the whole block output: a simulated producer whose sample clock runs
// off the host's, stamps that jitter, bursts, a late block and a clock step. The delay of a
// packet is its time stamp minus the true time of its block's first sample.
#include "block_output.h"
#include "drift_compensation.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 480; // 10 ms
constexpr double kT0Ms = 5000.0;

// Hands one 10 ms block of 16-bit stereo at the nominal rate, stamped `stamp_ms`, to the output.
void OutputStereoBlock(block_output::Run &run, uint64_t stamp_ms) {
    static const uint8_t block[kFrames * 4] = {};
    block_output::BlockValues v;
    v.data_size = sizeof(block);
    v.sample_rate = kRate;
    v.channels = 2;
    v.bits_per_sample = 16;
    v.audio_format = AUDIO_FORMAT_16BIT;
    v.timestamp_ms = stamp_ms;
    block_output::OutputBlock(run, recording_sink::FakeSource(), block, v, recording_sink::Sink());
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
    uint64_t rate_changes = 0;
};

// A producer `ppm` fast (negative: slow) for `seconds` of audio; `stamp_error_ms(k, true_ms)`
// gives the error of block k's stamp on top of the true time of its first sample.
Result Play(double ppm, double seconds, const std::function<double(uint64_t)> &stamp_error_ms,
            bool compensate = true, const std::function<double(uint64_t)> &step_ms = nullptr) {
    recording_sink::Reset();
    block_output::Run run;
    drift_compensation::Corrector drift("test");
    const uint64_t blocks = static_cast<uint64_t>(seconds * 100);
    std::vector<double> true_ms;
    for (uint64_t k = 0; k < blocks; ++k) {
        const double t = kT0Ms + k * 10.0 / (1 + ppm * 1e-6) + (step_ms ? step_ms(k) : 0.0);
        true_ms.push_back(t);
        run.drift = drift_compensation::Engage(drift, run.drift, compensate);
        OutputStereoBlock(run, static_cast<uint64_t>(std::floor(t + stamp_error_ms(k))));
    }
    Result r;
    for (size_t k = 0; k < recording_sink::packets.size(); ++k) {
        const obs_source_audio &p = recording_sink::packets[k];
        r.delay_ms.push_back(static_cast<double>(p.timestamp) / 1e6 - true_ms[k]);
        r.rates.push_back(p.samples_per_sec);
    }
    for (const auto &line : recording_sink::lines) {
        (line.level == LOG_WARNING ? r.warnings : r.infos).push_back(line.text);
    }
    r.ppm = drift_compensation::MeasuredPpm(drift);
    r.rate_changes = drift.rate_changes;
    return r;
}

double Excursion(const Result &r) {
    double most = 0;
    for (double d : r.delay_ms) {
        most = std::fmax(most, std::fabs(d - r.delay_ms.front()));
    }
    return most;
}

size_t CountPrefix(const std::vector<std::string> &lines, const std::string &prefix) {
    size_t n = 0;
    for (const auto &line : lines) {
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(DriftCompensation, KeepsTheDelayConstantWithinAThousandPpm) {
    for (double ppm : {-1000.0, -100.0, 100.0, 1000.0, 5000.0, -5000.0}) {
        SCOPED_TRACE("ppm " + std::to_string(ppm));
        const Result r = Play(ppm, 120, Jitter);
        const double change = r.delay_ms.back() - r.delay_ms.front();
        EXPECT_LE(std::fabs(change), std::fabs(ppm) > 1000 ? 5.0 : 3.0);
        // The error collected before the lock is the largest excursion.
        EXPECT_LE(Excursion(r), std::fabs(ppm) > 1000 ? 30.0 : 6.0);
        EXPECT_NEAR(r.ppm, ppm, 20.0);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        EXPECT_EQ(CountPrefix(r.infos, "drift compensation locked [test] measured rate "), 1u);
        // A rare step between neighbouring rates, not a change per block.
        EXPECT_LE(r.rate_changes, 12u);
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
    EXPECT_EQ(late.rates, clean.rates);
    EXPECT_EQ(late.delay_ms, clean.delay_ms);
}

TEST(DriftCompensation, BurstsOfStampsDoNotBendTheLine) {
    // Every 50 blocks the producer stalls and stamps a burst of five by the time it wrote them.
    const auto bursts = [](uint64_t k) {
        const uint64_t in_burst = k % 50;
        return in_burst < 5 ? 10.0 * (5 - in_burst) : Jitter(k) / 5;
    };
    const Result r = Play(1000, 120, bursts);
    EXPECT_NEAR(r.ppm, 1000, 20.0);
    EXPECT_LE(std::fabs(r.delay_ms.back() - r.delay_ms.front()), 2.0);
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
    drift_compensation::Corrector drift("test");
    run.drift = &drift;
    double t = kT0Ms;
    for (uint64_t k = 0; k < 12000; ++k) {
        OutputStereoBlock(run, static_cast<uint64_t>(std::floor(t + Jitter(k))));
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
    EXPECT_NEAR(drift_compensation::MeasuredPpm(drift), 3000, 30.0);
}

TEST(DriftCompensation, RateFarOffIsLeftAlone) {
    // 2 % off is no drifting clock but a producer that declares a wrong rate.
    const Result r = Play(20000, 20, [](uint64_t) { return 0.0; });
    for (uint32_t rate : r.rates) {
        ASSERT_EQ(rate, kRate);
    }
    EXPECT_EQ(CountPrefix(r.warnings, "drift compensation idle, measured rate out of range [test]"),
              1u);
}

} // namespace
