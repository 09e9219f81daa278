// SPDX-License-Identifier: GPL-2.0-or-later
// The live status line on a terminal: elapsed time, blocks written, blocks dropped, the input's
// stalls once there are any, and whether a reader holds the channel and takes its blocks.
#pragma once

#include <cstdint>
#include <cstdio>

namespace play {

// What the line counts.
struct StatusCounts {
    double elapsed_s;
    uint64_t written, dropped;
    uint64_t stalls;  // times the input came late
    double stalled_s; // how late, in all
};

class StatusLine {
  public:
    // Shown only when `stream` is a terminal and not `quiet`.
    StatusLine(std::FILE *stream, bool quiet);
    // True when a redraw at `now_ns` would be shown: what only the line needs is asked then.
    bool due(uint64_t now_ns) const;
    // Redraws at most a few times a second; `reader` says who reads ("reader consuming", ...).
    void update(uint64_t now_ns, const StatusCounts &counts, const char *reader);
    // Ends the line so that what follows starts on a fresh one.
    void finish();

  private:
    std::FILE *stream_;
    bool shown_;
    bool drawn_ = false;
    uint64_t last_ns_ = 0;
};

} // namespace play
