// SPDX-License-Identifier: GPL-2.0-or-later
// When the reader looks for its channel again: the clamp of the setting, and the steps the watch
// asks for along a timeline of read results.
#include "reconnect_watch.h"

#include "audio_shm.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using reconnect::Step;

// Drives the watch with made-up times instead of a real clock, so each period can be hit to the
// millisecond. A timeline is a list of polls fed in order to one Watch, which carries its periods
// from poll to poll; the caller answers a step with Tried, Restart or Disarm, and that answer
// decides where the next period starts. The watch takes nanoseconds, the tables are in
// milliseconds.
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kInterval = 100 * kMs;
// Has to differ from the AUDIO_SHM results in the tables, because comparing with it also yields
// the channel-open argument of Next.
constexpr int kNoChannel = -1;

TEST(ReconnectWatch, ClampsTheSetting) {
    // Zero and negative values give 0, 1 to 99 are raised to 100, and anything above 60000 is cut
    // to it; INT64_MAX shows that the upper clamp does not overflow.
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0},     {-5, 0},        {1, 100},       {99, 100},          {100, 100},
        {250, 250}, {60000, 60000}, {60001, 60000}, {INT64_MAX, 60000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reconnect::ClampInterval(c.first), c.second) << c.first;
    }
}

// One poll: the time, what the read returned (kNoChannel: no channel open), the step expected.
struct Poll {
    uint64_t at_ms;
    int result;
    Step step;
};

struct Timeline {
    // Used as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char *what;
    std::vector<Poll> polls;
};

class Steps : public ::testing::TestWithParam<Timeline> {};

// Each step but `wait` is answered with Tried: the attempt changed nothing.
TEST_P(Steps, ComeOncePerIntervalAndOnlyWhenDue) {
    reconnect::Watch watch;
    for (const Poll &p : GetParam().polls) {
        SCOPED_TRACE(p.at_ms);
        const Step step = watch.Next(p.at_ms * kMs, kInterval, p.result != kNoChannel, p.result);
        EXPECT_EQ(step, p.step);
        // Without this answer the period would not restart, and the polls expecting a wait soon
        // after a step would fail.
        if (step != Step::kWait) {
            watch.Tried(p.at_ms * kMs);
        }
    }
}

// The first wait and the waits after an attempt end differently. A channel closed at 10 is not due
// at 110 but at 111, while after the attempt at 111 the next is due at exactly 211. In the brief
// case the empty read at 20 ends the first closed period, so at 200 only the 95 ms since 105
// count, not 190.
INSTANTIATE_TEST_SUITE_P(
    ReconnectWatch, Steps,
    ::testing::Values(Timeline{"failed_open_retried_each_interval",
                               {{0, kNoChannel, Step::kWait},
                                {99, kNoChannel, Step::kWait},
                                {100, kNoChannel, Step::kRetryOpen},
                                {150, kNoChannel, Step::kWait},
                                {200, kNoChannel, Step::kRetryOpen}}},
                      Timeline{
                          "closed_longer_than_the_interval",
                          {{0, AUDIO_SHM_OK, Step::kWait},
                           {10, AUDIO_SHM_CLOSED, Step::kWait},
                           {110, AUDIO_SHM_CLOSED, Step::kWait}, // exactly the interval: not longer
                           {111, AUDIO_SHM_CLOSED, Step::kReopenClosed},
                           {150, AUDIO_SHM_CLOSED, Step::kWait},
                           {211, AUDIO_SHM_CLOSED, Step::kReopenClosed}}},
                      Timeline{"closed_briefly_then_open_again",
                               {{0, AUDIO_SHM_OK, Step::kWait},
                                {10, AUDIO_SHM_CLOSED, Step::kWait},
                                {20, AUDIO_SHM_EMPTY, Step::kWait},
                                {105, AUDIO_SHM_CLOSED, Step::kWait},
                                {200, AUDIO_SHM_CLOSED, Step::kWait}}},
                      Timeline{"silent_channel_checked_each_interval",
                               {{0, AUDIO_SHM_OK, Step::kWait},
                                {100, AUDIO_SHM_EMPTY, Step::kWait},
                                {101, AUDIO_SHM_EMPTY, Step::kCheckName},
                                {150, AUDIO_SHM_EMPTY, Step::kWait},
                                {201, AUDIO_SHM_EMPTY, Step::kCheckName}}},
                      Timeline{"blocks_keep_the_watch_quiet",
                               {{0, AUDIO_SHM_OK, Step::kWait},
                                {90, AUDIO_SHM_OK, Step::kWait},
                                {180, AUDIO_SHM_EMPTY, Step::kWait},
                                {189, AUDIO_SHM_OK, Step::kWait},
                                {280, AUDIO_SHM_BUFFER_TOO_SMALL, Step::kWait}}}),
    [](const ::testing::TestParamInfo<Timeline> &p) { return std::string(p.param.what); });

TEST(ReconnectWatch, RestartAndDisarmStartEveryPeriodAfresh) {
    reconnect::Watch watch;
    EXPECT_EQ(watch.Next(0, kInterval, false, kNoChannel), Step::kWait);
    EXPECT_EQ(watch.Next(100 * kMs, kInterval, false, kNoChannel), Step::kRetryOpen);
    // Restart takes the place of Tried here: silence is now counted from 100 ms, so 150 is too
    // early and 201 is due.
    watch.Restart(100 * kMs); // the retry opened a channel
    EXPECT_EQ(watch.Next(150 * kMs, kInterval, true, AUDIO_SHM_EMPTY), Step::kWait);
    EXPECT_EQ(watch.Next(201 * kMs, kInterval, true, AUDIO_SHM_EMPTY), Step::kCheckName);

    watch.Disarm(); // reconnect switched off, later on again: periods count from then
    // Silent since 100 ms, the channel would be long overdue without Disarm; instead this call
    // only starts a new period, which is exceeded at 5101.
    EXPECT_EQ(watch.Next(5000 * kMs, kInterval, true, AUDIO_SHM_EMPTY), Step::kWait);
    EXPECT_EQ(watch.Next(5100 * kMs, kInterval, true, AUDIO_SHM_EMPTY), Step::kWait);
    EXPECT_EQ(watch.Next(5101 * kMs, kInterval, true, AUDIO_SHM_EMPTY), Step::kCheckName);
}

} // namespace
