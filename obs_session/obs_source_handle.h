// SPDX-License-Identifier: GPL-2.0-or-later
// A libobs source owned here. Releasing it returns only once libobs has destroyed it (its
// threads joined), so that nothing of it still runs when the host shuts libobs down.
#pragma once

#include <obs.h>

#include <cstdint>

namespace obs_session {

class SourceHandle {
  public:
    SourceHandle() = default;
    // obs_source_create; `settings` may be null. get() is null when libobs refused.
    SourceHandle(const char *id, const char *name, obs_data_t *settings);
    ~SourceHandle(); // release()
    SourceHandle(const SourceHandle &) = delete;
    SourceHandle &operator=(const SourceHandle &) = delete;

    obs_source_t *get() const { return source_; }
    // Makes the source the output source of `channel` (its audio reaches the mix), until
    // release().
    void set_output(uint32_t channel);
    // Takes the source out of the output, releases it and waits until libobs has destroyed it.
    // Remove capture callbacks first. Does nothing the second time.
    void release();

  private:
    obs_source_t *source_ = nullptr;
    int output_channel_ = -1;
};

// Returns once libobs has destroyed every source released so far.
void wait_for_destroyed_sources();

} // namespace obs_session
