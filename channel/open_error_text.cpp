// SPDX-License-Identifier: MIT
// audio_shm_open_error_text: the words for each reason audio_shm_open_checked gives.
#include "audio_shm.h"

// Picks a string literal by a plain switch, so the result is never null, stays valid for the whole
// program and must not be freed.
extern "C" const char *audio_shm_open_error_text(int error) {
    switch (error) {
    case AUDIO_SHM_OPEN_NOT_FOUND:
        return "no channel of that name";
    case AUDIO_SHM_OPEN_NOT_REGULAR:
        return "not a shared-memory object";
    case AUDIO_SHM_OPEN_FOREIGN:
        return "owned by another user or writable by others";
    case AUDIO_SHM_OPEN_BAD_HEADER:
        return "too small or no valid lock name";
    case AUDIO_SHM_OPEN_FAILED:
        return "the system refused to open it";
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        return "its lock may be opened by other users";
    // A new error code without its own case lands here and silently reads as empty text.
    default:
        return "";
    }
}
