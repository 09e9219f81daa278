// SPDX-License-Identifier: GPL-2.0-or-later
// A source's life: channel switches, the same name again, the empty name, destruction while
// blocks flow, and the reader thread's name.
#ifdef _WIN32
// Before libobs's headers: their SSE emulation clashes with the intrinsics windows.h pulls in.
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include "obs_host.h"
#include "test_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace obs_host;
using Strings = std::vector<std::string>;

// Drives a Source through channel changes from the producer's side: a TestChannel takes blocks in,
// and what the reader makes of them is judged by the packets a PacketCapture collects and by the
// log lines it leaves. A test takes LineCount() as a mark just before the step it is about, so
// that the lines compared afterwards belong to that step. Packets arrive on another thread, so
// tests wait for a count before they look at them. ThreadNames() has one form per platform, and
// the thread name test builds on it.
constexpr uint64_t kNsPerMs = 1000000;

// Prefixes for Texts(), which keeps matching lines in log order, so a comparison with these checks
// the order of the steps as well as their presence. A line of another kind is left out of the
// comparison.
const Strings kChannelLines = {"get shared memory name",
                               "name changed",
                               "uninit audio",
                               "init audio",
                               "audio shared memory",
                               "open audio shared memory",
                               "first receive audio data",
                               "receive time_stamp"};

// Writes blocks stamped `stamps_ms` (10 ms each, stereo 16-bit) into `channel`.
void Write(TestChannel &channel, const std::vector<uint64_t> &stamps_ms) {
    // A failed ASSERT in here returns from this helper alone; the calling test runs on to its own
    // next check.
    for (uint64_t stamp : stamps_ms) {
        ASSERT_TRUE(channel.Write(StereoBlock10ms(0), BlockInfo(2, 2, stamp)));
    }
}

// The whole line, closing bracket included, with the stamp in nanoseconds: a stamp of 5 ms gives
// "[time_stamp_ns:5000000]".
std::string FirstLine(uint64_t stamp_ms) {
    return "first receive audio data, set start_audio_pts [time_stamp_ns:" +
           std::to_string(stamp_ms * kNsPerMs) + "]";
}

TEST(Lifecycle, NameChangeSwitchesChannelAndStartsTheRegulatorAfresh) {
    TestChannel a, b;
    Source source;
    // In place before the channel is set, so that the first packet is counted too. Declared after
    // the source, it is also destroyed before it.
    PacketCapture capture(source.get());
    source.SetChannel(a.name());
    const uint64_t start = NowMs();
    Write(a, {start, start + 10});
    ASSERT_TRUE(capture.WaitForCount(2));

    // Taken once both packets of the first channel are out, which keeps that channel's own opening
    // lines out of the comparison.
    const size_t mark = LineCount();
    source.SetChannel(b.name());
    // Stamps 5 s behind the first channel's: judged afresh, not as too small.
    const uint64_t other = start - 5000;
    Write(b, {other, other + 10});
    // The count runs on from the first channel: two packets from there and two from here, so
    // indexes 2 and 3 below are the new channel's.
    ASSERT_TRUE(capture.WaitForCount(4));
    EXPECT_EQ(
        Texts(LinesSince(mark), kChannelLines),
        (Strings{"get shared memory name : " + b.name(), "name changed , open new shared memory",
                 "uninit audio shared memory", "init audio shared memory",
                 "audio shared memory opened success[" + b.name() + "]", FirstLine(other)}));
    const std::vector<Packet> packets = capture.Packets();
    EXPECT_EQ(packets[2].timestamp, other * kNsPerMs);
    EXPECT_EQ(packets[3].timestamp, other * kNsPerMs + 10 * kNsPerMs);
}

TEST(Lifecycle, SameNameAgainKeepsTheThreadAndItsRegulator) {
    TestChannel channel;
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(channel.name());
    const uint64_t start = NowMs();
    Write(channel, {start, start + 10, start + 20});
    ASSERT_TRUE(capture.WaitForCount(2));

    const size_t mark = LineCount();
    source.SetChannel(channel.name());
    Write(channel, {start + 30, start + 40});
    ASSERT_TRUE(capture.WaitForCount(4));
    // One line alone means that no step of a switch ran: nothing was closed or opened again, and
    // no new first block was announced.
    EXPECT_EQ(Texts(LinesSince(mark), kChannelLines),
              Strings{"get shared memory name : " + channel.name()});
    const std::vector<Packet> packets = capture.Packets();
    // Checks as many packets as have arrived, which may be four or five. Index 3 is the first
    // block written after the name was set again, stamped start + 30; a block lost or repeated
    // around that moment would shift the stamps from there on.
    for (size_t k = 0; k < packets.size(); ++k) {
        EXPECT_EQ(packets[k].timestamp, (start + 10 * k) * kNsPerMs) << k;
    }
}

TEST(Lifecycle, EmptyNameAfterAChannelIsANameChangeThatFailsToOpen) {
    TestChannel channel;
    Source source;
    source.SetChannel(channel.name());
    const size_t mark = LineCount();
    source.SetChannel("");
    // The old channel is let go of before the new name is tried, so the failure to open comes last
    // in the list.
    EXPECT_EQ(Texts(LinesSince(mark), kChannelLines),
              (Strings{"get shared memory name : ", "name changed , open new shared memory",
                       "uninit audio shared memory", "init audio shared memory",
                       "open audio shared memory failed []"}));
}

TEST(Lifecycle, ClosedChannelIsPolledQuietlyUntilTheNameChanges) {
    TestChannel first, second;
    Source source;
    PacketCapture capture(source.get());
    source.SetChannel(first.name());
    const uint64_t start = NowMs();
    Write(first, {start, start + 10});
    ASSERT_TRUE(capture.WaitForCount(1));
    const size_t mark = LineCount();
    first.Close();
    // The reader waits 1 ms between looks, so this pause spans many of them; a line logged per
    // look would show up below.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(Texts(LinesSince(mark), kChannelLines).empty());

    source.SetChannel(second.name());
    Write(second, {start + 20, start + 30});
    EXPECT_TRUE(capture.WaitForCount(2));
}

TEST(Lifecycle, DestructionWhileBlocksFlowEndsTheThreadFirst) {
    TestChannel channel;
    auto source = std::make_unique<Source>();
    PacketCapture capture(source->get());
    source->SetChannel(channel.name());

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const std::vector<uint8_t> block = StereoBlock10ms(0);
        const uint64_t start = NowMs();
        // Nothing paces this loop but a full ring: the stamps are 10 ms apart, yet the blocks are
        // written as fast as the reader makes room. The source is therefore released with blocks
        // waiting.
        for (uint64_t k = 0; !stop; ++k) {
            const audio_shm_block_info info = BlockInfo(2, 2, start + 10 * k);
            // The ring fills once the reader has gone: keep trying until told to stop.
            while (!stop && audio_shm_producer_write(channel.producer(), block.data(),
                                                     static_cast<uint32_t>(block.size()),
                                                     &info) == AUDIO_SHM_PRODUCER_RING_FULL) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // Twenty packets prove that blocks are flowing before the source is released.
    ASSERT_TRUE(capture.WaitForCount(20));
    const size_t mark = LineCount();
    source->Release();
    capture.SourceGone();
    // Counted after the release while the producer still writes. An equal count 20 ms later shows
    // that no thread hands over packets any more.
    const size_t after_release = capture.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Both loops of the producer look at this flag. Without the check in the inner one, join()
    // would hang on a ring that nobody empties.
    stop = true;
    producer.join();
    EXPECT_EQ(capture.Count(), after_release);
    EXPECT_EQ(Texts(LinesSince(mark), {"uninit audio shared memory"}).size(), 1u);
    // The producer has been joined, so nothing adds blocks now, and a reader still at work would
    // drain the ring.
    EXPECT_TRUE(WaitFor([&] { return audio_shm_producer_unread(channel.producer()) == 4; }));
}

#ifdef _WIN32
// The descriptions of this process's threads, as a debugger or Process Explorer shows them.
std::vector<std::string> ThreadNames() {
    using GetDescription = HRESULT(WINAPI *)(HANDLE, PWSTR *);
    // Looked up at run time because not every Windows has this function; without it the list stays
    // empty. The step through void * keeps compilers from warning about a cast between function
    // types.
    const auto get_description = reinterpret_cast<GetDescription>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (get_description == nullptr || snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system, whatever process id it was asked for.
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
            continue;
        }
        // A thread may have ended since the snapshot; the null handle then skips it.
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        PWSTR wide = nullptr;
        if (thread != nullptr && SUCCEEDED(get_description(thread, &wide)) && wide != nullptr) {
            // With a length of -1 the size counts the closing null: "ab" gives 3, and the string
            // is made 2 long. The second call writes its null onto the string's own terminator. A
            // failed conversion gives 0 and an empty name.
            const int size =
                WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
            std::string name(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
            names.push_back(name);
            // The system allocates the description, and the caller has to free it.
            LocalFree(wide);
        }
        if (thread != nullptr) {
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return names;
}
// Thread descriptions hold a whole channel name; the reader waits on the high-resolution timer.
const std::string kThreadPrefix = "audio_render: ";
const std::string kWaitMethod = "high-resolution waitable timer";
#else
// The names of this process's threads, as `top -H` shows them.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(tasks)) {
        // A thread that ends during the walk has no file left to read and is skipped. The ".."
        // entry leads to the process's own comm file, so the main thread's name can appear twice,
        // which makes no difference to a search.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) {
            names.push_back(name);
        }
    }
    closedir(tasks);
    return names;
}
// Linux's thread names hold 15 bytes.
const std::string kThreadPrefix = "ar:";
// Stands between the brackets of the reader's log line, so it has to match that text word for
// word.
const std::string kWaitMethod = "1 ms sleep";
#endif

// Compares whole names at one moment; a caller that expects a thread to appear has to poll.
bool HasThread(const std::string &name) {
    const std::vector<std::string> names = ThreadNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Lifecycle, ReaderThreadIsNamedAfterItsChannel) {
    TestChannel channel(64 * 1024, "tn"); // "tn_PID_N": short enough for Linux's 15 bytes
    const std::string thread = kThreadPrefix + channel.name();
    // "ar:tn_1234567_1" is exactly 15 bytes. A longer name could not appear whole on Linux, and
    // the exact search below would wait in vain.
    ASSERT_LE(thread.size(), kThreadPrefix == "ar:" ? 15u : 255u);
    auto source = std::make_unique<Source>();
    source->SetChannel(channel.name());
    // SetChannel() returns once the update is applied, which may be before the new thread has
    // taken its name.
    EXPECT_TRUE(WaitFor([&] { return HasThread(thread); })) << thread;
    source->Release();
    EXPECT_FALSE(HasThread(thread)); // the thread ended with its source
    // Once per process, with the first reader thread, at the debug level: nothing a user acts on.
    const std::string wait_line = "audio render reader waits 1 ms with [" + kWaitMethod + "]";
    EXPECT_EQ(Texts(Lines(), {wait_line}).size(), 1u);
    // The check above matches a prefix at any level; this one wants the exact text at the debug
    // level. Together they leave room for a single line, and it is a debug one.
    EXPECT_EQ(CountSince(0, wait_line, LOG_DEBUG), 1u);
}

} // namespace
