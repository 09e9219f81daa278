// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: arbitrary bytes mapped as a channel in real POSIX shared memory, opened with
// audio_shm_open and read with capacities taken from the input, while a "producer" moves the
// indices and shrinks or grows the object between reads. Every block read goes through the
// source's block output.
//
// Besides the sanitizers, the target checks what a read promises: a result code it documents,
// the ring left byte for byte as it was unless a block was taken, and a block that is exactly the
// bytes the slot names. A broken promise aborts, which libFuzzer reports as a crash.
#include "fuzz_input.h"
#include "fuzz_output.h"

#include "audio_shm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "fuzz_channel: broken promise: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

std::string map_name, lock_name;

std::basic_string<audio_shm_char> to_units(const std::string &ascii) {
    return {ascii.begin(), ascii.end()};
}

void remove_objects() {
    shm_unlink(("/" + map_name).c_str());
    shm_unlink(("/" + lock_name).c_str());
}

// Puts the mapping into real shared memory under map_name. False when the system refuses.
bool create_mapping(const fuzz_input::Input &in) {
    const std::string object = "/" + map_name;
    shm_unlink(object.c_str()); // left by an input that crashed a previous run
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ftruncate(fd, static_cast<off_t>(in.mapping_size)) == 0;
    if (ok && in.mapping_size > 0) {
        void *view = mmap(nullptr, in.mapping_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ok = view != MAP_FAILED;
        if (ok) {
            auto *bytes = static_cast<unsigned char *>(view);
            std::memcpy(bytes, in.mapping, in.mapping_size);
            const size_t name_end = AUDIO_SHM_LOCK_NAME_OFFSET + 2 * (lock_name.size() + 1);
            if ((in.flags & fuzz_input::flag_lock_name) != 0 && name_end <= in.mapping_size) {
                for (size_t i = 0; i <= lock_name.size(); ++i) {
                    const char c = i < lock_name.size() ? lock_name[i] : '\0';
                    bytes[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i] = static_cast<unsigned char>(c);
                    bytes[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i + 1] = 0;
                }
            }
            munmap(view, in.mapping_size);
        }
    }
    close(fd);
    return ok;
}

uint32_t load_u32(const unsigned char *at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The object as it stands, read through a descriptor (the target's own view of a shrunk object
// would fault, as the reader's must not).
std::vector<unsigned char> object_bytes(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        std::abort();
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(st.st_size));
    if (!bytes.empty() && pread(fd, bytes.data(), bytes.size(), 0) != st.st_size) {
        std::abort();
    }
    return bytes;
}

class Reader {
  public:
    Reader(audio_shm_handle *h, int fd) : handle_(h), fd_(fd), size_(audio_shm_view_size(h)) {}

    void run(const fuzz_input::Op &op) {
        switch (op.kind) {
        case fuzz_input::source_read:
            if ((op.arg & 1) != 0) {
                audio_shm_expect_ready(handle_); // the reader expects a block: no look first
            }
            source_read();
            break;
        case fuzz_input::sized_read:
        case fuzz_input::null_outs_read: {
            std::vector<unsigned char> dst(op.arg % (size_ + 17));
            uint32_t len = static_cast<uint32_t>(dst.size());
            unsigned char none = 0;
            checked_read(dst.empty() ? &none : dst.data(), &len,
                         op.kind == fuzz_input::null_outs_read);
            break;
        }
        case fuzz_input::null_dst_read: {
            uint32_t len = op.arg;
            FUZZ_CHECK(read(nullptr, &len, false, nullptr) == AUDIO_SHM_ERR_ARGS);
            break;
        }
        case fuzz_input::set_write_index:
            put_u32(0, op.arg);
            break;
        case fuzz_input::set_read_index:
            put_u32(4, op.arg);
            break;
        case fuzz_input::set_state:
            put_u32(8, op.arg);
            break;
        case fuzz_input::resize:
            FUZZ_CHECK(ftruncate(fd_, static_cast<off_t>(op.arg % (size_ + 1))) == 0);
            break;
        default:
            break;
        }
    }

  private:
    // A producer's write into the header; one into an object shrunk below it is skipped (it
    // would grow the object).
    void put_u32(size_t at, uint32_t value) {
        if (object_bytes(fd_).size() >= at + 4) {
            FUZZ_CHECK(pwrite(fd_, &value, 4, static_cast<off_t>(at)) == 4);
        }
    }

    // The reader loop's protocol: one buffer, starting at one byte, grown to what a read reports,
    // and the count of blocks still ready that tells it whether to read again in the same wake.
    void source_read() {
        uint32_t len = static_cast<uint32_t>(buffer_.size());
        uint32_t ready_after = 0xDEAD;
        const int result = checked_read(buffer_.data(), &len, false, &ready_after);
        const std::vector<unsigned char> now = object_bytes(fd_);
        if (result == AUDIO_SHM_OK || result == AUDIO_SHM_BUFFER_TOO_SMALL) {
            // What the ring as the read left it makes ready (the producer does not move here).
            FUZZ_CHECK(now.size() >= 8);
            const uint32_t r = load_u32(now.data() + 4), w = load_u32(now.data());
            FUZZ_CHECK(r < AUDIO_SHM_SLOTS);
            uint32_t ready = w == r || w == (r + 1) % AUDIO_SHM_SLOTS ? 0 : 1;
            if (w < AUDIO_SHM_SLOTS) {
                const uint32_t written = (w + AUDIO_SHM_SLOTS - r) % AUDIO_SHM_SLOTS;
                ready = written >= 2 ? written - 1 : 0;
            }
            FUZZ_CHECK(ready_after == ready);
        } else {
            FUZZ_CHECK(ready_after == 0);
        }
        if (result != AUDIO_SHM_OK && buffer_.size() < len) {
            buffer_.resize(len);
        }
    }

    int read(void *dst, uint32_t *len, bool null_outs, uint32_t *ready_after) {
        if (null_outs) {
            return audio_shm_read(handle_, dst, len, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
        }
        if (ready_after != nullptr) {
            return audio_shm_read_counted(handle_, dst, len, &v_.timestamp_ms, &v_.sample_rate,
                                          &v_.channels, &v_.bits_per_sample, &v_.extra_u32,
                                          &v_.audio_format, &v_.extra_u64_a, &v_.extra_u64_b,
                                          ready_after);
        }
        return audio_shm_read(handle_, dst, len, &v_.timestamp_ms, &v_.sample_rate, &v_.channels,
                              &v_.bits_per_sample, &v_.extra_u32, &v_.audio_format, &v_.extra_u64_a,
                              &v_.extra_u64_b);
    }

    int checked_read(unsigned char *dst, uint32_t *len, bool null_outs,
                     uint32_t *ready_after = nullptr) {
        const std::vector<unsigned char> before = object_bytes(fd_);
        const uint32_t capacity = *len;
        const int result = read(dst, len, null_outs, ready_after);
        const std::vector<unsigned char> after = object_bytes(fd_);
        FUZZ_CHECK(result >= AUDIO_SHM_OK && result <= AUDIO_SHM_ERR_LOCK);
        FUZZ_CHECK(result != AUDIO_SHM_ERR_HANDLE && result != AUDIO_SHM_ERR_LOCK);
        FUZZ_CHECK(after.size() == before.size()); // the reader never resizes the object
        if (result == AUDIO_SHM_OK) {
            FUZZ_CHECK(before.size() >= AUDIO_SHM_LOCK_NAME_OFFSET);
            const uint32_t r = load_u32(before.data() + 4);
            FUZZ_CHECK(r < AUDIO_SHM_SLOTS);
            FUZZ_CHECK(load_u32(before.data()) < AUDIO_SHM_SLOTS); // write_index names a slot
            const uint32_t offset = load_u32(before.data() + 12 + 4 * r);
            FUZZ_CHECK(*len == load_u32(before.data() + 32 + 4 * r) && *len <= capacity);
            FUZZ_CHECK(uint64_t{offset} + *len <= size_);
            // An empty block may name the end of the mapping in an object shrunk since: no
            // byte of it is read.
            FUZZ_CHECK(*len == 0 || uint64_t{offset} + *len <= before.size());
            FUZZ_CHECK(std::memcmp(dst, before.data() + offset, *len) == 0);
            FUZZ_CHECK(load_u32(after.data() + 4) == (r + 1) % AUDIO_SHM_SLOTS);
            // Only read_index may have changed.
            FUZZ_CHECK(std::memcmp(before.data(), after.data(), 4) == 0);
            FUZZ_CHECK(std::memcmp(before.data() + 8, after.data() + 8, before.size() - 8) == 0);
            if (!null_outs) {
                fuzz_output_block(dst, *len, v_);
            }
        } else {
            FUZZ_CHECK(before == after);
            if (result == AUDIO_SHM_BUFFER_TOO_SMALL) {
                // The size reported is one the mapping can hold: growing to it is bounded.
                FUZZ_CHECK(*len > capacity && *len <= size_);
            } else {
                FUZZ_CHECK(*len == capacity);
            }
        }
        return result;
    }

    audio_shm_handle *handle_;
    int fd_;
    size_t size_; // as mapped at open
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1);
    fuzz_block_values v_{};
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const std::string pid = std::to_string(getpid());
    map_name = "arfz_map_" + pid;
    lock_name = "arfz_lock_" + pid;
    shm_unlink(("/" + lock_name).c_str());
    const int fd = shm_open(("/" + lock_name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        std::perror("fuzz_channel: cannot create the lock object");
        std::exit(1);
    }
    close(fd);
    std::atexit(remove_objects);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const fuzz_input::Input in = fuzz_input::decode(data, size);
    if (!create_mapping(in)) {
        return 0;
    }
    const auto name = to_units(map_name);
    audio_shm_handle *handle = audio_shm_open(name.c_str());
    const int fd = shm_open(("/" + map_name).c_str(), O_RDWR | O_CLOEXEC, 0); // the producer's
    shm_unlink(("/" + map_name).c_str()); // the open mapping outlives its name
    if (handle == nullptr || fd < 0) {
        audio_shm_close(handle);
        if (fd >= 0) {
            close(fd);
        }
        return 0;
    }
    // Open promises a mapping that holds the header and a terminated lock name.
    FUZZ_CHECK(audio_shm_view_size(handle) == in.mapping_size);
    FUZZ_CHECK(in.mapping_size >= AUDIO_SHM_LOCK_NAME_OFFSET + 2);

    fuzz_output_reset();
    Reader reader(handle, fd);
    for (const fuzz_input::Op &op : in.ops) {
        reader.run(op);
    }
    FUZZ_CHECK(audio_shm_close(handle) == 0);
    close(fd);
    return 0;
}
