// SPDX-License-Identifier: GPL-2.0-or-later
// Feeds blocks to the output, plain or with drift compensation (switched by the block). The sink
// stands where libobs would: its logger formats every line (so a bad format argument shows), and
// its output checks that what the packet describes, read the way libobs reads it, lies inside the
// block.
#include "fuzz_output.h"

#include "block_output.h"
#include "compensated_output.h"

#include <media-io/audio-io.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

block_output::Run run;
compensated_output::Compensation drift("fuzz");
bool compensating = false; // drift compensation on: blocks go through `drift`
const unsigned char *current_block = nullptr;
uint32_t current_size = 0;

void fail(const char *what) {
    std::fprintf(stderr, "fuzz_channel: packet %s\n", what);
    std::abort();
}

void log_line(int, const char *format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

// A resampled packet's planes are the resampler's output planes, each with room for the frames.
void check_resampled(const struct obs_source_audio *a, size_t planes) {
    const variable_resampler::Resampler &r = drift.resampler;
    if (a->frames > variable_resampler::Resampler::MaxOutput(r.max_frames())) {
        fail("holds more frames than the resampler's output");
    }
    for (size_t i = 0; i < planes && i < MAX_AV_PLANES; ++i) {
        if (i >= r.channels() || a->data[i] != reinterpret_cast<const unsigned char *>(
                                                   r.Output(static_cast<uint32_t>(i)))) {
            fail("has a plane that is not the resampler's");
        }
    }
}

// libobs takes get_audio_planes planes of frames * bytes-per-channel (planar) or one plane of
// frames * bytes-per-channel * channels (interleaved), with channels from the speaker layout.
void check_packet(obs_source_t *, const struct obs_source_audio *a) {
    if (a->format <= AUDIO_FORMAT_UNKNOWN || a->format > AUDIO_FORMAT_FLOAT_PLANAR) {
        fail("has a format libobs would misread");
    }
    if (a->samples_per_sec == 0) {
        fail("has no sample rate");
    }
    if (a->speakers == SPEAKERS_UNKNOWN) {
        fail("has no speaker layout");
    }
    const size_t per_channel = get_audio_bytes_per_channel(a->format);
    const size_t channels = get_audio_channels(a->speakers);
    const size_t planes = get_audio_planes(a->format, a->speakers);
    const uint64_t plane_bytes =
        uint64_t{a->frames} * per_channel * (is_audio_planar(a->format) ? 1 : channels);
    if (compensating && drift.resampler.channels() > 0 && a->format == AUDIO_FORMAT_FLOAT_PLANAR &&
        a->data[0] == reinterpret_cast<const unsigned char *>(drift.resampler.Output(0))) {
        check_resampled(a, planes);
        return;
    }
    const unsigned char *end = current_block + current_size;
    for (size_t i = 0; i < planes && i < MAX_AV_PLANES; ++i) {
        const unsigned char *p = a->data[i];
        if (p == nullptr) {
            if (plane_bytes != 0) {
                fail("leaves a plane libobs reads null");
            }
            continue;
        }
        if (p < current_block || p > end || plane_bytes > static_cast<uint64_t>(end - p)) {
            fail("describes bytes outside its block");
        }
    }
}

// A clock that moves a second per question, so that lines limited to one per 10 s are both
// left out and logged.
uint64_t fake_now_ns() {
    static uint64_t now = 0;
    return now += 1000000000ull;
}

// A stand-in for the host's source handle: the sink never dereferences it.
int fake_source;

} // namespace

void fuzz_output_reset() {
    run = block_output::Run{};
    compensating = false;
}

void fuzz_output_block(const unsigned char *block, uint32_t size, const fuzz_block_values &v) {
    block_output::BlockValues values;
    values.data_size = size;
    values.sample_rate = v.sample_rate;
    values.channels = v.channels;
    values.bits_per_sample = v.bits_per_sample;
    values.audio_format = v.audio_format;
    values.timestamp_ms = v.timestamp_ms;
    current_block = block;
    current_size = size;
    // The output ignores extra_u32: its low bit switches drift compensation, also mid-run.
    compensating = compensated_output::Engage(drift, compensating, (v.extra_u32 & 1u) != 0);
    const block_output::Sink sink{log_line, check_packet, fake_now_ns};
    auto *source = reinterpret_cast<obs_source_t *>(&fake_source);
    if (compensating) {
        compensated_output::OutputBlock(drift, run, source, block, values, sink);
    } else {
        block_output::OutputBlock(run, source, block, values, sink);
    }
}
