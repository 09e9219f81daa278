// SPDX-License-Identifier: GPL-2.0-or-later
#include "sample_source.h"

#include "stop_signal.h"

#ifndef AUDIO_SHM_PLAY_NO_SNDFILE
#include "stream_io.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace play {
namespace {

// Supplies interleaved float frames from an endless sine or a decoded sound file, behind one read
// interface. open_file checks the header before it hands the open handle to the object that will
// close it. A file is decoded in its own channel count into a scratch buffer, then mapped to the
// requested count. Both sources keep their place between reads, so successive blocks join up.
constexpr double pi = 3.14159265358979323846;

class Tone : public SampleSource {
  public:
    Tone(uint32_t rate, uint32_t channels, double hz, double amplitude)
        : rate_(rate), channels_(channels), step_(2.0 * pi * hz / rate), amplitude_(amplitude) {}
    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return channels_; }
    size_t read(float *out, size_t frames) override {
        for (size_t f = 0; f < frames; ++f) {
            // Phase from the frame count, not a running sum, so it never drifts.
            const double phase = std::fmod(static_cast<double>(frame_++) * step_, 2.0 * pi);
            // At a rate of 48000, a 1000 Hz tone has a step of 2 pi / 48: frame 12 is the positive
            // peak and frame 48 starts the next cycle.
            const auto value = static_cast<float>(amplitude_ * std::sin(phase));
            for (uint32_t c = 0; c < channels_; ++c) {
                out[f * channels_ + c] = value;
            }
        }
        return frames;
    }

  private:
    uint32_t rate_;
    uint32_t channels_;
    double step_;
    double amplitude_;
    uint64_t frame_ = 0;
};

#ifndef AUDIO_SHM_PLAY_NO_SNDFILE
class File : public SampleSource {
  public:
    // channels_ is computed from file_channels_, so that member must stay declared first. A file
    // with no frames never loops, since rewinding it would yield nothing and read would spin.
    File(SNDFILE *file, const SF_INFO &info, uint32_t channels, bool loop,
         std::unique_ptr<StreamIo> stream)
        : stream_(std::move(stream)), file_(file),
          file_channels_(static_cast<uint32_t>(info.channels)),
          rate_(static_cast<uint32_t>(info.samplerate)),
          channels_(channels == 0 ? file_channels_ : channels), loop_(loop && info.frames > 0) {}
    // The destructor's body runs before stream_ is destroyed, so the handle is closed while the
    // stream it reads through still exists.
    ~File() override { sf_close(file_); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    uint32_t rate() const override { return rate_; }
    uint32_t channels() const override { return channels_; }
    size_t read(float *out, size_t frames) override {
        scratch_.resize(frames * file_channels_);
        size_t done = 0;
        while (done < frames) {
            const sf_count_t got = sf_readf_float(file_, scratch_.data() + done * file_channels_,
                                                  static_cast<sf_count_t>(frames - done));
            if (got > 0) {
                done += static_cast<size_t>(got);
                continue;
            }
            // A stream stopped by a signal ends here, looped or not.
            if (!loop_ || tools::stop_signal() != 0 || sf_seek(file_, 0, SEEK_SET) < 0) {
                break;
            }
        }
        map_channels(scratch_.data(), file_channels_, out, channels_, done);
        return done;
    }

  private:
    std::unique_ptr<StreamIo> stream_; // standard input or a pipe; null for a file
    SNDFILE *file_;
    uint32_t file_channels_;
    uint32_t rate_;
    uint32_t channels_;
    bool loop_;
    std::vector<float> scratch_;
};
#endif

} // namespace

std::unique_ptr<SampleSource> make_tone(uint32_t rate, uint32_t channels, double hz,
                                        double amplitude) {
    return std::make_unique<Tone>(rate, channels, hz, amplitude);
}

std::unique_ptr<SampleSource> open_file(const std::string &path, uint32_t channels, bool loop,
                                        std::string *error) {
#ifdef AUDIO_SHM_PLAY_NO_SNDFILE
    (void)path, (void)channels, (void)loop;
    *error = "this build reads no sound files (no libsndfile for it): use --stdin";
    return nullptr;
#else
    SF_INFO info{};
    // "-" is standard input, read as a stream that can look back at its start; so is a named
    // pipe or a device (a shell's <(...)), which libsndfile would read without ever giving up on
    // a silent input.
    std::unique_ptr<StreamIo> stream;
    SF_VIRTUAL_IO io = StreamIo::calls();
    struct stat st {};
    if (path == "-") {
        stream = std::make_unique<StreamIo>(0, false);
    } else if (stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = std::strerror(errno);
            return nullptr;
        }
        stream = std::make_unique<StreamIo>(fd, true);
    }
    SNDFILE *file = stream ? sf_open_virtual(&io, SFM_READ, &info, stream.get())
                           : sf_open(path.c_str(), SFM_READ, &info);
    if (stream && stream->header_too_long()) {
        // Whatever libsndfile made of the part it read: a header that goes on and on (a FLAC
        // stream whose metadata blocks never end) is refused rather than read until the pipe ends.
        if (file != nullptr) {
            sf_close(file);
        }
        *error = "its header goes on past " + std::to_string(StreamIo::kHeaderLimit >> 20) +
                 " MiB before any audio (metadata that never ends): refused";
        return nullptr;
    }
    const std::string read_as = path == "-" ? "standard input" : "'" + path + "'";
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        if (stream) {
            *error += " (" + read_as +
                      " is read as a stream: a format that seeks to its end cannot be read from "
                      "it; decode it into the pipe, e.g. sox FILE -t wav -)";
        }
        return nullptr;
    }
    if (stream) {
        stream->opened();
    }
    if (info.channels < 1 || info.channels > 64 || info.samplerate < 1) {
        sf_close(file);
        *error = "unsupported channel count or sample rate";
        return nullptr;
    }
    // Scale integer files to [-1, 1) as the formats' full range, and floats as they are.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    return std::make_unique<File>(file, info, channels, loop, std::move(stream));
#endif
}

void map_channels(const float *in, uint32_t from, float *out, uint32_t to, size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        const float *src = in + f * from;
        float *dst = out + f * to;
        // Averaging keeps the mix in range: 0.5 and -0.25 give 0.125. Mono to mono takes the copy
        // below.
        if (to == 1 && from > 1) {
            float sum = 0;
            for (uint32_t c = 0; c < from; ++c) {
                sum += src[c];
            }
            dst[0] = sum / static_cast<float>(from);
            continue;
        }
        for (uint32_t c = 0; c < to; ++c) {
            // From 2 channels to 4, channels 2 and 3 are silent; from 6 to 2, channels 2 to 5 are
            // dropped.
            dst[c] = from == 1 ? src[0] : (c < from ? src[c] : 0.0f);
        }
    }
}

} // namespace play
