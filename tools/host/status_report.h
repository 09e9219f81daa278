// SPDX-License-Identifier: GPL-2.0-or-later
// The host's view of an "audio_render" source's status: its "get_status" answer as one line,
// and its "status_changed" signal followed as it comes.
#pragma once

#include <obs.h>

#include <cstdio>
#include <string>

namespace host {

// The source's "get_status" answer as one JSON object, the fields and keys of the obs-websocket
// vendor's GetStatus ({"state":"playing","reason":"",...}), or an empty string when the source
// answers no "get_status".
std::string status_line(obs_source_t *source);

// Prints "PREFIX: status STATE [REASON]" to `out`: the status when the watch starts, then each
// time it changes, until the watch is destroyed (before the source).
class StatusWatch {
  public:
    StatusWatch(obs_source_t *source, std::FILE *out, const char *prefix);
    ~StatusWatch();
    StatusWatch(const StatusWatch &) = delete;
    StatusWatch &operator=(const StatusWatch &) = delete;

  private:
    static void on_change(void *param, calldata_t *cd);
    void print(const char *state, const char *reason);

    obs_source_t *source_;
    std::FILE *out_;
    const char *prefix_;
};

} // namespace host
