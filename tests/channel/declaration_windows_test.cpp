// SPDX-License-Identifier: GPL-2.0-or-later
// The producer's declaration on Windows: the named event NAME + "_complete", made by the
// producer after its mapping and owned by the mapping's owner. A channel that carries it is read
// as soon as write_index is one ahead; a name taken before the producer, another kind of object
// under it, or a name with no room for the suffix leaves the channel to the documented rule.
#include "audio_shm_producer.h"
#include "channel_names.h"
#include "declaration_support.h"
#include "raw_channel.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using declaration::kBlock;
using declaration::write_block;

int read_once(audio_shm_handle *h) {
    return declaration::read_once(h).result;
}

std::wstring event_name(const ChannelNames &n) {
    return std::wstring(n.map.begin(), n.map.end()) + L"_complete";
}

// What somebody else put under the event's name before the producer came, if anything.
struct SquatCase {
    const char *what;
    int object; // 0 none, 1 an event, 2 a mutex
    bool declared;
};

const SquatCase kSquats[] = {
    {"nothing", 0, true},
    {"an event made before the producer", 1, false},
    {"a mutex under the name", 2, false},
};

class Squatted : public ::testing::TestWithParam<SquatCase> {};

TEST_P(Squatted, DeclaresOnlyWithItsOwnEvent) {
    const SquatCase &c = GetParam();
    ChannelNames n("declared");
    const std::wstring name = event_name(n);
    HANDLE squat = c.object == 1   ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                   : c.object == 2 ? CreateMutexW(nullptr, FALSE, name.c_str())
                                   : nullptr;
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_check_declared(h), c.declared ? 1 : 0) << c.what;
    ASSERT_EQ(write_block(p, 1), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(read_once(h), c.declared ? AUDIO_SHM_OK : AUDIO_SHM_EMPTY) << c.what;
    ASSERT_EQ(write_block(p, 2), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(read_once(h), AUDIO_SHM_OK) << c.what;
    audio_shm_producer_close(p);
    if (squat != nullptr) {
        CloseHandle(squat);
    }
    EXPECT_EQ(audio_shm_check_declared(h), 0) << "the declaration ends with its producer";
    audio_shm_close(h);
}

INSTANTIATE_TEST_SUITE_P(Declaration, Squatted, ::testing::ValuesIn(kSquats),
                         declaration::CaseName());

// An event under the name whose owner is another user (here the well-known "Everyone", as a
// process of another user would own its own): a documented producer's channel stays on the
// documented rule.
TEST(Declaration, AnEventOfAnotherOwnerDoesNotCount) {
    RawChannel ch(4096);
    ch.sound_slot(0, 1024, kBlock, 1);
    ch.u32(off::write_index, 1);
    std::wstring name(ch.name(), ch.name() + std::char_traits<wchar_t>::length(ch.name()));
    name += L"_complete";
    unsigned char sid_bytes[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof sid_bytes;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid_bytes, &sid_size));
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, sid_bytes, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HANDLE stranger = CreateEventW(&attributes, TRUE, FALSE, name.c_str());
    ASSERT_NE(stranger, nullptr) << "the system refused an event owned by another SID";
    audio_shm_handle *h = audio_shm_open(ch.name());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_check_declared(h), 0);
    EXPECT_EQ(read_once(h), AUDIO_SHM_EMPTY);
    audio_shm_close(h);
    CloseHandle(stranger);
}

// A mapping name that leaves no room for the suffix within a kernel object's name.
TEST(Declaration, ANameWithNoRoomForTheSuffixIsReadByTheDocumentedRule) {
    const std::string tag(MAX_PATH - 20, 'n');
    ChannelNames n(tag);
    ASSERT_GT(n.map.size() + 9, static_cast<size_t>(MAX_PATH));
    audio_shm_producer *p = create_producer(n, kBlock);
    ASSERT_NE(p, nullptr);
    audio_shm_handle *h = audio_shm_open(n.map.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(audio_shm_check_declared(h), 0);
    ASSERT_EQ(write_block(p, 1), AUDIO_SHM_PRODUCER_OK);
    EXPECT_EQ(read_once(h), AUDIO_SHM_EMPTY);
    audio_shm_close(h);
    audio_shm_producer_close(p);
}

} // namespace
