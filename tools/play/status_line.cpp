// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_line.h"

#include "std_streams.h"

namespace play {

StatusLine::StatusLine(std::FILE *stream, bool quiet)
    : stream_(stream), shown_(!quiet && tools::is_terminal(stream)) {}

void StatusLine::update(uint64_t now_ns, double elapsed_s, uint64_t written, uint64_t dropped) {
    if (!shown_ || (drawn_ && now_ns - last_ns_ < 200000000u)) {
        return;
    }
    last_ns_ = now_ns;
    drawn_ = true;
    std::fprintf(stream_, "\r%8.1f s  written %llu  dropped %llu ", elapsed_s,
                 static_cast<unsigned long long>(written),
                 static_cast<unsigned long long>(dropped));
    std::fflush(stream_);
}

void StatusLine::finish() {
    if (drawn_) {
        std::fputc('\n', stream_);
        drawn_ = false;
    }
}

} // namespace play
