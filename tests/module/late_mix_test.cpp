// SPDX-License-Identifier: GPL-2.0-or-later
// A host whose audio thread mixes a tick late, as a loaded machine's does, and a run that starts
// in between: the source's start lead still makes libobs add its tick of buffering, and no block
// handed over late after it leaves a gap. A suite of its own: libobs's buffering only grows
// within a host's session, and the case needs a host that has none yet.
#include "mix_support.h"

#include <util/platform.h>

#include <atomic>

namespace {

using namespace obs_host;

constexpr uint64_t kTickNs = 1024ull * 1000000000 / 48000;

// Makes the host mix every other tick `delay` after the tick's end, as a loaded machine's audio
// thread does now and then: a listener on a mix of its own sleeps a tick and `delay` in every
// other call, which holds up the next tick's mix.
class LateMixes {
  public:
    explicit LateMixes(std::chrono::milliseconds delay) : delay_(delay) {
        EXPECT_TRUE(audio_output_connect(obs_get_audio(), kMix, nullptr, OnMix, this));
    }
    ~LateMixes() { audio_output_disconnect(obs_get_audio(), kMix, OnMix, this); }
    LateMixes(const LateMixes &) = delete;
    LateMixes &operator=(const LateMixes &) = delete;

    // The end of the next tick after now that is mixed late, on the host's clock.
    uint64_t NextLateTickEndNs() {
        EXPECT_TRUE(WaitFor([&] { return slept_window_ns_.load() != 0; }));
        // The tick after a window whose call slept is mixed late; the calls that sleep come every
        // other tick.
        uint64_t end_ns = slept_window_ns_.load() + 2 * kTickNs;
        while (end_ns <= os_gettime_ns() + 1000000) {
            end_ns += 2 * kTickNs;
        }
        return end_ns;
    }

  private:
    static constexpr size_t kMix = MAX_AUDIO_MIXES - 1;
    static void OnMix(void *param, size_t, struct audio_data *data) {
        LateMixes &self = *static_cast<LateMixes *>(param);
        if (self.calls_++ % 2 == 1) {
            self.slept_window_ns_.store(data->timestamp);
            std::this_thread::sleep_for(std::chrono::nanoseconds(kTickNs) + self.delay_);
        }
    }
    std::chrono::milliseconds delay_;
    uint64_t calls_ = 0; // on the host's audio thread only
    std::atomic<uint64_t> slept_window_ns_{0};
};

// A host that mixes a tick 6 ms after its end, and a run whose first block is handed over in
// between, 2 ms after that tick's end: the tick mixed next is the one that ended, which a lead
// timed from the hand-over alone would start inside of, so libobs would add no buffering, and the
// late blocks after it would miss their ticks' mixes.
TEST_F(Mix, AFirstBlockHandedOverBeforeItsTicksLateMixLeavesNoGap) {
    MixCapture mix;
    LateMixes late_mixes(std::chrono::milliseconds(6));
    const size_t from = LineCount();
    const uint64_t start_ns = late_mixes.NextLateTickEndNs() + 2000000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(start_ns - os_gettime_ns()));
    const int blocks = 200;
    const uint64_t first_ns = StreamOnTime(channel_, blocks, {30, 53, 76, 99, 122, 145, 168});
    ExpectNoGapInside(mix, first_ns, blocks);
    EXPECT_EQ(Texts(LinesSince(from), {"adding 21 milliseconds of audio buffering"}).size(), 1u);
}

} // namespace
