// SPDX-License-Identifier: GPL-2.0-or-later
#include "tone_check.h"

#include "audio_analysis.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

namespace tooltest {

// Reads the recording back and checks its format first: a failed ASSERT returns before the mixing
// and measuring that rely on two channels.
void expect_tone(const std::string &wav, double hz, double seconds) {
    const auto sound = read_sound(wav);
    ASSERT_EQ(sound.rate, 48000u) << wav;
    ASSERT_EQ(sound.channels, 2u);
    const auto mono = analysis::mono_mix(sound.interleaved.data(), sound.frames(), 2);
    EXPECT_NEAR(static_cast<double>(sound.frames()) / sound.rate, seconds, 0.05);
    EXPECT_NEAR(analysis::dominant_hz(mono.data(), mono.size(), sound.rate), hz, 2.0);
    // A sine of peak 0.5 has an RMS of 0.5/√2, about 0.354, hence -9.03 dBFS.
    EXPECT_NEAR(analysis::rms_dbfs(mono.data(), mono.size()), -9.03, 0.5); // -6 dBFS peak sine
}

} // namespace tooltest
