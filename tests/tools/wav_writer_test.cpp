// SPDX-License-Identifier: GPL-2.0-or-later
// The host's recording as a WAV file: sox reads it without a warning, libsndfile reads back every
// sample as it was.
#include "recorder.h"
#include "tool_runner.h"
#include "wav_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// sox's messages on reading `path` (nothing when it reads the file without complaint), with its
// exit status.
std::string sox_messages(const std::string &path, int *status) {
    std::FILE *pipe = popen(("sox '" + path + "' -n 2>&1").c_str(), "r");
    std::string text;
    char chunk[256];
    while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        text += chunk;
    }
    *status = pipe == nullptr ? -1 : pclose(pipe);
    return text;
}

TEST(WavWriter, SoxReadsTheFloatWavWithoutAWarningAndEverySampleComesBack) {
    tooltest::TempDir dir;
    for (uint32_t channels : {1u, 2u, 6u}) {
        SCOPED_TRACE(channels);
        host::Recording rec;
        rec.rate = 48000;
        rec.channels = channels;
        for (uint32_t i = 0; i < 4800 * channels; ++i) {
            rec.interleaved.push_back(static_cast<float>(i % 1000) / 1000.0f - 0.5f);
        }
        const std::string path = dir.path() + "/received.wav";
        std::string error;
        ASSERT_TRUE(host::write_wav(path, rec, &error)) << error;
        int status = -1;
        EXPECT_EQ(sox_messages(path, &status), "");
        EXPECT_EQ(status, 0);
        const tooltest::Sound back = tooltest::read_sound(path);
        EXPECT_EQ(back.rate, 48000u);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.interleaved, rec.interleaved);
    }
}

} // namespace
