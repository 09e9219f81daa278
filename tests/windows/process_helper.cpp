// SPDX-License-Identifier: GPL-2.0-or-later
// A producer in a process of its own, for the two-process tests under Windows:
//   channel_process_helper stream|die-holding|claim-reader MAP LOCK READY_EVENT
// It creates the channel MAP with the lock LOCK, then signals the named event READY_EVENT.
//   stream       writes blocks 0 to 300, each holding its number, waits until the reader has
//                taken all but the last (which would need a successor), closes and exits 0;
//   die-holding  has written blocks 1 and 2 and holds the lock until it is terminated;
//   claim-reader also reads the channel (holds its reader claim) until it is terminated.
#include "audio_shm_producer.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

constexpr uint32_t block_count = 300;

std::wstring widen(const char *ascii) {
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

int write_seq(audio_shm_producer *p, uint32_t seq) {
    audio_shm_block_info info{};
    info.timestamp_ms = seq;
    return audio_shm_producer_write(p, &seq, sizeof seq, &info);
}

int stream(audio_shm_producer *p) {
    for (uint32_t seq = 0; seq <= block_count;) {
        if (write_seq(p, seq) == AUDIO_SHM_PRODUCER_OK) {
            ++seq;
        } else {
            Sleep(0);
        }
    }
    while (audio_shm_producer_unread(p) > 1) {
        Sleep(1);
    }
    audio_shm_producer_close(p);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        return 2;
    }
    const std::string mode = argv[1];
    const std::wstring map = widen(argv[2]), lock = widen(argv[3]), ready = widen(argv[4]);
    audio_shm_producer *p = nullptr;
    const uint32_t size = audio_shm_producer_mapping_size(64, static_cast<uint32_t>(lock.size()));
    if (audio_shm_producer_create(map.c_str(), lock.c_str(), size, &p) != AUDIO_SHM_PRODUCER_OK) {
        return 3;
    }
    if (mode == "die-holding" &&
        (write_seq(p, 1) != 0 || write_seq(p, 2) != 0 || audio_shm_producer_lock(p) != 0)) {
        return 4;
    }
    if (mode == "claim-reader") {
        audio_shm_handle *reader = audio_shm_open(map.c_str());
        if (reader == nullptr || audio_shm_claim_reader(reader) != AUDIO_SHM_CLAIM_HELD) {
            return 7;
        }
    }
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    if (event == nullptr || !SetEvent(event)) {
        return 5;
    }
    CloseHandle(event);
    if (mode == "stream") {
        return stream(p);
    }
    Sleep(INFINITE); // terminated here, the lock held
    return 6;
}
