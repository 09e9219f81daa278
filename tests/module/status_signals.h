// SPDX-License-Identifier: GPL-2.0-or-later
// Every "status_changed" a source emits, for the suites that watch a source's state: its state,
// and the whole status record it carries.
#pragma once

#include "obs_host.h"
#include "record_fields.h"
#include "status_calldata.h"

#include <gtest/gtest.h>
#include <obs.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace obs_host {

// Every "status_changed" a source emits, in order.
class StatusSignals {
  public:
    // Only changes signalled after this point are recorded. The pointer is kept without taking a
    // reference, so the source must outlive this object: the destructor reaches through it again.
    explicit StatusSignals(obs_source_t *source) : source_(source) {
        signal_handler_connect(obs_source_get_signal_handler(source), "status_changed", OnChange,
                               this);
    }
    ~StatusSignals() {
        // libobs finds the connection by callback and param together, so both must match those
        // given to connect.
        signal_handler_disconnect(obs_source_get_signal_handler(source_), "status_changed",
                                  OnChange, this);
    }
    std::vector<std::string> States() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    std::vector<record_fields::Record> Records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    // Looks at the newest state only: after "waiting", "playing", a wait for "waiting" holds only
    // once it is signalled again.
    bool WaitFor(const std::string &state) {
        // Qualified because the member of the same name hides the polling helper.
        return obs_host::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !states_.empty() && states_.back() == state;
        });
    }

  private:
    static void OnChange(void *param, calldata_t *cd) {
        auto *self = static_cast<StatusSignals *>(param);
        const char *state = calldata_string(cd, "state");
        record_fields::Record record;
        // The fields are copied here because the calldata is the emitter's and is good only during
        // the signal.
        for (const record_fields::StatusField &f : record_fields::kStatusFields) {
            record.push_back(record_fields::Make(f.key, f.kind, status_calldata::Read(cd, f)));
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        EXPECT_EQ(calldata_ptr(cd, "source"), self->source_);
        // A missing state is stored as "", so states_[i] and records_[i] describe the same signal.
        self->states_.push_back(state ? state : "");
        self->records_.push_back(std::move(record));
    }
    obs_source_t *source_;
    std::mutex mutex_;
    std::vector<std::string> states_;
    std::vector<record_fields::Record> records_;
};

} // namespace obs_host
