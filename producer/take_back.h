// SPDX-License-Identifier: MIT
// Taking back a channel whose names are in use, when it is closed or its creator has ended.
#pragma once

#include "producer_record.h"

namespace producer_record {

// With `p`'s names and layout set and no objects open: opens the existing channel and, if it is
// closed or orphaned, names `p`'s lock, is at least `mapping_size` bytes and its names still lead
// to it, restarts its ring in place and keeps it open in `p`, with the producer's mark (`*how`
// tells which case). Otherwise leaves it untouched and returns AUDIO_SHM_PRODUCER_NAME_IN_USE,
// AUDIO_SHM_PRODUCER_TOO_SMALL_TO_REUSE, AUDIO_SHM_PRODUCER_ERR_LOCK, or names_moved when the
// names were freed meanwhile (creating anew may then succeed).
int take_back(audio_shm_producer *p, uint32_t mapping_size, int *how);

} // namespace producer_record
