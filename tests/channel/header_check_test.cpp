// SPDX-License-Identifier: GPL-2.0-or-later
// Headers that a broken or hostile producer may write: the reader refuses them without reading
// outside the mapping, allocating on their word, or changing the ring.
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t mapping_size = 4096; // one page, so that the view is exactly this size

struct BlockCase {
    const char *what;
    uint32_t offset, size;
    int result;
};

void PrintTo(const BlockCase &c, std::ostream *os) {
    *os << c.what;
}

class BlockBounds : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockBounds, BlockMustLieInsideTheMapping) {
    const BlockCase &c = GetParam();
    RawChannel ch(mapping_size);
    ch.slot(0, c.offset, c.size);
    ch.u32(off::write_index, 2);
    audio_shm_handle *h = audio_shm_open(ch.name());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(audio_shm_view_size(h), mapping_size);

    std::vector<unsigned char> dst(mapping_size, 0xCC);
    uint32_t len = 64; // smaller than most of the blocks: the bounds come before the size check
    SlotValues v;
    EXPECT_EQ(read_into(h, dst.data(), &len, &v), c.result);
    if (c.result == AUDIO_SHM_ERR_BAD_HEADER) {
        EXPECT_EQ(len, 64u);
        EXPECT_EQ(v.timestamp_ms, SlotValues{}.timestamp_ms);
        EXPECT_EQ(ch.u32(off::read_index), 0u);
        EXPECT_EQ(dst[0], 0xCC);
    }
    audio_shm_close(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockBounds,
    testing::Values(
        BlockCase{"ends_at_mapping_end", 4000, 96, AUDIO_SHM_BUFFER_TOO_SMALL},
        BlockCase{"one_byte_past_the_end", 4000, 97, AUDIO_SHM_ERR_BAD_HEADER},
        BlockCase{"starts_past_the_end", 5000, 1, AUDIO_SHM_ERR_BAD_HEADER},
        BlockCase{"empty_block_at_the_end", 4096, 0, AUDIO_SHM_OK},
        BlockCase{"empty_block_past_the_end", 4097, 0, AUDIO_SHM_ERR_BAD_HEADER},
        BlockCase{"sum_overflows_32_bits", 0xFFFFFF00u, 0x200, AUDIO_SHM_ERR_BAD_HEADER},
        BlockCase{"size_of_4_gib_asks_no_allocation", 0, 0xFFFFFFFFu, AUDIO_SHM_ERR_BAD_HEADER}),
    [](const testing::TestParamInfo<BlockCase> &i) { return std::string(i.param.what); });

TEST(OpenChecks, MappingTooSmallForHeaderAndLockName) {
    // 281 bytes hold the header but no room for a lock-name terminator.
    for (size_t size : {size_t{16}, size_t{279}, size_t{280}, size_t{281}}) {
        RawChannel ch(size);
        EXPECT_EQ(audio_shm_open(ch.name()), nullptr) << size << " bytes";
    }
}

TEST(OpenChecks, LockNameWithoutTerminatorInsideTheMapping) {
    RawChannel ch(mapping_size);
    for (size_t at = off::lock_name; at + 2 <= mapping_size; at += 2) {
        ch.bytes()[at] = 'A';
        ch.bytes()[at + 1] = 0;
    }
    EXPECT_EQ(audio_shm_open(ch.name()), nullptr);
}

TEST(OpenChecks, LockThatDoesNotExist) {
    RawChannel ch(mapping_size, /*with_lock=*/false);
    EXPECT_EQ(audio_shm_open(ch.name()), nullptr);
}

TEST(OpenChecks, MissingChannel) {
    EXPECT_EQ(audio_shm_open(to_shm(unique_name("ar_test_missing")).c_str()), nullptr);
}

TEST(OpenChecks, NamesThatCannotBeAChannel) {
    EXPECT_EQ(audio_shm_open(nullptr), nullptr);
    EXPECT_EQ(audio_shm_open(to_shm("").c_str()), nullptr);
    EXPECT_EQ(audio_shm_open(to_shm(std::string(300, 'n')).c_str()), nullptr);
#ifndef _WIN32
    EXPECT_EQ(audio_shm_open(to_shm("..").c_str()), nullptr);
    EXPECT_EQ(audio_shm_open(to_shm("../etc/passwd").c_str()), nullptr);
    const audio_shm_char lone_surrogate[] = {0xD800, 'x', 0};
    EXPECT_EQ(audio_shm_open(lone_surrogate), nullptr);
#endif
}

#ifndef _WIN32
TEST(OpenChecks, LockNameThatWouldLeaveTheNamespace) {
    RawChannel ch(mapping_size);
    ch.set_lock_name(to_shm("../" + unique_name("ar_test_lock")));
    EXPECT_EQ(audio_shm_open(ch.name()), nullptr);
}
#endif

int open_error(const audio_shm_char *name) {
    int why = -1;
    audio_shm_handle *h = audio_shm_open_checked(name, &why);
    audio_shm_close(h);
    return h != nullptr ? AUDIO_SHM_OPEN_OK : why;
}

TEST(OpenChecks, EachReasonHasItsWords) {
    const struct {
        int error;
        const char *text;
    } cases[] = {
        {AUDIO_SHM_OPEN_OK, ""},
        {AUDIO_SHM_OPEN_NOT_FOUND, "no channel of that name"},
        {AUDIO_SHM_OPEN_NOT_REGULAR, "not a shared-memory object"},
        {AUDIO_SHM_OPEN_FOREIGN, "owned by another user or writable by others"},
        {AUDIO_SHM_OPEN_BAD_HEADER, "too small or no valid lock name"},
        {AUDIO_SHM_OPEN_FAILED, "the system refused to open it"},
        {AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE, "its lock may be opened by other users"},
        {99, ""},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(audio_shm_open_error_text(c.error), c.text) << c.error;
    }
}

TEST(OpenChecks, TellWhyTheOpenFailed) {
    EXPECT_EQ(open_error(nullptr), AUDIO_SHM_OPEN_NOT_FOUND);
    EXPECT_EQ(open_error(to_shm(unique_name("ar_test_missing")).c_str()), AUDIO_SHM_OPEN_NOT_FOUND);
#ifndef _WIN32 // a section's view is whole pages: there the mapping is never this small
    RawChannel small(200);
    EXPECT_EQ(open_error(small.name()), AUDIO_SHM_OPEN_BAD_HEADER);
#endif
    RawChannel lockless(mapping_size, /*with_lock=*/false);
    EXPECT_EQ(open_error(lockless.name()), AUDIO_SHM_OPEN_NOT_FOUND);
    RawChannel fine(mapping_size);
    EXPECT_EQ(open_error(fine.name()), AUDIO_SHM_OPEN_OK);
}

#ifndef _WIN32
// flock needs only a descriptor, and read access gives one: a lock object its group or others
// may open at all lets them hold it and silence the channel. Writable by them counts as foreign.
TEST(OpenChecks, LockThatOthersMayOpenIsRefused) {
    const struct {
        mode_t mode;
        int why;
    } cases[] = {
        {0600, AUDIO_SHM_OPEN_OK},
        {0400, AUDIO_SHM_OPEN_OK},
        {0700, AUDIO_SHM_OPEN_OK},
        {0640, AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE},
        {0604, AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE},
        {0610, AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE},
        {0601, AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE},
        {0620, AUDIO_SHM_OPEN_FOREIGN},
        {0666, AUDIO_SHM_OPEN_FOREIGN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        RawChannel ch(mapping_size);
        std::string lock = "/";
        for (size_t at = off::lock_name; ch.bytes()[at] != 0; at += 2) {
            lock.push_back(static_cast<char>(ch.bytes()[at]));
        }
        const int fd = shm_open(lock.c_str(), O_RDWR | O_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        close(fd);
        EXPECT_EQ(open_error(ch.name()), c.why);
    }
}
#endif

// The lock name is scanned no further than the longest name a lock can have: a name one unit
// longer is refused as a bad header even though it ends inside the mapping, and a mapping full
// of non-zero units costs no more than that scan.
TEST(OpenChecks, LockNameScanStopsAtTheLongestLegalName) {
    for (size_t extra : {size_t{0}, size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(extra);
        const size_t units = shm_platform::max_lock_name_units + extra;
        std::string long_name = unique_name("ar_test_long");
        long_name.resize(units, 'x');
        const shm_string lock_name = to_shm(long_name);
        RawChannel ch(off::lock_name + 2 * (units + 1), /*with_lock=*/false);
        ch.set_lock_name(lock_name);
        shm_platform::Handle lock = nullptr;
        if (extra == 0) {
            ASSERT_EQ(shm_platform::create_lock(lock_name.c_str(), &lock),
                      shm_platform::CreateResult::created);
        }
        EXPECT_EQ(open_error(ch.name()),
                  extra == 0 ? AUDIO_SHM_OPEN_OK : AUDIO_SHM_OPEN_BAD_HEADER);
        shm_platform::close_lock(lock);
        shm_platform::remove_lock_name(lock_name.c_str());
    }
}

TEST(OpenChecks, WellFormedChannelOpensAndCloses) {
    RawChannel ch(mapping_size);
    audio_shm_handle *h = audio_shm_open(ch.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<void *>(audio_shm_view(h)) != nullptr, true);
    EXPECT_EQ(audio_shm_close(h), 0);
}

} // namespace
