// SPDX-License-Identifier: GPL-2.0-or-later
#include "status_line.h"

#include "std_streams.h"

namespace play {

// Redraws one terminal line in place, no sooner than 200 ms after the last draw. update records
// the time and that a line is on screen; finish ends that line and clears the mark, so a second
// finish prints nothing and a later update draws at once.
StatusLine::StatusLine(std::FILE *stream, bool quiet)
    : stream_(stream), shown_(!quiet && tools::is_terminal(stream)) {}

bool StatusLine::due(uint64_t now_ns) const {
    return shown_ && (!drawn_ || now_ns - last_ns_ >= 200000000u);
}

void StatusLine::update(uint64_t now_ns, const StatusCounts &c, const char *reader) {
    if (!due(now_ns)) {
        return;
    }
    last_ns_ = now_ns;
    drawn_ = true;
    // Padded: a shorter reader text must cover a longer one drawn before.
    std::fprintf(stream_, "\r%8.1f s  written %llu  dropped %llu  ", c.elapsed_s,
                 static_cast<unsigned long long>(c.written),
                 static_cast<unsigned long long>(c.dropped));
    if (c.stalls != 0) {
        std::fprintf(stream_, "input stalled %llu x, %.1f s  ",
                     static_cast<unsigned long long>(c.stalls), c.stalled_s);
    }
    std::fprintf(stream_, "%-16s ", reader);
    // The text ends without a newline, so a buffered stream could hold it back unless flushed.
    std::fflush(stream_);
}

void StatusLine::finish() {
    if (drawn_) {
        std::fputc('\n', stream_);
        drawn_ = false;
    }
}

} // namespace play
