// SPDX-License-Identifier: GPL-2.0-or-later
#include "host_summary.h"

#include "audio_analysis.h"

namespace host {

// Reduces a finished recording to a few printed figures: the mono mix gives level and dominant
// frequency, and the packet list gives packet lengths and time-stamp behaviour. A zero channel
// count or rate yields a duration of 0 instead of a division by zero. The output is flushed at the
// end.
void print_summary(std::FILE *out, const Recording &rec, const std::string &wav_path) {
    const size_t frames = rec.channels ? rec.interleaved.size() / rec.channels : 0;
    const double seconds = rec.rate ? static_cast<double>(frames) / rec.rate : 0;
    const auto mono = analysis::mono_mix(rec.interleaved.data(), frames, rec.channels);

    std::vector<double> stamps_ms;
    std::vector<double> lengths_ms;
    for (size_t i = 0; i < rec.stamps_ns.size(); ++i) {
        stamps_ms.push_back(static_cast<double>(rec.stamps_ns[i]) / 1e6);
        // The length comes from the frame count alone: 480 frames at 48000 Hz are 10 ms.
        lengths_ms.push_back(rec.frames[i] * 1e3 / rec.rate);
    }
    const auto steps = analysis::spread_of(analysis::steps_of(stamps_ms));
    const auto lengths = analysis::spread_of(lengths_ms);

    std::fprintf(out, "received:           %.3f s, %u Hz, %u ch -> %s\n", seconds, rec.rate,
                 rec.channels, wav_path.c_str());
    std::fprintf(out, "packets:            %zu (median %.3f ms, min %.3f, max %.3f)\n",
                 rec.stamps_ns.size(), lengths.median, lengths.min, lengths.max);
    std::fprintf(out, "level:              %.2f dBFS RMS\n",
                 analysis::rms_dbfs(mono.data(), mono.size()));
    std::fprintf(out, "dominant frequency: %.1f Hz\n",
                 analysis::dominant_hz(mono.data(), mono.size(), rec.rate));
    if (steps.count > 0) {
        // Stamps should advance by exactly the audio delivered: their span against the audio's
        // duration (all packets but the last) shows any drift.
        const double span = stamps_ms.back() - stamps_ms.front();
        // The span runs from the start of the first packet to the start of the last, so the last
        // packet's own length stays out. Stamps of 0, 10 and 21 ms with 10 ms packets give a span
        // of 21, 20 delivered and a drift of +1.000 ms.
        double delivered = 0;
        for (size_t i = 0; i + 1 < lengths_ms.size(); ++i) {
            delivered += lengths_ms[i];
        }
        std::fprintf(out,
                     "time-stamp steps:   median %.3f ms, min %.3f, max %.3f (packet %.3f ms)\n",
                     steps.median, steps.min, steps.max, lengths.median);
        std::fprintf(out, "time-stamp drift:   %+.3f ms over %.3f s of audio\n", span - delivered,
                     delivered / 1e3);
    }
    std::fflush(out);
}

} // namespace host
