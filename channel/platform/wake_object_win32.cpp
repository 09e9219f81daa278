// SPDX-License-Identifier: MIT
// The wake object on Windows: not made yet; every channel is polled.
#include "wake_object.h"

namespace shm_platform {

bool create_wake_object(const audio_shm_char *, const Mapping &, WakeObject *) {
    return false;
}

void signal_wake_object(WakeObject *) {}

void close_wake_object(const audio_shm_char *, WakeObject *wake, bool) {
    if (wake != nullptr) {
        wake->made = false;
    }
}

bool open_wake_object(const audio_shm_char *, const Mapping &, WakeObject *) {
    return false;
}

bool wake_count(const WakeObject &, uint32_t *) {
    return false;
}

WakeWait wait_wake_object(const WakeObject &, uint32_t, uint32_t) {
    return WakeWait::failed;
}

void interrupt_wake_wait(const WakeObject &) {}

void close_reader_wake(WakeObject *wake) {
    if (wake != nullptr) {
        wake->made = false;
    }
}

} // namespace shm_platform
