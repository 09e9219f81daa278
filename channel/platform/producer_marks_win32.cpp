// SPDX-License-Identifier: MIT
// Windows keeps no producer mark: the creator record (process id and start time) tells a live
// producer, since ids are global and a process cannot fork. The reader's mark is the named mutex
// NAME + "_reader", owned by the reading thread while it holds the channel.
#include "producer_marks.h"

#include <windows.h>

#include <string>

namespace shm_platform {

MarkResult take_producer_mark(const Mapping &) {
    return MarkResult::unsupported;
}

CreateResult create_marked_mapping(const audio_shm_char *name, size_t size, const void *head,
                                   size_t head_size, Mapping *out) {
    return create_mapping(name, size, head, head_size, out);
}

ReaderMark reader_mark(const Mapping &, const audio_shm_char *name) {
    if (name == nullptr || name[0] == 0) {
        return ReaderMark::unknown;
    }
    const std::wstring marker = std::wstring(name) + L"_reader";
    if (marker.size() > MAX_PATH) {
        return ReaderMark::none; // too long for the suffix: readers keep no mark
    }
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, marker.c_str());
    if (h == nullptr) {
        return ReaderMark::none;
    }
    ReaderMark mark = ReaderMark::unknown;
    switch (WaitForSingleObject(h, 0)) {
    case WAIT_TIMEOUT:
        mark = ReaderMark::held;
        break;
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        ReleaseMutex(h); // nobody held it: give it back at once
        mark = ReaderMark::none;
        break;
    default:
        break;
    }
    CloseHandle(h);
    return mark;
}

ReaderMark write_mark_on(Handle, unsigned) {
    return ReaderMark::unknown;
}

bool lock_identity(Handle, ObjectId *) {
    return false;
}

} // namespace shm_platform
