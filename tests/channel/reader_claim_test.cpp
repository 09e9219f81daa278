// SPDX-License-Identifier: GPL-2.0-or-later
// One reader per channel: the first claim holds the channel, later ones are told it is taken
// until the holder lets go, closes it or ends; a producer sees the marker as the convention
// says; a channel of the documented format alone is claimed the same way.
#include "paused_child.h"
#include "raw_channel.h"
#include "record_lock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include "platform/claim_objects.h"

#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A thread that runs what it is given, one call at a time, as a source's reader thread does:
// on Windows a claim belongs to the thread that made it.
class ReaderThread {
  public:
    ReaderThread() : thread_([this] { Loop(); }) {}
    ~ReaderThread() { End(); }
    ReaderThread(const ReaderThread &) = delete;
    ReaderThread &operator=(const ReaderThread &) = delete;

    int Run(const std::function<int()> &work) {
        std::packaged_task<int()> task(work);
        std::future<int> done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = std::move(task);
            pending_ = true;
        }
        wake_.notify_all();
        return done.get();
    }
    int Claim(audio_shm_handle *h) {
        return Run([h] { return audio_shm_claim_reader(h); });
    }
    void Release(audio_shm_handle *h) {
        Run([h] {
            audio_shm_release_reader(h);
            return 0;
        });
    }
    void Close(audio_shm_handle *h) {
        Run([h] { return audio_shm_close(h); });
    }
    // The thread ends, whatever it holds.
    void End() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
    }

  private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || quit_; });
            if (!pending_) {
                return;
            }
            std::packaged_task<int()> task = std::move(task_);
            pending_ = false;
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::packaged_task<int()> task_;
    bool pending_ = false;
    bool quit_ = false;
    std::thread thread_; // last: starts once the rest is ready
};

// What a producer finds, by the convention alone: does a reader hold this channel?
#ifdef _WIN32
bool ReaderPresent(const audio_shm_char *map) {
    shm_platform::ClaimNames names;
    if (!shm_platform::claim_names(map, &names)) {
        return false;
    }
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, names.presence.c_str());
    if (h != nullptr) {
        CloseHandle(h);
    }
    return h != nullptr;
}
#else
std::string Utf8(const audio_shm_char *name) {
    std::string out;
    for (; *name != 0; ++name) {
        out += static_cast<char>(*name); // the tests' names are ASCII
    }
    return out;
}

// The lock, if any, that another description holds on byte `at` of the mapping.
short LockOnByte(const audio_shm_char *map, off_t at) {
    const int fd = shm_open(("/" + Utf8(map)).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct flock range = record_lock(F_WRLCK, at, 1);
    const int rc = fcntl(fd, F_OFD_GETLK, &range);
    close(fd);
    return rc == 0 ? range.l_type : -1;
}

bool ReaderPresent(const audio_shm_char *map) {
    return LockOnByte(map, 1) == F_WRLCK;
}
#endif

TEST(ReaderClaim, FirstReaderHoldsTheChannelUntilItLetsGoOrCloses) {
    RawChannel channel(4096); // the documented format only: no producer library, no markers
    audio_shm_handle *first = audio_shm_open(channel.name());
    audio_shm_handle *second = audio_shm_open(channel.name());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ReaderThread a, b;
    EXPECT_FALSE(ReaderPresent(channel.name()));

    EXPECT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD);
    EXPECT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD) << "a held claim stays held";
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN);
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN) << "asking again changes nothing";
    EXPECT_TRUE(ReaderPresent(channel.name()));

    a.Release(first);
    EXPECT_FALSE(ReaderPresent(channel.name()));
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_HELD) << "taken over once the first let go";
    EXPECT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_TAKEN);

    b.Close(second);
    EXPECT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD) << "taken over once the holder closed";
    a.Close(first);
    EXPECT_FALSE(ReaderPresent(channel.name()));
}

TEST(ReaderClaim, AHeldClaimChangesNothingInTheRingOrTheReads) {
    RawChannel channel(4096);
    channel.slot(0, 1024, 16);
    channel.u32(off::write_index, 2);
    audio_shm_handle *h = audio_shm_open(channel.name());
    ASSERT_NE(h, nullptr);
    const std::string before(reinterpret_cast<const char *>(channel.bytes()), channel.size());
    ReaderThread a;
    ASSERT_EQ(a.Claim(h), AUDIO_SHM_CLAIM_HELD);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(channel.bytes()), channel.size()), before)
        << "the claim lives in the kernel, not in the mapping";
    unsigned char block[16];
    uint32_t len = sizeof block;
    SlotValues values;
    EXPECT_EQ(a.Run([&] { return read_into(h, block, &len, &values); }), AUDIO_SHM_OK);
    EXPECT_EQ(channel.u32(off::read_index), 1u);
    a.Close(h);
}

TEST(ReaderClaim, NullHandleIsRefused) {
    EXPECT_EQ(audio_shm_claim_reader(nullptr), AUDIO_SHM_CLAIM_ERR_HANDLE);
    audio_shm_release_reader(nullptr);
}

#ifdef _WIN32

TEST(ReaderClaim, ClaimOfAThreadThatEndedIsTakenOver) {
    RawChannel channel(4096);
    audio_shm_handle *first = audio_shm_open(channel.name());
    audio_shm_handle *second = audio_shm_open(channel.name());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ReaderThread b;
    {
        ReaderThread a;
        ASSERT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD);
        ASSERT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN);
        a.End(); // never lets go: the mutex is abandoned with its thread
    }
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_HELD);
    EXPECT_TRUE(ReaderPresent(channel.name()));
    b.Close(second);
    audio_shm_close(first);
    EXPECT_FALSE(ReaderPresent(channel.name()));
}

// Closed on another thread than the claimer's, the mutex stays owned by that thread while any
// handle keeps it (here the refused reader's), and is abandoned when the thread ends.
TEST(ReaderClaim, ClosedOnAnotherThreadTheClaimLastsUntilItsThreadEnds) {
    RawChannel channel(4096);
    audio_shm_handle *first = audio_shm_open(channel.name());
    audio_shm_handle *second = audio_shm_open(channel.name());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ReaderThread a, b;
    ASSERT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD);
    ASSERT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN);
    audio_shm_close(first); // not the claiming thread: the mutex stays its own
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN);
    a.End();
    EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_HELD);
    b.Close(second);
}

// The claim's names as a producer derives them: the namespace prefix kept, then a fixed text and
// the FNV-1a hash of the whole mapping name, whatever its length.
TEST(ReaderClaim, ClaimNamesFitEveryMappingName) {
    struct Case {
        std::wstring mapping, mutex;
    } cases[] = {
        {L"foo", L"audio_shm_reader_4fd111c276311cd3"},
        {L"Local\\foo", L"Local\\audio_shm_reader_238abb60a1a45f1a"},
        {L"Global\\my_audio", L"Global\\audio_shm_reader_1308bc08286b6037"},
    };
    for (const Case &c : cases) {
        shm_platform::ClaimNames names;
        ASSERT_TRUE(shm_platform::claim_names(c.mapping.c_str(), &names));
        EXPECT_EQ(names.mutex, c.mutex);
        EXPECT_EQ(names.presence, c.mutex + L"_present");
    }
    for (size_t units = 1; units <= 32767; units = units * 2 + 1) {
        shm_platform::ClaimNames names;
        const std::wstring mapping = L"Local\\" + std::wstring(units, L'x');
        ASSERT_TRUE(shm_platform::claim_names(mapping.c_str(), &names));
        EXPECT_EQ(names.presence.size(), 6u + 17u + 16u + 8u);
    }
}

// Long names carry the claim: of two readers on a name of 254 to 260 units, one holds it.
TEST(ReaderClaim, LongNamesCarryTheClaim) {
    const std::wstring lock_name = to_shm(unique_name("ar_test_long_lock"));
    shm_platform::Handle lock = nullptr;
    ASSERT_EQ(shm_platform::create_lock(lock_name.c_str(), &lock),
              shm_platform::CreateResult::created);
    for (size_t units = 254; units <= 260; ++units) {
        SCOPED_TRACE(units);
        const std::wstring prefix = to_shm(unique_name("ar_test_long")) + L"_";
        const std::wstring long_name = prefix + std::wstring(units - prefix.size(), L'x');
        shm_platform::Mapping mapping;
        ASSERT_EQ(shm_platform::create_mapping(long_name.c_str(), 4096, &mapping),
                  shm_platform::CreateResult::created);
        unsigned char *bytes = static_cast<unsigned char *>(mapping.view);
        for (size_t i = 0; i <= lock_name.size(); ++i) {
            const wchar_t unit = i < lock_name.size() ? lock_name[i] : 0;
            bytes[off::lock_name + 2 * i] = static_cast<unsigned char>(unit);
            bytes[off::lock_name + 2 * i + 1] = static_cast<unsigned char>(unit >> 8);
        }
        audio_shm_handle *first = audio_shm_open(long_name.c_str());
        audio_shm_handle *second = audio_shm_open(long_name.c_str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ReaderThread a, b;
        EXPECT_EQ(a.Claim(first), AUDIO_SHM_CLAIM_HELD);
        EXPECT_EQ(b.Claim(second), AUDIO_SHM_CLAIM_TAKEN);
        EXPECT_TRUE(ReaderPresent(long_name.c_str()));
        a.Close(first);
        b.Close(second);
        shm_platform::close_mapping(&mapping);
    }
    shm_platform::close_lock(lock);
}

// What is under the claim's mutex name and no reader's claim: another kind of object, a mutex
// this user may not open, or one that another user made first and owns (as one who may create
// objects in the namespace can do before the source comes; Wine runs every process as one user,
// but lets a process give an object another owner, which Windows allows only with
// SeRestorePrivilege). The reader reads unclaimed, says what it found, and claims once it goes.
TEST(ReaderClaim, AnObjectThatIsNoClaimIsForeign) {
    RawChannel channel(4096);
    shm_platform::ClaimNames names;
    ASSERT_TRUE(shm_platform::claim_names(channel.name(), &names));
    SECURITY_ATTRIBUTES closed{sizeof closed, nullptr, FALSE};
    SECURITY_DESCRIPTOR nobody_may{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&nobody_may, SECURITY_DESCRIPTOR_REVISION));
    ACL empty{};
    ASSERT_TRUE(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&nobody_may, TRUE, &empty, FALSE));
    closed.lpSecurityDescriptor = &nobody_may;
    // Owned by LocalSystem, open to everyone (a null DACL).
    BYTE system_sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof system_sid;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &sid_size));
    SECURITY_DESCRIPTOR system_owned{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&system_owned, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&system_owned, system_sid, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&system_owned, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES other_user{sizeof other_user, &system_owned, FALSE};
    struct Case {
        const char *what;
        std::function<HANDLE()> plant;
    } cases[] = {
        {"another kind of object has the claim's name",
         [&] { return CreateEventW(nullptr, TRUE, FALSE, names.mutex.c_str()); }},
        {"the claim's mutex exists and this user may not open it",
         [&] { return CreateMutexW(&closed, TRUE, names.mutex.c_str()); }},
        {"the claim's mutex was made by another user",
         [&] { return CreateMutexW(&other_user, TRUE, names.mutex.c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE planted = c.plant();
        ASSERT_NE(planted, nullptr);
        audio_shm_handle *h = audio_shm_open(channel.name());
        ASSERT_NE(h, nullptr);
        ReaderThread a;
        const int claim = a.Claim(h);
        std::printf("planted under the claim's name: %s -> claim %d [%s]\n", c.what, claim,
                    audio_shm_claim_blocker(h));
        EXPECT_EQ(claim, AUDIO_SHM_CLAIM_FOREIGN);
        EXPECT_STREQ(audio_shm_claim_blocker(h), c.what);
        EXPECT_FALSE(ReaderPresent(channel.name()));
        uint32_t len = 4;
        unsigned char dst[4];
        SlotValues values;
        EXPECT_EQ(a.Run([&] { return read_into(h, dst, &len, &values); }), AUDIO_SHM_EMPTY);
        CloseHandle(planted);
        EXPECT_EQ(a.Claim(h), AUDIO_SHM_CLAIM_HELD) << "once it has gone";
        EXPECT_TRUE(ReaderPresent(channel.name()));
        a.Close(h);
    }
}

#else

TEST(ReaderClaim, ProducersLivenessByteAndTheReadersByteAreApart) {
    RawChannel channel(4096);
    // The producer's own lock on byte 0 of its descriptor of the mapping.
    const int producer = shm_open(("/" + Utf8(channel.name())).c_str(), O_RDWR | O_CLOEXEC, 0);
    ASSERT_GE(producer, 0);
    struct flock byte0 = record_lock(F_WRLCK, 0, 1);
    ASSERT_EQ(fcntl(producer, F_OFD_SETLK, &byte0), 0);

    audio_shm_handle *h = audio_shm_open(channel.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    EXPECT_EQ(LockOnByte(channel.name(), 1), F_WRLCK);
    EXPECT_EQ(LockOnByte(channel.name(), 0), F_WRLCK) << "the producer's byte, untouched";
    audio_shm_release_reader(h);
    EXPECT_EQ(LockOnByte(channel.name(), 1), F_UNLCK);
    EXPECT_EQ(LockOnByte(channel.name(), 0), F_WRLCK);
    audio_shm_close(h);
    close(producer);
}

// Another process holds the channel until it dies; the same in both directions.
TEST(ReaderClaim, ClaimOfAnotherProcessLastsUntilItDies) {
    RawChannel channel(4096);
    const PausedChild child = start_paused_child([&channel] {
        audio_shm_handle *h = audio_shm_open(channel.name());
        return h != nullptr && audio_shm_claim_reader(h) == AUDIO_SHM_CLAIM_HELD ? 'h' : 'n';
    });
    ASSERT_GE(child.pid, 0);
    ASSERT_TRUE(child.answered);
    EXPECT_EQ(child.said, 'h');
    audio_shm_handle *h = audio_shm_open(channel.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_TAKEN);
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    audio_shm_close(h);
}

#endif

} // namespace
