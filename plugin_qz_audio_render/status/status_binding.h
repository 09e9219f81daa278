// SPDX-License-Identifier: GPL-2.0-or-later
// A source's status in the host: the procedures "get_status" and "reconnect" on the source's
// proc handler, and the signal "status_changed" on its signal handler.
//
//   void get_status(out string state, ...): one out parameter per record_fields::kStatusFields
//   void reconnect(out bool requested, out bool folded)
//   void status_changed(ptr source, string state, ...): the source, then one parameter per
//                       record_fields::kStatusFields, so that a listener needs no get_status
#pragma once

#include "source_status.h"

#include <obs.h>

namespace status_binding {

// Declares "status_changed" on `source`'s signal handler.
void DeclareSignal(obs_source_t *source);
// Adds "get_status" to `source`'s proc handler; `status` must live as long as the source's
// procedures can be called (libobs cannot take a procedure back).
void AddProcedure(obs_source_t *source, const source_status::Status *status);

// What "reconnect" asks: the source opens its channel again on its reader's next wake, or once
// its last reopen is reopen_pace::kMinGapNs old. Returns at once; true when a reader took the
// request (false: the source has no channel name). `*folded`: a reopen was pending already, and
// this request joins it.
class Reopenable {
  public:
    virtual bool RequestReopen(bool *folded) = 0;

  protected:
    ~Reopenable() = default;
};
// Adds "reconnect" to `source`'s proc handler; `target` must live as long as the source's
// procedures can be called.
void AddReconnect(obs_source_t *source, Reopenable *target);

// Emits "status_changed" with the status as it is now, on the calling thread, which must be the
// status's writer (source_status::Status::Current); allocates nothing for a channel name that a
// system can open.
void Announce(obs_source_t *source, source_status::Status &status);

} // namespace status_binding
