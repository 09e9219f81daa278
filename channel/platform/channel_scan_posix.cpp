// SPDX-License-Identifier: MIT
// The channels of /dev/shm, where shm_open keeps its objects. Each entry is judged without
// following links and opened read-only without waiting (a FIFO would block a plain open); its
// header is read with pread, never mapped, so an object that another process truncates cannot
// raise SIGBUS here.
#include "channel_scan.h"

#include "lock_name_units.h"
#include "producer_marks.h"
#include "shm_platform.h"

#include <utf8cpp/utf8.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shm_platform {

namespace {

constexpr size_t max_name_bytes = 255;
constexpr unsigned producer_byte = 0;
constexpr unsigned reader_byte = 1;

// An object a reader of this user would accept: regular, its own, writable by nobody else.
bool acceptable(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

ScannedMark scanned(ReaderMark mark) {
    return mark == ReaderMark::held   ? ScannedMark::held
           : mark == ReaderMark::none ? ScannedMark::none
                                      : ScannedMark::unknown;
}

// The lock name at its offset, as UTF-8, if it ends within the object and within the longest
// legal length, and names an object of the namespace; else empty.
std::string lock_name_of(int fd, off_t size) {
    std::vector<unsigned char> raw((max_lock_name_units + 1) * 2);
    const off_t left = size - static_cast<off_t>(AUDIO_SHM_LOCK_NAME_OFFSET);
    const size_t want =
        left < static_cast<off_t>(raw.size()) ? static_cast<size_t>(left) : raw.size();
    const ssize_t got = pread(fd, raw.data(), want, AUDIO_SHM_LOCK_NAME_OFFSET);
    if (got <= 0) {
        return {};
    }
    std::u16string units;
    if (!audio_shm_layout::decode_lock_name(raw.data(), static_cast<size_t>(got), &units)) {
        return {}; // no terminator
    }
    std::string utf8;
    try {
        utf8::utf16to8(units.begin(), units.end(), std::back_inserter(utf8));
    } catch (const utf8::exception &) {
        return {};
    }
    if (utf8.empty() || utf8.size() > max_name_bytes || utf8.find('/') != std::string::npos ||
        utf8 == "." || utf8 == "..") {
        return {};
    }
    return utf8;
}

// Whether the entry `name` of the directory `dir` may be a channel, by its file status alone.
bool candidate(int dir, const char *name, struct stat *before) {
    return fstatat(dir, name, before, AT_SYMLINK_NOFOLLOW) == 0 && acceptable(*before) &&
           before->st_size >= static_cast<off_t>(AUDIO_SHM_LOCK_NAME_OFFSET + 2);
}

// Opens the candidate `name` (`before`: its status at the look) and reads it; true when it is a
// channel, filled in.
bool examine(int dir, const char *name, const struct stat &before, ScannedChannel *out) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok =
        fstat(fd, &st) == 0 && acceptable(st) && st.st_ino == before.st_ino &&
        st.st_dev == before.st_dev &&
        st.st_size >= static_cast<off_t>(AUDIO_SHM_LOCK_NAME_OFFSET + 2) &&
        pread(fd, &out->header, sizeof out->header, 0) == static_cast<ssize_t>(sizeof out->header);
    if (ok) {
        const std::string lock = lock_name_of(fd, st.st_size);
        struct stat lock_st {};
        ok = !lock.empty() && fstatat(dir, lock.c_str(), &lock_st, AT_SYMLINK_NOFOLLOW) == 0 &&
             S_ISREG(lock_st.st_mode) && lock_st.st_uid == geteuid();
    }
    if (ok) {
        out->name = name;
        out->producer = scanned(write_mark_on(Handle(fd), producer_byte));
        out->reader = scanned(write_mark_on(Handle(fd), reader_byte));
    }
    close(fd);
    return ok;
}

} // namespace

void scan_channels(ScanFound found, void *context) {
    const int dir = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return;
    }
    DIR *entries = fdopendir(dir);
    if (entries == nullptr) {
        close(dir);
        return;
    }
    unsigned seen = 0;
    unsigned examined = 0;
    while (seen < scan_max_entries && examined < scan_max_candidates) {
        const struct dirent *entry = readdir(entries);
        if (entry == nullptr) {
            break;
        }
        ++seen;
        // Names starting with a dot are objects under construction (and "." and ".."); an entry
        // the directory says is not a regular file is no channel.
        if (entry->d_name[0] == '.' || std::strlen(entry->d_name) > max_name_bytes ||
            (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) {
            continue;
        }
        struct stat before {};
        if (!candidate(dirfd(entries), entry->d_name, &before)) {
            continue;
        }
        ++examined;
        ScannedChannel channel;
        if (examine(dirfd(entries), entry->d_name, before, &channel)) {
            found(channel, context);
        }
    }
    closedir(entries); // closes `dir` too
}

} // namespace shm_platform
