// SPDX-License-Identifier: GPL-2.0-or-later
// audio-shm-inspect: its checks on headers built byte by byte, and the tool on a real channel
// in a known state, which it must leave exactly as it found it.
#include "audio_shm_producer.h"
#include "channel_checks.h"
#include "channel_names.h"
#include "held_mark.h"
#include "raw_channel.h"
#include "record_lock.h"
#include "stereo_block.h"
#include "tool_paths.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A snapshot of a channel with lock "L", two blocks unread (slots 0 and 1) of s16 stereo.
inspect::Snapshot good_snapshot() {
    // Only the fields set here differ from zero, so read_index is 0 and the state is 0 (open);
    // each test then changes the one thing it is about.
    audio_shm_header h{};
    h.write_index = 2;
    // All five slots get valid values, not just the two unread ones, so a test can raise
    // write_index to 4 without the newly unread slots raising problems of their own.
    for (uint32_t i = 0; i < 5; ++i) {
        // The blocks lie end to end behind the first 512 bytes: slot 0 at 512, slot 1 at 912, slot
        // 4 at 2112.
        h.data_offset[i] = 512 + 400 * i;
        h.data_size[i] = 400;
        h.sample_rate[i] = 48000;
        h.channels[i] = 2;
        h.bits_per_sample[i] = 16;
        h.audio_format[i] = 2;
    }
    inspect::Snapshot s;
    // The snapshot holds just the bytes in front of the first block: the header and the lock name.
    // How far the blocks may reach is judged from mapping_size.
    s.bytes.resize(512);
    std::memcpy(s.bytes.data(), &h, sizeof h);
    s.bytes[AUDIO_SHM_LOCK_NAME_OFFSET] = 'L'; // "L", then the zero unit
    // 2512 bytes, exactly where slot 4's block ends (2112 + 400), so a block moved or grown past
    // that is outside.
    s.mapping_size = 512 + 400 * 5;
    s.lock_opened = true;
    return s;
}

// The header as it lies in the snapshot's own bytes: writing through the reference changes what
// check_snapshot sees. The bytes must still cover the whole header, and a resize of them can leave
// an earlier reference dangling, so the tests call this afresh for each access.
audio_shm_header &header(inspect::Snapshot &s) {
    return *reinterpret_cast<audio_shm_header *>(s.bytes.data());
}

// A lock name is the producer's text: printed raw, escape sequences in it would drive the
// user's terminal (set its title, clear it) or reorder what it shows.
TEST(InspectChecks, LockNameIsPrintedWithItsControlsEscaped) {
    struct Case {
        std::u16string name;
        const char *printed;
    };
    const Case cases[] = {
        {u"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {u"a\x1b[2Jb", "a\\x1B[2Jb"},
        {u"tab\tnew\nline\x7f", "tab\\x09new\\x0Aline\\x7F"},
        {u"c1\u009b", "c1\\x9B"},
        {u"evil\u202egnp.exe", "evil\\u{202E}gnp.exe"},
        {u"back\\slash", "back\\\\slash"},
        {u"caf\u00e9 \u97f3 \U0001F3B5", "caf\xc3\xa9 \xe9\x9f\xb3 \xf0\x9f\x8e\xb5"},
        {std::u16string(u"lone") + char16_t(0xD800) + u"x", "lone\xef\xbf\xbdx"},
    };
    for (const Case &c : cases) {
        inspect::Snapshot s = good_snapshot();
        // Runs one step past the name to write its zero unit. Each unit goes low byte first:
        // U+202E is stored as 2E 20.
        for (size_t i = 0; i <= c.name.size(); ++i) {
            const char16_t unit = i < c.name.size() ? c.name[i] : 0;
            s.bytes[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i] = static_cast<uint8_t>(unit);
            s.bytes[AUDIO_SHM_LOCK_NAME_OFFSET + 2 * i + 1] = static_cast<uint8_t>(unit >> 8);
        }
        EXPECT_EQ(inspect::check_snapshot(s).lock_name, c.printed);
    }
}

// With write_index 2 and read_index 0, slots 0 and 1 are unread. Slot 1 is the newest, so it
// counts as waiting until another block follows it; slot 2 is free.
TEST(InspectChecks, AWellFormedChannelHasNoProblems) {
    const auto r = inspect::check_snapshot(good_snapshot());
    EXPECT_TRUE(r.problems.empty());
    EXPECT_EQ(r.lock_name, "L");
    EXPECT_EQ(r.unread, 2u);
    EXPECT_EQ(r.slots[0].state, inspect::SlotState::ready);
    EXPECT_EQ(r.slots[1].state, inspect::SlotState::waiting);
    EXPECT_EQ(r.slots[2].state, inspect::SlotState::free);
}

// Who reads the channel is a warning, never a problem: a channel without a reader is well formed.
TEST(InspectChecks, WarnsWhenNobodyReadsTheChannel) {
    const std::string nobody = "nobody reads the channel: no reader holds it";
    // Five slots hold at most four unread blocks: with read_index 0, a write_index of 4 is full,
    // since one step more would wrap to 0 and look empty.
    const std::string full = nobody + ", and its ring is full (the producer's next blocks find "
                                      "no room)";
    const std::string foreign = "a lock that is no reader's mark lies on the reader's byte: a "
                                "source reads the channel unclaimed, or nobody reads it";
    // A reader that could not be determined gives no warning, just like one that is there, and a
    // closed channel gives none even when its ring is full and nobody holds it. A foreign lock
    // gets its own text, whether the ring is full or not.
    struct Case {
        inspect::Mark reader;
        uint32_t write_index; // read_index 0: 4 is a full ring
        uint32_t state;
        std::vector<std::string> warnings;
    } cases[] = {
        {inspect::Mark::held, 4, 0, {}},
        {inspect::Mark::unknown, 4, 0, {}},
        {inspect::Mark::none, 2, 0, {nobody}},
        {inspect::Mark::none, 4, 0, {full}},
        {inspect::Mark::none, 4, AUDIO_SHM_STATE_CLOSED, {}},
        {inspect::Mark::foreign, 4, 0, {foreign}},
    };
    for (const Case &c : cases) {
        auto s = good_snapshot();
        header(s).write_index = c.write_index;
        header(s).state = c.state;
        s.reader = c.reader;
        const auto r = inspect::check_snapshot(s);
        // Compares the whole list, so a warning too many fails as much as a missing one.
        EXPECT_EQ(r.warnings, c.warnings) << static_cast<int>(c.reader) << " " << c.write_index;
        EXPECT_TRUE(r.problems.empty());
    }
}

TEST(InspectChecks, FlagsWhatAReaderOrTheOutputRejects) {
    // Each case spoils one thing in a good snapshot. Some values are picked to catch narrow
    // arithmetic: 4294967040 + 400 wraps to 144 in 32 bits, which would seem to lie inside the
    // mapping, and 258 channels cut to a byte would be 2, plain stereo.
    struct Case {
        const char *what;
        std::function<void(inspect::Snapshot &)> spoil;
        const char *problem;
    } cases[] = {
        {"mapping smaller than the header",
         [](auto &s) { s.mapping_size = 200, s.bytes.resize(200); }, "smaller than the header"},
        {"lock name without its zero",
         [](auto &s) {
             // Leaves room for two units, and 'M' then takes the place of the zero: the name reads
             // "LM" up to the very end of the bytes.
             s.bytes.resize(AUDIO_SHM_LOCK_NAME_OFFSET + 4);
             s.bytes[AUDIO_SHM_LOCK_NAME_OFFSET + 2] = 'M';
         },
         "no terminating zero"},
        {"lock missing", [](auto &s) { s.lock_opened = false; }, "lock 'L' does not exist"},
        {"read_index 7", [](auto &s) { header(s).read_index = 7; }, "read_index 7 is above 4"},
        {"write_index 9", [](auto &s) { header(s).write_index = 9; },
         "write_index 9 is above 4: a reader rejects every read"},
        {"block past the end", [](auto &s) { header(s).data_size[1] = 5000; },
         "slot 1: block 912+5000 lies outside the mapping"},
        {"block offset past 4 GiB", [](auto &s) { header(s).data_offset[0] = 0xFFFFFF00u; },
         "slot 0: block 4294967040+400 lies outside"},
        {"no channels", [](auto &s) { header(s).channels[0] = 0; }, "slot 0: channels is 0"},
        {"seven channels", [](auto &s) { header(s).channels[1] = 7; },
         "slot 1: channels 7 has no speaker layout"},
        {"258 channels", [](auto &s) { header(s).channels[0] = 258; },
         "slot 0: channels 258 has no speaker layout"},
        {"no sample rate", [](auto &s) { header(s).sample_rate[1] = 0; },
         "slot 1: sample_rate is 0"},
        {"bits below 8", [](auto &s) { header(s).bits_per_sample[0] = 4; }, "4 is below 8"},
        {"format 0", [](auto &s) { header(s).audio_format[0] = 0; }, "audio_format 0 is outside"},
        {"format 9", [](auto &s) { header(s).audio_format[1] = 9; }, "audio_format 9 is outside"},
        {"bits not the format's",
         [](auto &s) { header(s).audio_format[0] = 8, header(s).bits_per_sample[0] = 16; },
         "bits_per_sample 16 does not match floatp (32)"},
        {"u8 with 16 bits", [](auto &s) { header(s).audio_format[1] = 1; },
         "bits_per_sample 16 does not match u8 (8)"},
        {"1 Hz", [](auto &s) { header(s).sample_rate[0] = 1; },
         "slot 0: sample_rate 1 is outside 1000..768000"},
        {"over a second",
         [](auto &s) {
             // Slot 1's block now ends at 912 + 8000 = 8912; in the usual 2512 bytes it would be
             // reported as outside the mapping as well.
             s.mapping_size = 100000;
             header(s).data_size[1] = 8000; // 2,000 frames at 1 kHz
             // 2,000 frames at 1000 Hz last two seconds. 1000 is the lowest rate accepted, so the
             // rate itself raises nothing.
             header(s).sample_rate[1] = 1000;
         },
         "slot 1: the block of 8000 bytes holds more than one second"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto s = good_snapshot();
        c.spoil(s);
        const auto r = inspect::check_snapshot(s);
        // One fault must give one report, even where it breaks a second rule: 400 bytes at 1 Hz
        // would last 100 seconds, and 4 bits do not match s16 either, yet only the first cause is
        // named. Being an ASSERT, it also guards the access to problems[0] below.
        ASSERT_EQ(r.problems.size(), 1u);
        EXPECT_NE(r.problems[0].find(c.problem), std::string::npos) << r.problems[0];
    }
}

TEST(InspectChecks, SlotsNoReaderWillTakeAreNotFlagged) {
    auto s = good_snapshot();
    // Slots 3 and 4 lie beyond write_index 2. The same zero channels in an unread slot is a
    // problem, and so is a block reaching past the mapping, as 2 GiB in slot 4 would.
    header(s).channels[3] = 0; // free slot: written long ago or never
    header(s).data_size[4] = 1u << 31;
    EXPECT_TRUE(inspect::check_snapshot(s).problems.empty());
    // Closed: a reader stops at the state, and the producer has removed the lock.
    s = good_snapshot();
    // Slot 0 is still unread and the lock is gone, both of which are problems while the channel is
    // open; the closed state alone silences them.
    header(s).state = AUDIO_SHM_STATE_CLOSED;
    header(s).channels[0] = 0;
    s.lock_opened = false;
    EXPECT_TRUE(inspect::check_snapshot(s).problems.empty());
}

// A live channel, new for each test, with three blocks unread in slots 0 to 2 and room for one
// more. The producer stays open in the test's process while the tool runs as another process and
// looks at the channel by name. Tests reach into the shared header through the producer to spoil
// it or to see that nothing was consumed.
class InspectTool : public ::testing::Test {
  protected:
    // A block of the channel's one format: 44.1 kHz stereo, 32-bit float planar.
    static audio_shm_block_info FloatPlanarInfo(uint64_t timestamp_ms) {
        return block_info(timestamp_ms, 44100, 2, 32, 8);
    }

    // A failed ASSERT in here keeps the test's body from running, but TearDown still runs.
    void SetUp() override {
        // Widens the name char by char, which is right only for ASCII names.
        const std::u16string mapping(name.begin(), name.end());
        const std::u16string lock = mapping + u"_lk";
        ASSERT_EQ(audio_shm_producer_create(mapping.c_str(), lock.c_str(), 8192, &producer),
                  AUDIO_SHM_PRODUCER_OK);
        // 64 bytes are 8 frames: two channels of 4-byte floats.
        const uint8_t block[64] = {};
        for (uint64_t k = 0; k < 3; ++k) {
            audio_shm_block_info info = FloatPlanarInfo(1000 + k);
            // Three different values, so that a test of the printed table notices swapped columns.
            info.extra_u32 = 7;
            info.extra_u64_a = 8;
            info.extra_u64_b = 9;
            ASSERT_EQ(audio_shm_producer_write(producer, block, sizeof block, &info),
                      AUDIO_SHM_PRODUCER_OK);
        }
    }
    // Gets nullptr when the test has closed the producer itself, as the watch test does.
    void TearDown() override { audio_shm_producer_close(producer); }

    const std::string name = unique_name("ar_tools_insp");
    audio_shm_producer *producer = nullptr;
};

TEST_F(InspectTool, PrintsAKnownChannelAndConsumesNothing) {
    const auto o = tooltest::run({tooltest::inspect_tool, name});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The spacing is part of what is compared, so a changed column width in the tool's table needs
    // a change here. The third block is the newest and therefore waits for a next one, while the
    // first two are ready.
    for (const char *line : {
             "bytes mapped, read under its lock",
             "write_index 3  read_index 0  state 0 (open)  unread 3",
             "_lk'",
             "   44100   2   32 floatp           1000          7            8            9  ready",
             "   44100   2   32 floatp           1001          7            8            9  ready",
             "   44100   2   32 floatp           1002          7            8            9  "
             "waiting for the next block",
             "no problems",
         }) {
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    }
    // Looked up in the live header and not in the tool's output: a tool that took a block would
    // have moved read_index.
    EXPECT_EQ(audio_shm_producer_header(producer)->read_index, 0u);
    EXPECT_EQ(audio_shm_producer_unread(producer), 3u);
}

TEST_F(InspectTool, ShowsTheCreatorAndWhoHoldsTheChannel) {
    auto o = tooltest::run({tooltest::inspect_tool, name});
    // The producer was created in this process, so the creator the tool reports must be the test's
    // own pid.
    const std::string creator = "creator pid " + std::to_string(getpid());
    EXPECT_NE(o.out.find(creator + "  producer holds it: yes  reader holds it: no"),
              std::string::npos)
        << o.out;
    // A reader's mark, held by hand as the reader holds it.
    const HeldMark reader(name, HeldMark::reader_byte);
    ASSERT_TRUE(reader.held());
    // The mark is still held here: `reader` lives to the end of the test.
    o = tooltest::run({tooltest::inspect_tool, name});
    EXPECT_NE(o.out.find("producer holds it: yes  reader holds it: yes"), std::string::npos)
        << o.out;
}

TEST_F(InspectTool, ListsTheLiveChannelsOneALine) {
    const auto o = tooltest::run({tooltest::inspect_tool, "--list"});
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The match stops at the key block_bytes, leaving its value open.
    const size_t at = o.out.find("{\"name\":\"" + name +
                                 "\",\"sample_rate\":44100,\"channels\":2,\"bits_per_sample\":32,"
                                 "\"audio_format\":8,\"block_bytes\":");
    // A list cut short (other suites' channels count) says so, and may leave this one out.
    const bool cut = o.out.find(" more not shown)\n") != std::string::npos;
    EXPECT_TRUE(at != std::string::npos || cut) << o.out;
    if (at != std::string::npos) {
        EXPECT_NE(o.out.find(",\"producer\":true,\"reader\":false}\n", at), std::string::npos)
            << o.out;
    }
    EXPECT_EQ(audio_shm_producer_header(producer)->read_index, 0u) << "consumed nothing";
}

// More live channels than it prints: the list says how many more there are.
TEST(InspectList, SaysHowManyChannelsItLeftOut) {
    // Each set of names lives behind a pointer, so its address stays the same while the vector
    // grows, and all of them outlast the producers closed below.
    std::vector<std::unique_ptr<ChannelNames>> names;
    std::vector<audio_shm_producer *> producers;
    for (int i = 0; i < 300; ++i) {
        names.push_back(std::make_unique<ChannelNames>("inspect_many"));
        producers.push_back(create_producer(*names.back(), 1024));
        ASSERT_NE(producers.back(), nullptr);
    }
    const auto o = tooltest::run({tooltest::inspect_tool, "--list"});
    // Closed before anything is checked, so that a failing ASSERT below does not leave 300
    // channels behind for other tests to list.
    for (audio_shm_producer *p : producers) {
        audio_shm_producer_close(p);
    }
    EXPECT_EQ(o.exit_code, 0) << o.err;
    // The closing line has the form "(44 more not shown)". The search runs from the end, and `at`
    // is the newline in front of it, so the number starts two characters further on.
    const size_t at = o.out.rfind("\n(");
    ASSERT_NE(at, std::string::npos) << o.out.substr(o.out.size() > 300 ? o.out.size() - 300 : 0);
    const int more = std::atoi(o.out.c_str() + at + 2);
    // 300 channels less 256 printed leaves 44. Live channels of other suites can only raise the
    // number, hence no exact value.
    EXPECT_GE(more, 44) << o.out.substr(at);
    // Rebuilds the line from the number and compares it with the whole rest of the output: nothing
    // may follow it.
    EXPECT_EQ(o.out.substr(at), "\n(" + std::to_string(more) + " more not shown)\n");
}

// With no reader and a full ring the tool says that nobody reads the channel, and exits 0 all
// the same (the channel itself holds nothing wrong); a reader's mark ends the warning, and a
// lock that is no mark is told apart from one.
TEST_F(InspectTool, SaysWhenNobodyReadsAFullRing) {
    const uint8_t block[64] = {};
    const audio_shm_block_info info = FloatPlanarInfo(0);
    // The fourth unread block after SetUp's three, which fills the ring of five slots.
    ASSERT_EQ(audio_shm_producer_write(producer, block, sizeof block, &info),
              AUDIO_SHM_PRODUCER_OK);
    auto o = tooltest::run({tooltest::inspect_tool, name});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("unread 4"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  WARNING nobody reads the channel: no reader holds it, and its ring "
                         "is full"),
              std::string::npos)
        << o.out;
    {
        // Held only within these braces: the mark must be gone before the foreign lock is tried
        // below.
        const HeldMark reader(name, HeldMark::reader_byte);
        ASSERT_TRUE(reader.held());
        o = tooltest::run({tooltest::inspect_tool, name});
        EXPECT_EQ(o.out.find("WARNING"), std::string::npos) << o.out;
    }
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // One byte at offset 1, the byte where a reader's mark is looked for. A shared lock needs no
    // more than the read-only descriptor.
    struct flock read_lock = record_lock(F_RDLCK, 1, 1);
    // An OFD lock belongs to the open file description and not to the process, so it lasts until
    // `fd` is closed. The command requires l_pid to be 0, which record_lock's zeroed struct
    // provides.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &read_lock), 0);
    o = tooltest::run({tooltest::inspect_tool, name});
    // Closing drops the lock, so it has to wait until the tool has looked.
    close(fd);
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("reader holds it: no (a foreign lock on its byte)"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("WARNING a lock that is no reader's mark"), std::string::npos) << o.out;
}

// A reader whose claim a foreign lock on the mapping's byte moved onto the lock object holds the
// channel there, and only that channel: another channel that names the same lock object has no
// reader.
TEST_F(InspectTool, AClaimOnTheLockObjectCountsForItsChannelAlone) {
    // A second channel with a mapping of its own that names the fixture's lock object.
    RawChannel sharing(4096);
    sharing.set_lock_name(to_shm(name + "_lk"));
    // Narrows the name unit by unit for the command line, which works because it is plain ASCII.
    const std::string sharing_name(
        sharing.name(), sharing.name() + std::char_traits<audio_shm_char>::length(sharing.name()));
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct flock read_lock = record_lock(F_RDLCK, 1, 1);
    // Must be in place before the claim: it is what makes the reader take its claim on the lock
    // object instead of the mapping's byte.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &read_lock), 0);
    const std::u16string mapping(name.begin(), name.end());
    audio_shm_handle *reader = audio_shm_open(mapping.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(audio_shm_claim_reader(reader), AUDIO_SHM_CLAIM_HELD);
    // Both looks happen while the claim is held; the checks come after the clean-up, so that a
    // failure leaves nothing open.
    const auto own = tooltest::run({tooltest::inspect_tool, name});
    const auto other = tooltest::run({tooltest::inspect_tool, sharing_name});
    audio_shm_close(reader);
    close(fd);
    EXPECT_NE(own.out.find("reader holds it: yes"), std::string::npos) << own.out;
    EXPECT_NE(other.out.find("reader holds it: no"), std::string::npos) << other.out;
}

// A FIFO under the name would block a plain open for good; a producer that shrinks its object
// would fault a reader of the mapping. The tool answers in both cases.
TEST(InspectObjects, FifoAndShrunkObjectAreReportedNotWaitedOn) {
    const std::string fifo = unique_name("ar_tools_insp_fifo");
    // On Linux shm_open finds its objects in /dev/shm, so a FIFO made there answers to a channel's
    // name.
    ASSERT_EQ(mkfifo(("/dev/shm/" + fifo).c_str(), 0600), 0);
    const auto refused = tooltest::run({tooltest::inspect_tool, fifo});
    // Removed before the checks, whatever they find.
    unlink(("/dev/shm/" + fifo).c_str());
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("not a shared-memory object"), std::string::npos) << refused.err;

    const std::string name = unique_name("ar_tools_insp_shrunk");
    // O_EXCL makes sure the object is this test's own, so unlinking it below takes nobody else's.
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    const auto shrunk = tooltest::run({tooltest::inspect_tool, name});
    close(fd);
    shm_unlink(("/" + name).c_str());
    // 4 is the exit code for a channel with problems: the object was opened and described, unlike
    // the FIFO, which is refused with a message on standard error.
    EXPECT_EQ(shrunk.exit_code, 4) << shrunk.err;
    EXPECT_NE(shrunk.out.find("0 bytes mapped"), std::string::npos) << shrunk.out;
}

TEST_F(InspectTool, ExitsFourOnAProblem) {
    // Slot 1 is unread, so it gets checked. 12 is above the minimum of 8 and fails only against
    // floatp's 32.
    audio_shm_producer_header(producer)->bits_per_sample[1] = 12;
    const auto o = tooltest::run({tooltest::inspect_tool, "--name", name});
    EXPECT_EQ(o.exit_code, 4);
    EXPECT_NE(o.out.find("PROBLEM slot 1: bits_per_sample 12 does not match floatp"),
              std::string::npos)
        << o.out;
}

// The number of times `text` occurs in `in`.
size_t occurrences(const std::string &in, const std::string &text) {
    size_t n = 0;
    // Moves on by the whole length of `text`, so matches do not overlap: "aa" occurs twice in
    // "aaaa". `text` must not be empty, or the search would never advance.
    for (size_t at = 0; (at = in.find(text, at)) != std::string::npos; at += text.size()) {
        ++n;
    }
    return n;
}

TEST_F(InspectTool, WatchPrintsTheHeaderOnceThenALinePerChange) {
    // Nothing changes: the header once, and no line for the looks after it.
    const auto counted = tooltest::run(
        {tooltest::inspect_tool, name, "--watch", "--interval-ms", "20", "--count", "3"});
    EXPECT_EQ(counted.exit_code, 0);
    EXPECT_EQ(occurrences(counted.out, "channel '"), 1u) << counted.out;
    // Lines that report a change start with '+', so none may be there after three looks at a still
    // channel.
    EXPECT_EQ(occurrences(counted.out, "\n+"), 0u) << counted.out;

    tooltest::Child watch(
        {tooltest::inspect_tool, "--name", name, "--watch", "--interval-ms", "20"});
    // The first look must be over before anything changes; a block written earlier would show up
    // in the header and not as a change.
    ASSERT_TRUE(watch.wait_for_output("no problems"));
    audio_shm_block_info info{};
    info.timestamp_ms = 1003;
    // Unlike the fixture's blocks in rate, channels and format, so the line must describe the new
    // block and not one before it. 20 bytes are 10 mono samples of 16 bits.
    info.sample_rate = 48000;
    info.channels = 1;
    info.bits_per_sample = 16;
    info.audio_format = 2;
    const uint8_t block[20] = {};
    ASSERT_EQ(audio_shm_producer_write(producer, block, sizeof block, &info),
              AUDIO_SHM_PRODUCER_OK);
    // Each change is waited for before the next is made: two changes within one 20 ms interval
    // could be seen in a single look and would spoil the count at the end.
    EXPECT_TRUE(watch.wait_for_output(
        "  write_index 3 -> 4  unread 4  newest block 1003 ms, 48000 Hz, 1 ch, s16, 20 bytes"));
    // The block just written went into slot 3, the old write_index.
    audio_shm_producer_header(producer)->bits_per_sample[3] = 12;
    EXPECT_TRUE(watch.wait_for_output("\n  PROBLEM slot 3: bits_per_sample 12 does not match s16"));
    audio_shm_producer_header(producer)->bits_per_sample[3] = 16;
    EXPECT_TRUE(watch.wait_for_output("  no problems left"));
    // Closing is the fourth change, and it is what ends the watch, which was started without a
    // --count.
    audio_shm_producer_close(producer);
    // Keeps TearDown from closing the same producer again.
    producer = nullptr;
    const auto o = watch.wait();
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_NE(o.out.find("  state 0 (open) -> 3 (closed)"), std::string::npos) << o.out;
    EXPECT_EQ(occurrences(o.out, "channel '"), 1u) << o.out;
    // The new block, the problem, its end and the closing.
    EXPECT_EQ(occurrences(o.out, "\n+"), 4u) << o.out; // a line for each of the four changes
}

} // namespace
