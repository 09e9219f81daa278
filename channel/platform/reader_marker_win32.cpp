// SPDX-License-Identifier: MIT
// The reader's marker on Windows: the claim's named mutex, owned by the reading thread, and the
// presence event kept open while it is held.
#include "reader_marker.h"

#include "claim_objects.h"

#include <windows.h>

#include <string>

namespace shm_platform {

namespace {

ClaimResult foreign(ReaderMarker *marker, const std::string &what) {
    marker->blocker = what;
    return ClaimResult::foreign;
}

// Opens the claim's mutex when it exists, else creates it; never owned at creation, so that the
// wait of claim_reader is the one claim. A mutex that another user made first, one this user may
// not open, or another kind of object under its name is not a reader's claim: foreign, asked
// again on the next claim (it may go).
ClaimResult open_claim(const ClaimNames &names, ReaderMarker *marker) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, names.mutex.c_str());
    const DWORD error = GetLastError();
    if (mutex == nullptr) {
        if (error == ERROR_ACCESS_DENIED) {
            return foreign(marker, "the claim's mutex exists and this user may not open it");
        }
        if (error == ERROR_INVALID_HANDLE) {
            return foreign(marker, "another kind of object has the claim's name");
        }
        marker->unmarked = true;
        return ClaimResult::unmarked;
    }
    if (error == ERROR_ALREADY_EXISTS && !made_by_this_user(Handle(mutex))) {
        CloseHandle(mutex);
        return foreign(marker, "the claim's mutex was made by another user");
    }
    marker->handle = Handle(mutex);
    return ClaimResult::held;
}

} // namespace

ClaimResult claim_reader(const Mapping &, Handle, const audio_shm_char *name,
                         ReaderMarker *marker) {
    if (marker == nullptr) {
        return ClaimResult::unmarked;
    }
    if (marker->held) {
        return ClaimResult::held;
    }
    if (marker->unmarked) {
        return ClaimResult::unmarked;
    }
    ClaimNames names;
    if (!claim_names(name, &names)) {
        marker->unmarked = true; // a namespace prefix that leaves no room for the claim's names
        return ClaimResult::unmarked;
    }
    if (marker->handle == nullptr) {
        const ClaimResult opened = open_claim(names, marker);
        if (opened != ClaimResult::held) {
            return opened;
        }
    }
    switch (WaitForSingleObject(marker->handle.native(), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // the last reader's thread ended without letting go
        marker->held = true;
        // A producer asks only whether the event exists. Should the system refuse it, the
        // claim holds all the same and producers see no reader.
        marker->presence = Handle(CreateEventW(nullptr, TRUE, FALSE, names.presence.c_str()));
        return ClaimResult::held;
    case WAIT_TIMEOUT:
        return ClaimResult::taken;
    default:
        marker->unmarked = true;
        return ClaimResult::unmarked;
    }
}

void release_reader(const Mapping &, ReaderMarker *marker) {
    if (marker != nullptr && marker->held) {
        // Fails harmlessly on another thread than the claimer's; the mutex is then abandoned
        // when that thread ends.
        ReleaseMutex(marker->handle.native());
        if (marker->presence != nullptr) {
            CloseHandle(marker->presence.native());
            marker->presence = nullptr;
        }
        marker->held = false;
    }
}

void close_reader(const Mapping &mapping, ReaderMarker *marker) {
    if (marker == nullptr) {
        return;
    }
    release_reader(mapping, marker);
    if (marker->handle != nullptr) {
        CloseHandle(marker->handle.native());
        marker->handle = nullptr;
    }
}

} // namespace shm_platform
