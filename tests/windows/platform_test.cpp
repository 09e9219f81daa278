// SPDX-License-Identifier: GPL-2.0-or-later
// The Win32 platform layer opens the producer's objects the way the channel's platform table
// asks: the mapping with FILE_MAP_ALL_ACCESS and a read-write view of all of it, the mutex with
// MUTEX_ALL_ACCESS, neither handle inheritable; and only objects of the right kind.
#include "platform/shm_platform.h"
#include "raw_channel.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

namespace {

ACCESS_MASK granted_access(HANDLE h) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG n = 0;
    if (NtQueryObject(h, ObjectBasicInformation, &info, sizeof info, &n) != 0) {
        return 0;
    }
    return info.GrantedAccess;
}

bool inheritable(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// The lock name that RawChannel wrote into the header.
shm_string lock_name_of(const RawChannel &ch) {
    return shm_string(reinterpret_cast<const audio_shm_char *>(ch.bytes() + off::lock_name));
}

TEST(Win32Platform, MappingOpensWithAllAccessAndAReadWriteView) {
    RawChannel ch(3 * 4096);
    shm_platform::Mapping m;
    ASSERT_TRUE(shm_platform::open_mapping(ch.name(), &m));
    EXPECT_EQ(granted_access(m.handle.native()), static_cast<ACCESS_MASK>(FILE_MAP_ALL_ACCESS));
    EXPECT_FALSE(inheritable(m.handle.native()));
    EXPECT_EQ(m.size, ch.size());

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(m.view, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    // The same memory as the producer's view, both ways.
    ch.u32(off::state, 0x1234);
    EXPECT_EQ(static_cast<audio_shm_header *>(m.view)->state, 0x1234u);
    static_cast<audio_shm_header *>(m.view)->read_index = 3;
    EXPECT_EQ(ch.u32(off::read_index), 3u);
    shm_platform::close_mapping(&m);
}

TEST(Win32Platform, LockOpensWithAllAccess) {
    RawChannel ch(4096);
    shm_platform::Handle lock = shm_platform::open_lock(lock_name_of(ch).c_str());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(granted_access(lock.native()), static_cast<ACCESS_MASK>(MUTEX_ALL_ACCESS));
    EXPECT_FALSE(inheritable(lock.native()));
    EXPECT_EQ(shm_platform::take_lock(lock), shm_platform::LockResult::acquired);
    shm_platform::release_lock(lock);
    shm_platform::close_lock(lock);
}

TEST(Win32Platform, NamesOfObjectsOfAnotherKindDoNotOpen) {
    RawChannel ch(4096);
    const shm_string lock = lock_name_of(ch);
    shm_platform::Mapping m;
    EXPECT_FALSE(shm_platform::open_mapping(lock.c_str(), &m)) << "a mutex is not a mapping";
    EXPECT_EQ(m.view, nullptr);
    EXPECT_EQ(shm_platform::open_lock(ch.name()), nullptr) << "a mapping is not a mutex";

    // A channel whose lock_name names the mapping itself, or an event, fails to open.
    ch.set_lock_name(shm_string(ch.name()));
    EXPECT_EQ(audio_shm_open(ch.name()), nullptr);
    const shm_string event_name = to_shm(unique_name("ar_test_event"));
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(event, nullptr);
    ch.set_lock_name(event_name);
    EXPECT_EQ(audio_shm_open(ch.name()), nullptr);
    CloseHandle(event);
}

} // namespace
