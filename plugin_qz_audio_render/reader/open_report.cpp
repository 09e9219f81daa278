// SPDX-License-Identifier: GPL-2.0-or-later
#include "open_report.h"

#include "audio_shm.h"
#include "platform/sandbox.h"

#include <util/base.h>

namespace open_report {

namespace {

// The status of a channel that could not be opened.
source_status::Reason ReasonOfOpen(int why) {
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
        return source_status::Reason::kNotRegular;
    case AUDIO_SHM_OPEN_FOREIGN:
        return source_status::Reason::kForeign;
    case AUDIO_SHM_OPEN_BAD_HEADER:
        return source_status::Reason::kBadHeader;
    case AUDIO_SHM_OPEN_FAILED:
        return source_status::Reason::kOpenFailed;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        return source_status::Reason::kLockNotPrivate;
    default:
        return source_status::Reason::kNotFound;
    }
}

void LogOpenRefusal(const std::string &name, int why) {
    // What the producer must change, after the reason; not there (yet), or the system refused:
    // the failure line says it all.
    const char *remedy = nullptr;
    switch (why) {
    case AUDIO_SHM_OPEN_NOT_REGULAR:
    case AUDIO_SHM_OPEN_BAD_HEADER:
        remedy = "";
        break;
    case AUDIO_SHM_OPEN_FOREIGN:
        remedy = " (the producer must create it with mode 0600)";
        break;
    case AUDIO_SHM_OPEN_LOCK_NOT_PRIVATE:
        remedy = ", who could hold it (the producer must create it with mode 0600)";
        break;
    default:
        return;
    }
    blog(LOG_ERROR, "audio shared memory refused [%s]: %s%s", name.c_str(),
         audio_shm_open_error_text(why), remedy);
}

} // namespace

source_status::Judged ReportOpenFailure(const std::string &name, int why) {
    blog(LOG_ERROR, "open audio shared memory failed [%s]", name.c_str());
    LogOpenRefusal(name, why);
    if (name.empty()) {
        return {source_status::State::kNoName, source_status::Reason::kNone};
    }
    source_status::Reason reason = ReasonOfOpen(why);
    if (reason == source_status::Reason::kNotFound && sandbox::InFlatpak()) {
        // Likely not missing at all: a producer outside the sandbox wrote it into the host's
        // /dev/shm, which Flatpak hides unless OBS was given it.
        reason = source_status::Reason::kNotFoundInFlatpak;
        blog(LOG_WARNING,
             "audio shared memory not found inside a Flatpak sandbox [%s]: the sandbox has a "
             "/dev/shm of its own; to share the host's, run: %s",
             name.c_str(), sandbox::kFlatpakRemedy);
    }
    const bool refused = reason != source_status::Reason::kNotFound &&
                         reason != source_status::Reason::kNotFoundInFlatpak &&
                         reason != source_status::Reason::kOpenFailed;
    return {refused ? source_status::State::kRefused : source_status::State::kOpening, reason};
}

} // namespace open_report
