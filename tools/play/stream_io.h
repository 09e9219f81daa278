// SPDX-License-Identifier: GPL-2.0-or-later
// A stream (standard input) as libsndfile's virtual I/O, for --file -. libsndfile reads a pipe
// through its descriptor only in the formats it parses front to back (WAV, AU, ...); a FLAC
// decoder, and the detection of a format, look back at the start. So the stream's first MiB is
// kept: a seek within it works; one back before it, past it or from the end fails as it would
// on a pipe, and the parsers take that as a pipe's answer. Its length is given as unknown but large
// (1 TiB), so that a header's placeholder sizes (a WAV written to a pipe by sox or ffmpeg) are
// taken as they are.
//
// While the file is being opened, at most kHeaderLimit bytes are read: a stream whose header goes
// on past that (a FLAC stream whose metadata blocks never end) reads as ended there, and
// header_too_long() says so. A stop signal ends a wait on a silent input (tools::wait_readable).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace play {

class StreamIo {
  public:
    // Reads `fd`, and closes it when done if it `owns` it.
    StreamIo(int fd, bool owns);
    ~StreamIo();
    StreamIo(const StreamIo &) = delete;
    StreamIo &operator=(const StreamIo &) = delete;

    // The file has been opened: its audio follows, without a bound.
    void opened() { opened_ = true; }
    // Opening the file read kHeaderLimit bytes and wanted more.
    bool header_too_long() const { return header_too_long_; }
    // The most a header may take, all its metadata included: a FLAC picture block alone may take
    // 16 MiB.
    static constexpr sf_count_t kHeaderLimit = sf_count_t{64} << 20;

    // The calls for sf_open_virtual, with this object as their user data.
    static SF_VIRTUAL_IO calls();

  private:
    sf_count_t read(void *out, sf_count_t bytes);
    sf_count_t seek(sf_count_t offset, int whence);
    // Reads from the descriptor at the stream's end, keeping what falls inside the head.
    sf_count_t take(unsigned char *out, sf_count_t bytes);

    int fd_;
    bool owns_;
    bool stopped_ = false; // a stop signal ended the stream
    bool opened_ = false;  // past the header
    bool header_too_long_ = false;
    std::vector<unsigned char> head_; // the stream's first bytes, up to kHeadBytes
    sf_count_t consumed_ = 0;         // bytes read from the descriptor
    sf_count_t position_ = 0;         // where libsndfile reads next
    static constexpr sf_count_t kHeadBytes = 1 << 20;
};

} // namespace play
