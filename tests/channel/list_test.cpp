// SPDX-License-Identifier: GPL-2.0-or-later
// audio_shm_list: the live channels of this machine, from real channels of the producer library
// and objects made by hand, hostile ones among them, and the bounds of its output.
#include "audio_shm.h"
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string Narrow(const shm_string &units) {
    return std::string(units.begin(), units.end());
}

// Everything the listing finds.
std::vector<audio_shm_channel_info> ListAll() {
    std::vector<audio_shm_channel_info> all(4096);
    uint32_t count = 0;
    EXPECT_EQ(audio_shm_list(all.data(), static_cast<uint32_t>(all.size()), &count), 0);
    all.resize(count < all.size() ? count : all.size());
    return all;
}

std::optional<audio_shm_channel_info> Find(const std::string &name) {
    for (const audio_shm_channel_info &info : ListAll()) {
        if (name == info.name) {
            return info;
        }
    }
    return std::nullopt;
}

// A channel of the producer library with one block written.
struct LibraryChannel {
    ChannelNames names{"list"};
    audio_shm_producer *producer = nullptr;
    LibraryChannel() {
        const uint32_t size =
            audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(names.lock.size()));
        EXPECT_EQ(audio_shm_producer_create(names.map.c_str(), names.lock.c_str(), size, &producer),
                  AUDIO_SHM_PRODUCER_OK);
        const std::vector<uint8_t> block(960, 0);
        // 6 channels of 32-bit float planar at 44.1 kHz.
        const audio_shm_block_info info = {1, 44100, 6, 32, 0, 8, 0, 0};
        EXPECT_EQ(audio_shm_producer_write(producer, block.data(), 960, &info),
                  AUDIO_SHM_PRODUCER_OK);
    }
    ~LibraryChannel() { audio_shm_producer_close(producer); }
    std::string name() const { return Narrow(names.map); }
};

TEST(ChannelList, BadArgumentsAreRefused) {
    audio_shm_channel_info one{};
    uint32_t count = 0;
    EXPECT_EQ(audio_shm_list(&one, 1, nullptr), 1);
    EXPECT_EQ(audio_shm_list(nullptr, 1, &count), 1);
    EXPECT_EQ(audio_shm_list(nullptr, 0, &count), 0) << "counting only";
}

#ifdef _WIN32

// Windows offers no public enumeration of named mappings: nothing is listed, even a live
// channel, and the call still succeeds.
TEST(ChannelList, WindowsListsNothing) {
    LibraryChannel channel;
    uint32_t count = 7;
    EXPECT_EQ(audio_shm_list(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(Find(channel.name()).has_value());
}

#else

TEST(ChannelList, AProducersChannelIsListedWithItsNewestBlockAndItsMarks) {
    LibraryChannel channel;
    std::optional<audio_shm_channel_info> info = Find(channel.name());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->sample_rate, 44100u);
    EXPECT_EQ(info->channels, 6u);
    EXPECT_EQ(info->bits_per_sample, 32u);
    EXPECT_EQ(info->audio_format, 8u);
    EXPECT_EQ(info->block_bytes, 960u);
    EXPECT_EQ(info->producer, 1);
    EXPECT_EQ(info->reader, 0);

    // A reader that holds its claim.
    audio_shm_handle *reader = audio_shm_open(channel.names.map.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(audio_shm_claim_reader(reader), AUDIO_SHM_CLAIM_HELD);
    info = Find(channel.name());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->reader, 1);
    audio_shm_close(reader);

    // Closed by its producer: the names go, and so does the entry.
    audio_shm_producer_close(channel.producer);
    channel.producer = nullptr;
    EXPECT_FALSE(Find(channel.name()).has_value());
}

// A producer that ended without closing its channel leaves the names behind, without its mark:
// not live.
TEST(ChannelList, AChannelWhoseProducerEndedIsNotListed) {
    ChannelNames names("list_orphan");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        audio_shm_producer *p = nullptr;
        const uint32_t size =
            audio_shm_producer_mapping_size(4096, static_cast<uint32_t>(names.lock.size()));
        _exit(audio_shm_producer_create(names.map.c_str(), names.lock.c_str(), size, &p) ==
                      AUDIO_SHM_PRODUCER_OK
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm/" + Narrow(names.map)).c_str(), &st), 0) << "the names stay";
    EXPECT_FALSE(Find(Narrow(names.map)).has_value());
    shm_unlink(("/" + Narrow(names.map)).c_str());
    shm_unlink(("/" + Narrow(names.lock)).c_str());
}

// A channel made by hand in the documented format, by a producer that keeps no mark: its life
// cannot be told, so it is listed until it is closed.
TEST(ChannelList, AnUnmarkedChannelIsListedUntilClosed) {
    RawChannel raw(4096);
    raw.sound_slot(0, 1024, 1920, 1);
    raw.u32(off::write_index, 1);
    std::optional<audio_shm_channel_info> info = Find(Narrow(raw.name()));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->producer, -1);
    EXPECT_EQ(info->sample_rate, 48000u);
    EXPECT_EQ(info->block_bytes, 1920u);
    raw.u32(off::state, AUDIO_SHM_STATE_CLOSED);
    EXPECT_FALSE(Find(Narrow(raw.name())).has_value());
}

// A header whose lock name is `lock`, at the start of the object `fd`.
bool WriteHeader(int fd, const std::string &lock) {
    std::vector<unsigned char> head(AUDIO_SHM_LOCK_NAME_OFFSET + 2 * (lock.size() + 1), 0);
    for (size_t i = 0; i < lock.size(); ++i) {
        head[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i] = static_cast<unsigned char>(lock[i]);
    }
    return pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
}

// A new object `path` of `size` bytes with a header naming `lock` (none when `lock` is empty),
// then `finish` applied to its descriptor.
bool MakeObject(const std::string &path, off_t size, const std::string &lock,
                bool (*finish)(int fd) = nullptr) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    const bool made = fd >= 0 && ftruncate(fd, size) == 0 &&
                      (lock.empty() || WriteHeader(fd, lock)) && (finish == nullptr || finish(fd));
    if (fd >= 0) {
        close(fd);
    }
    return made;
}

// Objects a reader would refuse, or that could hurt a careless scan, are left out, and the scan
// neither blocks nor faults on them.
TEST(ChannelList, HostileObjectsAreLeftOut) {
    struct Case {
        const char *what;
        bool (*make)(const std::string &path, const std::string &lock); // true once made
        bool listed;
    };
    const Case cases[] = {
        {"a FIFO",
         [](const std::string &path, const std::string &) {
             return mkfifo(path.c_str(), 0600) == 0;
         },
         false},
        {"a truncated object, shorter than the header",
         [](const std::string &path, const std::string &) { return MakeObject(path, 100, ""); },
         false},
        {"a lock name without its end",
         [](const std::string &path, const std::string &) {
             return MakeObject(path, AUDIO_SHM_LOCK_NAME_OFFSET + 64, "", [](int fd) {
                 const std::vector<unsigned char> units(64, 'A');
                 return pwrite(fd, units.data(), units.size(), AUDIO_SHM_LOCK_NAME_OFFSET) == 64;
             });
         },
         false},
        {"a lock name whose object does not exist",
         [](const std::string &path, const std::string &) {
             return MakeObject(path, 4096, "ar_test_no_such_lock");
         },
         false},
        // A channel of a producer that keeps no mark: listed, its size never mapped.
        {"a huge sparse object",
         [](const std::string &path, const std::string &lock) {
             return MakeObject(path, off_t{1} << 40, lock);
         },
         true},
        {"another user's object",
         [](const std::string &path, const std::string &lock) {
             return MakeObject(path, 4096, lock,
                               [](int fd) { return fchown(fd, 65534, 65534) == 0; });
         },
         false},
        {"an object others may write",
         [](const std::string &path, const std::string &lock) {
             return MakeObject(path, 4096, lock, [](int fd) { return fchmod(fd, 0666) == 0; });
         },
         false},
        {"a link to a channel",
         [](const std::string &path, const std::string &lock) {
             return MakeObject(path + "_target", 4096, lock) &&
                    symlink((path + "_target").c_str(), path.c_str()) == 0;
         },
         false},
    };
    RawChannel lock_holder(4096); // its lock object serves every case
    std::string lock;
    for (size_t at = off::lock_name; lock_holder.bytes()[at] != 0; at += 2) {
        lock.push_back(static_cast<char>(lock_holder.bytes()[at]));
    }
    for (const Case &c : cases) {
        const std::string name = Narrow(to_shm(unique_name("ar_test_hostile")));
        const std::string path = "/dev/shm/" + name;
        ASSERT_TRUE(c.make(path, lock)) << c.what << ": not made";
        EXPECT_EQ(Find(name).has_value(), c.listed) << c.what;
        unlink(path.c_str());
        unlink((path + "_target").c_str());
    }
}

// Another user's flood of empty objects, made after the channel, is read past: only this
// user's candidates count toward the scan's bound.
TEST(ChannelList, OtherUsersObjectsNeverHideAChannel) {
    LibraryChannel channel;
    const std::string prefix = "/dev/shm/" + Narrow(to_shm(unique_name("ar_test_flood"))) + "_";
    // Another user's when the test may give them away (it runs as root), else this user's own
    // empty objects, which are no candidates either.
    const bool give_away = geteuid() == 0;
    constexpr int kFlood = 5000;
    int made = 0;
    for (; made < kFlood; ++made) {
        const std::string path = prefix + std::to_string(made);
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            break;
        }
        if (give_away) {
            EXPECT_EQ(fchown(fd, 65534, 65534), 0);
        }
        close(fd);
    }
    EXPECT_EQ(made, kFlood) << "objects made";
    EXPECT_TRUE(Find(channel.name()).has_value())
        << "hidden by " << made << (give_away ? " objects of another user" : " empty objects");
    for (int i = 0; i < made; ++i) {
        unlink((prefix + std::to_string(i)).c_str());
    }
}

// More live channels than the caller's capacity: every one is counted, so a caller can say how
// many it left out.
TEST(ChannelList, EveryLiveChannelIsCountedPastTheCapacity) {
    constexpr size_t kChannels = 300;
    std::vector<std::unique_ptr<LibraryChannel>> channels;
    for (size_t i = 0; i < kChannels; ++i) {
        channels.push_back(std::make_unique<LibraryChannel>());
    }
    std::vector<audio_shm_channel_info> out(256);
    uint32_t count = 0;
    ASSERT_EQ(audio_shm_list(out.data(), static_cast<uint32_t>(out.size()), &count), 0);
    EXPECT_GE(count, kChannels) << "counted past a capacity of 256";
    const std::vector<audio_shm_channel_info> all = ListAll();
    size_t found = 0;
    for (const auto &c : channels) {
        for (const audio_shm_channel_info &info : all) {
            found += c->name() == info.name ? 1 : 0;
        }
    }
    EXPECT_EQ(found, kChannels) << "of the test's channels listed";
}

TEST(ChannelList, TheOutputIsBoundedByItsCapacity) {
    LibraryChannel a;
    LibraryChannel b;
    uint32_t total = 0;
    ASSERT_EQ(audio_shm_list(nullptr, 0, &total), 0);
    EXPECT_GE(total, 2u);
    audio_shm_channel_info out[2];
    std::memset(out, 0x5A, sizeof out);
    uint32_t count = 0;
    ASSERT_EQ(audio_shm_list(out, 1, &count), 0);
    EXPECT_GE(count, 2u) << "the count is of all found";
    EXPECT_NE(std::memchr(out[0].name, 0, sizeof out[0].name), nullptr) << "terminated";
    const unsigned char *untouched = reinterpret_cast<const unsigned char *>(&out[1]);
    for (size_t i = 0; i < sizeof out[1]; ++i) {
        ASSERT_EQ(untouched[i], 0x5A) << "wrote past the capacity";
    }
}

#endif

} // namespace
