// SPDX-License-Identifier: GPL-2.0-or-later
// Windows: the named file mapping opened and mapped for reading only, its named mutex opened to
// be waited on and released, never to be created.
#include "channel_snapshot.h"

#include "audio_shm.h"
#include "channel_name.h"
#include "lock_name_units.h"

#include <windows.h>

#include <algorithm>

namespace inspect {
namespace {

constexpr size_t max_copy = 64 * 1024; // header plus any lock name a header can hold

// The lock name in `bytes`, when a zero unit ends it inside them.
bool lock_name_of(const std::vector<uint8_t> &bytes, tools::ChannelName *out) {
    tools::ChannelName units;
    if (bytes.size() <= AUDIO_SHM_LOCK_NAME_OFFSET ||
        !audio_shm_layout::decode_lock_name(bytes.data() + AUDIO_SHM_LOCK_NAME_OFFSET,
                                            bytes.size() - AUDIO_SHM_LOCK_NAME_OFFSET, &units)) {
        return false;
    }
    *out = units;
    return !units.empty();
}

std::string system_message(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND
               ? "no such channel"
               : "the system refused it (error " + std::to_string(code) + ")";
}

// Whether a reader holds the channel, by its presence event: a look that never contends for
// the reader's claim.
Mark reader_mark(const tools::ChannelName &channel) {
    switch (audio_shm_reader_present(channel.c_str())) {
    case AUDIO_SHM_READER_PRESENT:
        return Mark::held;
    case AUDIO_SHM_READER_ABSENT:
        return Mark::none;
    default:
        return Mark::unknown;
    }
}

} // namespace

bool ChannelView::open(const std::string &name, std::string *error) {
    const std::string problem = tools::channel_name_problem(name);
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    const tools::ChannelName wide = *tools::to_channel_name(name);
    name_ = name;
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
    if (mapping == nullptr) {
        *error = system_message(GetLastError());
        return false;
    }
    mapping_ = mapping;
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        *error = system_message(GetLastError());
        return false;
    }
    view_ = static_cast<const uint8_t *>(view);
    MEMORY_BASIC_INFORMATION info{};
    size_ = VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
    return true;
}

ChannelView::~ChannelView() {
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
    }
    if (mapping_ != nullptr) {
        CloseHandle(mapping_);
    }
}

Snapshot ChannelView::take() const {
    Snapshot s;
    s.mapping_size = size_;
    s.reader = reader_mark(*tools::to_channel_name(name_));
    const size_t count = std::min(size_, max_copy);
    s.bytes.assign(view_, view_ + count);
    tools::ChannelName lock;
    if (!lock_name_of(s.bytes, &lock)) {
        return s;
    }
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, lock.c_str());
    if (mutex == nullptr) {
        return s;
    }
    s.lock_opened = true;
    // A producer holds the lock only for a write: wait a little, never long.
    const DWORD waited = WaitForSingleObject(mutex, 200);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        s.bytes.assign(view_, view_ + count); // a consistent copy, no write half done
        s.under_lock = true;
        ReleaseMutex(mutex);
    }
    CloseHandle(mutex);
    return s;
}

} // namespace inspect
