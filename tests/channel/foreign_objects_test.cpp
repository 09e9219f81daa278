// SPDX-License-Identifier: GPL-2.0-or-later
// A closed channel whose objects another user planted, or that are not shared-memory objects
// at all, is never taken back: the table of cases is shared with the Python producer's test.
#include "channel_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uid_t kOtherUser = 65534; // nobody
constexpr uint32_t kBlock = 256;

// One row of the table: `what` labels the trace, `object` picks the mapping, the lock or both,
// `planted` goes to plant(), and any `expected` other than "taken" means a refusal.
struct Case {
    std::string what, object, planted, expected;
};

std::vector<Case> read_cases() {
    // A file that cannot be opened yields no lines and so no cases; the caller's minimum count
    // turns that into a failure.
    std::ifstream in(FOREIGN_OBJECTS_CASES);
    std::vector<Case> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Case c;
        // Fields are split on whitespace, so each must be a single word; text after the fourth is
        // ignored and a shorter line is skipped.
        if (line.empty() || line[0] == '#' ||
            !(fields >> c.what >> c.object >> c.planted >> c.expected)) {
            continue;
        }
        cases.push_back(c);
    }
    return cases;
}

std::string path_of(const shm_string &name) {
    return "/dev/shm/" + std::string(name.begin(), name.end());
}

// A closed channel's objects written as plain files, the way any process can: a header marked
// closed that names the lock, and an empty lock.
void plant_closed_channel(const ChannelNames &n) {
    // The same block size and lock name length as in the later take-back call, so both work with
    // one mapping size.
    const uint32_t size =
        audio_shm_producer_mapping_size(kBlock, static_cast<uint32_t>(n.lock.size()));
    std::vector<unsigned char> bytes(size, 0);
    const uint32_t closed = AUDIO_SHM_STATE_CLOSED;
    std::memcpy(&bytes[8], &closed, 4);
    for (size_t i = 0; i < n.lock.size(); ++i) {
        // The name is stored in two-byte units with the high byte left zero: character 3 goes to
        // byte 286, and byte 287 stays 0.
        bytes[280 + 2 * i] = static_cast<unsigned char>(n.lock[i]);
    }
    for (const auto &[path, data] : {std::pair{path_of(n.map), bytes},
                                     std::pair{path_of(n.lock), std::vector<unsigned char>{}}}) {
        // O_EXCL makes a leftover object fail the test instead of being mistaken for a freshly
        // planted one.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
    }
}

// Makes the object at `path` what the case plants there.
void plant(const std::string &path, const std::string &as) {
    if (as == "other_user" || as == "other_user_0666") {
        // Giving a file away needs root. The mode stays 0600 unless the case also opens it to
        // everyone.
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0) << std::strerror(errno);
        if (as == "other_user_0666") {
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
    } else if (as.rfind("mode_", 0) == 0) {
        // The digits after "mode_" are read as octal: "mode_640" would give 0640.
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(std::stoul(as.substr(5), nullptr, 8))),
                  0);
    } else if (as == "fifo" || as == "directory") {
        // mkfifo and mkdir fail on a name that exists, so the plain file has to go first.
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(as == "fifo" ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
    } else if (as == "symlink") {
        // The planted file lives on whole under the new name, so the link still leads to a
        // well-formed closed channel.
        ASSERT_EQ(rename(path.c_str(), (path + "_target").c_str()), 0);
        ASSERT_EQ(symlink((path + "_target").c_str(), path.c_str()), 0);
    } else {
        FAIL() << "unknown plant " << as;
    }
}

void remove_planted(const std::string &path) {
    unlink((path + "_target").c_str());
    // unlink refuses a directory, which rmdir then removes.
    if (unlink(path.c_str()) != 0) {
        rmdir(path.c_str());
    }
}

// The closed state word of the planted mapping, through whatever is at its name now.
uint32_t planted_state(const std::string &path) {
    std::string real = path;
    struct stat st {};
    // lstat looks at the link itself, where stat would report its target and hide it.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        real = path + "_target";
    }
    std::ifstream in(real, std::ios::binary);
    char word[12] = {};
    in.read(word, sizeof word);
    uint32_t state = 0;
    std::memcpy(&state, word + 8, 4);
    return state;
}

TEST(ForeignObjects, OnlyThisUsersOwnSharedMemoryObjectsAreTakenBack) {
    const std::vector<Case> cases = read_cases();
    // Without a minimum, an empty table would pass with nothing tested.
    ASSERT_GE(cases.size(), 10u) << "cannot read " << FOREIGN_OBJECTS_CASES;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChannelNames n("foreign");
        plant_closed_channel(n);
        if (c.object == "mapping" || c.object == "both") {
            plant(path_of(n.map), c.planted);
        }
        if (c.object == "lock" || c.object == "both") {
            plant(path_of(n.lock), c.planted);
        }
        audio_shm_producer *p = nullptr;
        int how = -1;
        const int rc = audio_shm_producer_create_or_reuse(
            n.map.c_str(), n.lock.c_str(),
            audio_shm_producer_mapping_size(kBlock, static_cast<uint32_t>(n.lock.size())), &how,
            &p);
        if (c.expected == "taken") {
            EXPECT_EQ(rc, AUDIO_SHM_PRODUCER_OK);
            EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_CLOSED);
        } else {
            EXPECT_EQ(rc, AUDIO_SHM_PRODUCER_NAME_IN_USE);
            EXPECT_EQ(p, nullptr);
            // A FIFO or directory in the mapping's place has no header to read, and opening a FIFO
            // with no writer would block.
            if (c.object == "lock" || (c.planted != "fifo" && c.planted != "directory")) {
                EXPECT_EQ(planted_state(path_of(n.map)), AUDIO_SHM_STATE_CLOSED) << "untouched";
            }
        }
        audio_shm_producer_close(p);
        // The checks above are EXPECTs, so a failed case still gets here and the next one runs.
        remove_planted(path_of(n.map));
        remove_planted(path_of(n.lock));
    }
}

} // namespace
