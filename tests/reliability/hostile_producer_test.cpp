// SPDX-License-Identifier: GPL-2.0-or-later
// What a hostile or careless producer does to the objects themselves, against a live
// "audio_render" source in the real libobs: a FIFO under a name, objects that shrink, blocks
// too large or at rates libobs cannot convert, another user's objects. The host (this process)
// keeps running in every case, the source says once what it refused, and plays again once the
// producer behaves.
#include "live_source.h"
#include "raw_channel.h"
#include "status_call.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace obs_host;
using namespace reliability;

std::string Narrow(const shm_string &units) {
    return std::string(units.begin(), units.end());
}

std::string DevShm(const std::string &name) {
    return "/dev/shm/" + name;
}

// A descriptor of the shared-memory object `name`, for doing to it what a producer may do.
struct ObjectFd {
    int fd;
    explicit ObjectFd(const std::string &name)
        : fd(shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0)) {}
    ~ObjectFd() { close(fd); }
};

// The process's anonymous memory (heap and private mappings, not the shared objects), in KiB.
long RssAnonKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

// Creates a source on `name` the way the host does; the creation must return, however the
// objects behave. `unblock` ends a wait the test would otherwise hang in.
void CreateReturns(const std::string &name, const std::function<void()> &unblock) {
    auto created = std::async(std::launch::async, [&] {
        obs_data_t *settings = ChannelSettings(name);
        Source source(settings);
        obs_data_release(settings);
    });
    if (created.wait_for(kTimeout) != std::future_status::ready) {
        ADD_FAILURE() << "obs_source_create did not return";
        unblock();
    }
    created.wait();
}

TEST(HostileProducer, FifoUnderEitherNameIsRefusedWithoutWaiting) {
    for (const bool fifo_is_lock : {true, false}) {
        SCOPED_TRACE(fifo_is_lock ? "lock is a FIFO" : "mapping is a FIFO");
        const std::string map = unique_name("ar_fifo");
        const std::string lock = map + "_lock";
        std::unique_ptr<RawChannel> raw;
        if (fifo_is_lock) {
            raw = std::make_unique<RawChannel>(4096, /*with_lock=*/false);
            raw->set_lock_name(to_shm(lock));
        }
        const std::string fifo = DevShm(fifo_is_lock ? lock : map);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string name = fifo_is_lock ? Narrow(shm_string(raw->name())) : map;
        const size_t from = LineCount();
        CreateReturns(name, [&] { close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); });
        EXPECT_EQ(CountSince(from, "open audio shared memory failed [" + name + "]", LOG_ERROR),
                  1u);
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory refused [" + name +
                                             "]: not a shared-memory object"),
                  1u);
        unlink(fifo.c_str());
    }
}

// Another local user who creates the names first (or objects anyone may write) must neither
// feed this user's source nor lock its producer out unnoticed.
TEST(HostileProducer, ObjectsOfAnotherUserOrWritableByOthersAreRefused) {
    struct Case {
        const char *what;
        bool on_lock;
        bool chown_away; // needs root: give the object to another user
    };
    for (const Case c :
         {Case{"mapping writable by others", false, false},
          Case{"lock writable by others", true, false},
          Case{"mapping of another user", false, true}, Case{"lock of another user", true, true}}) {
        SCOPED_TRACE(c.what);
        if (c.chown_away && geteuid() != 0) {
            continue; // only root can give an object away
        }
        RawChannel raw(4096);
        const std::string name = Narrow(shm_string(raw.name()));
        std::string target = name;
        if (c.on_lock) {
            std::vector<char> units;
            for (size_t at = off::lock_name; raw.bytes()[at] != 0; at += 2) {
                units.push_back(static_cast<char>(raw.bytes()[at]));
            }
            target.assign(units.begin(), units.end());
        }
        ObjectFd object(target);
        ASSERT_GE(object.fd, 0);
        ASSERT_EQ(c.chown_away ? fchown(object.fd, 65534, 65534) : fchmod(object.fd, 0666), 0);
        const size_t from = LineCount();
        CreateReturns(name, [] {});
        EXPECT_EQ(CountSince(from, "open audio shared memory failed [" + name + "]", LOG_ERROR),
                  1u);
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory refused [" + name +
                                             "]: owned by another user or writable by others"),
                  1u);
    }
}

// flock needs only read access: a lock object that its group or others may read would let them
// hold it and silence the source.
TEST(HostileProducer, LockThatOthersMayOpenIsRefused) {
    for (const mode_t mode : {mode_t{0640}, mode_t{0604}}) {
        SCOPED_TRACE(mode);
        RawChannel raw(4096);
        const std::string name = Narrow(shm_string(raw.name()));
        std::string lock;
        for (size_t at = off::lock_name; raw.bytes()[at] != 0; at += 2) {
            lock.push_back(static_cast<char>(raw.bytes()[at]));
        }
        ObjectFd object(lock);
        ASSERT_GE(object.fd, 0);
        ASSERT_EQ(fchmod(object.fd, mode), 0);
        const size_t from = LineCount();
        CreateReturns(name, [] {});
        EXPECT_EQ(CountSince(from, "open audio shared memory failed [" + name + "]", LOG_ERROR),
                  1u);
        EXPECT_EQ(CountPrefixSince(from, "audio shared memory refused [" + name +
                                             "]: its lock may be opened by other users"),
                  1u);
    }
}

// A sound block in slot `i`: 16-bit stereo at 48 kHz, stamped now.
void SoundSlot(const RawChannel &c, uint32_t i, uint32_t offset, uint32_t size) {
    c.sound_slot(i, offset, size, NowMs());
}

constexpr size_t kShrinkable = 64 * 1024;
constexpr uint32_t kBlocksAt = 8192, kBlockBytes = 1024;

// Sound blocks in every slot, beyond the first page; slots 0 and 1 ready.
void SoundRing(const RawChannel &c, const std::string &lock_name) {
    c.set_lock_name(to_shm(lock_name));
    for (uint32_t i = 0; i < AUDIO_SHM_SLOTS; ++i) {
        SoundSlot(c, i, kBlocksAt + i * kBlockBytes, kBlockBytes);
    }
    c.u32(off::read_index, 0);
    c.u32(off::write_index, 2);
}

// A producer that truncates its object (a naive restart with O_TRUNC does) must not kill the
// host with SIGBUS: the reader refuses what is gone and plays once the size is back.
TEST(HostileProducer, ShrunkObjectNeitherKillsTheHostNorStopsTheSource) {
    for (const off_t shrunk : {off_t{0}, off_t{4096}}) {
        SCOPED_TRACE(shrunk);
        RawChannel raw(kShrinkable);
        std::string lock_name;
        for (size_t at = off::lock_name; raw.bytes()[at] != 0; at += 2) {
            lock_name.push_back(static_cast<char>(raw.bytes()[at]));
        }
        SoundRing(raw, lock_name);
        raw.u32(off::write_index, 0); // the slots are written once the source reads
        const std::string name = Narrow(shm_string(raw.name()));
        const size_t from = LineCount();
        Source source;
        PacketCounter packets(source.get());
        source.SetChannel(name);
        // Once the source reads: blocks written before its run began are passed over.
        ASSERT_TRUE(WaitFor([&] { return GetStatus(source.get()).state == "waiting"; }))
            << GetStatus(source.get()).state;
        raw.u32(off::write_index, 2);
        ASSERT_TRUE(WaitFor([&] { return packets.count() >= 1; }));

        ObjectFd object(name);
        ASSERT_EQ(ftruncate(object.fd, shrunk), 0);
        if (shrunk > 0) {
            raw.u32(off::write_index, 3); // slot 1 ready: its block lies past the first page
        }
        const std::string invalid = "audio shared memory header invalid [" + name + "]";
        EXPECT_TRUE(WaitForLine(from, invalid));
        std::this_thread::sleep_for(kManyPolls);
        EXPECT_EQ(packets.count(), 1u);

        // The producer restores its object (all zero again) and writes its ring anew.
        ASSERT_EQ(ftruncate(object.fd, static_cast<off_t>(kShrinkable)), 0);
        SoundRing(raw, lock_name);
        EXPECT_TRUE(WaitFor([&] { return packets.count() >= 2; }));
        EXPECT_EQ(CountSince(from, invalid, LOG_WARNING), 1u) << "one line for the run";
    }
}

audio_shm_block_info Info(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t format) {
    return BlockInfo(rate, channels, bits, format);
}

// Blocks that libobs cannot take (its resampler overflowed on 48,000 frames declared at 1 Hz)
// or that would make the source hold a huge buffer are dropped before they are copied, with
// one line per kind, and the stream goes on after them.
TEST(HostileProducer, HugeAndSlowRateBlocksAreSkippedWithBoundedMemory) {
    constexpr uint32_t kHuge = 17u * 1024 * 1024; // 557,056 float frames of 8 channels
    TestChannel channel(kHuge);
    Source source;
    PacketCounter packets(source.get());
    const size_t from = LineCount();
    source.SetChannel(channel.name());
    ASSERT_TRUE(WaitForLine(from, "audio shared memory opened success["));
    const std::vector<uint8_t> huge(kHuge, 0x11);
    const long before = RssAnonKiB();

    struct Refused {
        uint32_t bytes;
        audio_shm_block_info info;
    };
    const Refused refused[] = {
        {kHuge, Info(768000, 8, 32, AUDIO_FORMAT_FLOAT)}, // under a second, over 16 MiB
        {384000, Info(48000, 2, 16, AUDIO_FORMAT_16BIT)}, // two seconds
        {192000, Info(1, 2, 16, AUDIO_FORMAT_16BIT)},     // 48,000 frames at 1 Hz
        {kHuge, Info(48000, 2, 16, AUDIO_FORMAT_16BIT)},  // both
    };
    for (const Refused &r : refused) {
        ASSERT_TRUE(channel.Write(huge.data(), r.bytes, r.info));
    }
    WriteBlocks(channel, 3, SoundInfo());
    ASSERT_TRUE(channel.WaitDrained());
    EXPECT_TRUE(WaitFor([&] { return packets.count() >= 3; }));
    const long after = RssAnonKiB();

    EXPECT_EQ(CountPrefixSince(from, "audio block dropped, larger than one second or 16 MiB"), 1u);
    EXPECT_EQ(CountPrefixSince(from, "audio block dropped, sample rate out of range"), 1u);
    EXPECT_EQ(CountPrefixSince(from, "audio block dropped"), 2u);
    EXPECT_EQ(packets.count(), 3u) << "the sound blocks, and only those";
    EXPECT_LT(after - before, 4 * 1024) << "KiB of anonymous memory grown: the source copied a "
                                           "refused block";
}

} // namespace
