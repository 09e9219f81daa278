// SPDX-License-Identifier: MIT
// The wake object on POSIX: the shared-memory object NAME + ".wake", a futex word and the
// identity of the mapping it belongs to.
#include "wake_object.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace shm_platform {

namespace {

constexpr uint32_t wake_magic = 0x314b5741u; // "AWK1"

struct WakeHead {
    uint32_t count; // the futex word
    uint32_t magic;
    uint64_t device; // of the channel's mapping
    uint64_t inode;
};
constexpr size_t wake_object_bytes = 64;
static_assert(sizeof(WakeHead) <= wake_object_bytes, "wake head");

std::basic_string<audio_shm_char> wake_name(const audio_shm_char *name) {
    std::basic_string<audio_shm_char> out = name;
    for (const char c : std::string(".wake")) {
        out.push_back(static_cast<audio_shm_char>(c));
    }
    return out;
}

long futex(void *word, int op, uint32_t value, const struct timespec *timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Ours: a wake object's size and magic (whatever its mapping's identity).
bool is_wake_object(const Mapping &m, WakeHead *head) {
    return m.size == wake_object_bytes && read_at(m, 0, head, sizeof *head) &&
           head->magic == wake_magic;
}

bool private_to_user(const Mapping &m) {
    struct stat st {};
    return fstat(m.handle.native(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

bool create_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out) {
    ObjectId id{};
    if (name == nullptr || out == nullptr || !mapping_identity(mapping, &id)) {
        return false;
    }
    std::basic_string<audio_shm_char> wake;
    try {
        wake = wake_name(name);
    } catch (...) {
        return false;
    }
    unsigned char head[wake_object_bytes] = {};
    const WakeHead values{0, wake_magic, id.device, id.inode};
    std::memcpy(head, &values, sizeof values);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const CreateResult made =
            create_mapping(wake.c_str(), wake_object_bytes, head, sizeof head, &out->mapping);
        if (made == CreateResult::created) {
            out->made = true;
            return true;
        }
        if (made != CreateResult::name_in_use) {
            return false;
        }
        // The producer holds the channel's names now: a wake object of ours under the name was
        // left by one that ended. Anything else is not ours to remove.
        Mapping left;
        WakeHead found{};
        if (!open_mapping(wake.c_str(), &left)) {
            return false;
        }
        const bool ours = is_wake_object(left, &found);
        close_mapping(&left);
        if (!ours) {
            return false;
        }
        remove_mapping_name(wake.c_str());
    }
    return false;
}

void signal_wake_object(WakeObject *wake) {
    if (wake == nullptr || !wake->made) {
        return;
    }
    // Written through the descriptor, never the view: another process of the user may shrink
    // the object, and a store to a page that has gone would kill the producer. Only this
    // producer writes the count; the wake after the write ends any wait that saw the old one.
    ++wake->count;
    write_at(wake->mapping, 0, &wake->count, sizeof wake->count);
    futex(wake->mapping.view, FUTEX_WAKE, INT_MAX, nullptr);
}

void close_wake_object(const audio_shm_char *name, WakeObject *wake, bool remove_name) {
    if (wake == nullptr || !wake->made) {
        return;
    }
    if (remove_name && name != nullptr) {
        // Only while the name still leads to this very object: another producer's may have it.
        try {
            const std::basic_string<audio_shm_char> wake_object = wake_name(name);
            ObjectId own{}, named{};
            if (mapping_identity(wake->mapping, &own) &&
                named_identity(wake_object.c_str(), &named) && own == named) {
                remove_mapping_name(wake_object.c_str());
            }
        } catch (...) {
        }
    }
    close_mapping(&wake->mapping);
    wake->made = false;
}

bool open_wake_object(const audio_shm_char *name, const Mapping &mapping, WakeObject *out) {
    ObjectId id{};
    if (name == nullptr || out == nullptr || !mapping_identity(mapping, &id)) {
        return false;
    }
    Mapping m;
    try {
        if (!open_mapping(wake_name(name).c_str(), &m)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    WakeHead head{};
    // Anyone who can map it can wake its waiters: it must be this user's alone, and belong to
    // the very mapping this reader has open.
    if (!private_to_user(m) || !is_wake_object(m, &head) || head.device != id.device ||
        head.inode != id.inode) {
        close_mapping(&m);
        return false;
    }
    out->mapping = m;
    out->made = true;
    return true;
}

bool wake_count(const WakeObject &wake, uint32_t *count) {
    return wake.made && read_at(wake.mapping, 0, count, sizeof *count);
}

WakeWait wait_wake_object(const WakeObject &wake, uint32_t seen, uint32_t timeout_us) {
    if (!wake.made) {
        return WakeWait::failed;
    }
    struct timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(timeout_us / 1000000u);
    timeout.tv_nsec = static_cast<long>(timeout_us % 1000000u) * 1000;
    // A futex of a shared mapping: the kernel reads the word itself, and a word that has gone
    // with a shrunk object gives EFAULT, never a fault in this process.
    if (futex(wake.mapping.view, FUTEX_WAIT, seen, &timeout) == 0) {
        return WakeWait::signalled;
    }
    switch (errno) {
    case ETIMEDOUT:
        return WakeWait::timed_out;
    case EAGAIN: // the count moved before the wait began
    case EINTR:
        return WakeWait::signalled;
    default:
        return WakeWait::failed;
    }
}

void interrupt_wake_wait(const WakeObject &wake) {
    if (wake.made) {
        futex(wake.mapping.view, FUTEX_WAKE, INT_MAX, nullptr);
    }
}

void close_reader_wake(WakeObject *wake) {
    if (wake != nullptr && wake->made) {
        close_mapping(&wake->mapping);
        wake->made = false;
    }
}

} // namespace shm_platform
