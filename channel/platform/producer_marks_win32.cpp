// SPDX-License-Identifier: MIT
// Windows keeps no producer mark: the creator record (process id and start time) tells a live
// producer, since ids are global and a process cannot fork. A reader is there while the claim's
// presence event exists: asking opens it for an instant and never touches the claim's mutex.
#include "producer_marks.h"

#include "claim_objects.h"

#include <windows.h>

namespace shm_platform {

MarkResult take_producer_mark(const Mapping &) {
    return MarkResult::unsupported;
}

MarkResult take_lock_object_mark(Handle, Handle *) {
    return MarkResult::unsupported;
}

CreateResult create_marked_mapping(const audio_shm_char *name, size_t size, const void *head,
                                   size_t head_size, Mapping *out) {
    return create_mapping(name, size, head, head_size, out);
}

ReaderMark reader_mark(const Mapping &, Handle, const audio_shm_char *name) {
    ClaimNames names;
    if (!claim_names(name, &names)) {
        return ReaderMark::unknown;
    }
    HANDLE event = OpenEventW(SYNCHRONIZE | READ_CONTROL, FALSE, names.presence.c_str());
    if (event == nullptr) {
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ReaderMark::none : ReaderMark::unknown;
    }
    // An event that another user made first says nothing of our readers.
    const ReaderMark mark =
        made_by_this_user(Handle(event)) ? ReaderMark::held : ReaderMark::unknown;
    CloseHandle(event);
    return mark;
}

ReaderMark write_mark_on(Handle, unsigned) {
    return ReaderMark::unknown;
}

ReaderMark named_reader_mark(const audio_shm_char *name) {
    return reader_mark(Mapping{}, nullptr, name);
}

bool lock_identity(Handle, ObjectId *) {
    return false;
}

} // namespace shm_platform
