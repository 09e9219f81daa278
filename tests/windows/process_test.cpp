// SPDX-License-Identifier: GPL-2.0-or-later
// Two processes sharing a channel under Windows: blocks cross in order, a producer that is
// terminated holding the lock leaves the mutex abandoned, which the reader counts as acquired.
#include "audio_shm_producer.h"
#include "platform/shm_platform.h"
#include "raw_channel.h"
#include "sequence_reader.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <string>

namespace {

struct Names {
    std::string map = unique_name("ar_test_proc"), lock = unique_name("ar_test_proc_lock");
    std::string ready = unique_name("ar_test_proc_ready");
};

// The helper program, which lies beside this one.
std::wstring helper_path() {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"channel_process_helper.exe";
}

// A producer process: started by the constructor, terminated by the destructor at the latest.
class Helper {
  public:
    Helper(const char *mode, const Names &n) {
        const std::wstring ready(n.ready.begin(), n.ready.end());
        ready_ = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
        std::string args =
            std::string("helper ") + mode + " " + n.map + " " + n.lock + " " + n.ready;
        std::wstring cmd(args.begin(), args.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ =
            ready_ != nullptr && CreateProcessW(helper_path().c_str(), &cmd[0], nullptr, nullptr,
                                                FALSE, 0, nullptr, nullptr, &si, &pi_);
    }
    ~Helper() {
        if (started_) {
            terminate();
            CloseHandle(pi_.hThread);
            CloseHandle(pi_.hProcess);
        }
        if (ready_ != nullptr) {
            CloseHandle(ready_);
        }
    }
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // True once the channel exists; false if the helper ended first or never started.
    bool wait_ready() const {
        if (!started_) {
            return false;
        }
        const HANDLE both[] = {ready_, pi_.hProcess};
        return WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
    }
    DWORD wait_exit() const {
        DWORD code = 0xDEAD;
        if (WaitForSingleObject(pi_.hProcess, 60000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi_.hProcess, &code);
        }
        return code;
    }
    // Like a crash: the process ends without releasing what it holds.
    void terminate() const {
        TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 30000);
    }

  private:
    HANDLE ready_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

TEST(TwoProcesses, BlocksCrossInOrder) {
    Names n;
    Helper producer("stream", n);
    ASSERT_TRUE(producer.wait_ready());
    audio_shm_handle *h = audio_shm_open(to_shm(n.map).c_str());
    ASSERT_NE(h, nullptr);

    EXPECT_EQ(read_in_order(h, 300), 300u);
    EXPECT_EQ(producer.wait_exit(), 0u);
    audio_shm_close(h);
}

TEST(TwoProcesses, ReadGivesUpOnTheProducersLockThenTakesItAbandoned) {
    Names n;
    Helper producer("die-holding", n);
    ASSERT_TRUE(producer.wait_ready());
    audio_shm_handle *h = audio_shm_open(to_shm(n.map).c_str());
    ASSERT_NE(h, nullptr);

    // While the producer holds the mutex, a read gives up and changes nothing.
    uint32_t seq = 0, len = sizeof seq;
    SlotValues held;
    EXPECT_EQ(read_into(h, &seq, &len, &held), AUDIO_SHM_ERR_LOCK);
    EXPECT_EQ(audio_shm_view(h)->read_index, 0u);
    // Once it is gone, the mutex is abandoned, which counts as acquired.
    producer.terminate();
    SlotValues taken;
    EXPECT_EQ(read_into_once_lock_free(h, &seq, &len, &taken), AUDIO_SHM_OK);
    EXPECT_EQ(seq, 1u);

    // The read released the mutex: it is an ordinary lock again, and the ring goes on.
    SlotValues v;
    EXPECT_EQ(read_into(h, &seq, &len, &v), AUDIO_SHM_EMPTY); // block 2 awaits a successor
    EXPECT_EQ(audio_shm_view(h)->read_index, 1u);
    audio_shm_close(h);
}

TEST(TwoProcesses, PlatformLayerReportsTheAbandonedLockOnce) {
    Names n;
    Helper producer("die-holding", n);
    ASSERT_TRUE(producer.wait_ready());
    const shm_string lock = to_shm(n.lock);
    shm_platform::Handle h = shm_platform::open_lock(lock.c_str());
    ASSERT_NE(h, nullptr);
    producer.terminate();

    EXPECT_EQ(shm_platform::take_lock(h), shm_platform::LockResult::acquired_owner_died);
    shm_platform::release_lock(h);
    EXPECT_EQ(shm_platform::take_lock(h), shm_platform::LockResult::acquired);
    shm_platform::release_lock(h);
    shm_platform::close_lock(h);
}

TEST(TwoProcesses, TerminatedProducersChannelIsTakenBackWhileAReaderHoldsIt) {
    Names n;
    Helper producer("die-holding", n);
    ASSERT_TRUE(producer.wait_ready());
    const shm_string map = to_shm(n.map), lock = to_shm(n.lock);
    audio_shm_handle *h = audio_shm_open(map.c_str());
    ASSERT_NE(h, nullptr);
    const uint32_t size = audio_shm_producer_mapping_size(64, static_cast<uint32_t>(lock.size()));
    audio_shm_producer *p = nullptr;
    // Alive, it keeps its channel; its held lock is not waited for.
    EXPECT_EQ(audio_shm_producer_create_or_reuse(map.c_str(), lock.c_str(), size, nullptr, &p),
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
    producer.terminate();
    // The reader holds the objects, so the names outlive the producer.
    EXPECT_EQ(audio_shm_producer_create(map.c_str(), lock.c_str(), size, &p),
              AUDIO_SHM_PRODUCER_NAME_IN_USE);
    int how = -1;
    ASSERT_EQ(audio_shm_producer_create_or_reuse(map.c_str(), lock.c_str(), size, &how, &p),
              AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(how, AUDIO_SHM_PRODUCER_REUSED_ORPHANED);

    audio_shm_block_info info{};
    for (uint32_t seq = 100; seq < 103; ++seq) {
        info.timestamp_ms = seq;
        ASSERT_EQ(audio_shm_producer_write(p, &seq, sizeof seq, &info), AUDIO_SHM_PRODUCER_OK);
    }
    for (uint32_t want = 100; want < 102; ++want) {
        uint32_t seq = 0, len = sizeof seq;
        SlotValues v;
        ASSERT_EQ(read_into(h, &seq, &len, &v), AUDIO_SHM_OK);
        EXPECT_EQ(seq, want);
    }
    audio_shm_close(h);
    audio_shm_producer_close(p);
}

// The reader's claim between processes: held by another process until it ends, then abandoned
// and taken over.
TEST(TwoProcesses, ReaderClaimOfAnotherProcessLastsUntilItEnds) {
    Names n;
    Helper other("claim-reader", n);
    ASSERT_TRUE(other.wait_ready());
    audio_shm_handle *h = audio_shm_open(to_shm(n.map).c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_TAKEN);
    other.terminate();
    EXPECT_EQ(audio_shm_claim_reader(h), AUDIO_SHM_CLAIM_HELD);
    audio_shm_close(h);
}

} // namespace
