// SPDX-License-Identifier: MIT
#include "producer_record.h"

#include "platform/process_identity.h"
#include "platform/producer_marks.h"

#include <atomic>

namespace {

std::atomic<audio_shm_stop_fn> stop_check{nullptr};
std::atomic<void *> stop_context{nullptr};

// Ignores its argument, since the context comes from stop_context; with no check set it returns 0
// and the wait goes on.
int should_stop(void *) {
    const audio_shm_stop_fn stop = stop_check.load();
    return stop != nullptr ? stop(stop_context.load()) : 0;
}

} // namespace

extern "C" void audio_shm_producer_set_stop_check(audio_shm_stop_fn stop, void *context) {
    // The context goes in before the function, because should_stop loads them the other way round:
    // a waiter that sees the new function also finds its context.
    stop_context.store(context);
    stop_check.store(stop);
}

namespace producer_record {

audio_shm_header *header_of(const audio_shm_producer *p) {
    return static_cast<audio_shm_header *>(p->mapping.view);
}

void release(audio_shm_producer *p) {
    shm_platform::close_wake_object(p->mapping_name.c_str(), &p->wake, false);
    // Needs the mapping, so it comes before close_mapping.
    shm_platform::withdraw_declaration(p->mapping, &p->declaration);
    shm_platform::close_mapping(&p->mapping);
    shm_platform::close_lock(p->lock);
    p->lock = nullptr;
    shm_platform::close_lock(p->lock_mark);
    p->lock_mark = nullptr;
}

bool stop_asked() {
    return should_stop(nullptr) != 0;
}

bool take_lock(shm_platform::Handle lock) {
    return shm_platform::take_lock_within(lock, AUDIO_SHM_PRODUCER_LOCK_WAIT_MS, should_stop,
                                          nullptr) != shm_platform::LockResult::failed;
}

bool names_lead_to_own_objects(const audio_shm_producer *p) {
    shm_platform::ObjectId own, named;
    // A platform that gives no identity skips the comparison, so the name counts as still leading
    // here; a name that is gone or leads to another object gives false.
    if (shm_platform::mapping_identity(p->mapping, &own) &&
        !(shm_platform::named_identity(p->mapping_name.c_str(), &named) && named == own)) {
        return false;
    }
    if (shm_platform::lock_identity(p->lock, &own) &&
        !(shm_platform::named_identity(p->lock_name.c_str(), &named) && named == own)) {
        return false;
    }
    return true;
}

audio_shm_header fresh_header(const audio_shm_producer *p) {
    audio_shm_header h{};
    for (uint32_t slot = 0; slot < AUDIO_SHM_SLOTS; ++slot) {
        // With data_start 4096 and area_size 1000, slot 4 starts at 8096; both fields must be set
        // before this call.
        h.data_offset[slot] = p->data_start + slot * p->area_size;
    }
    // free_to_take later unpacks this to judge whether the creator has ended.
    h.reserved = process_identity::pack(process_identity::current());
    return h;
}

} // namespace producer_record
