// SPDX-License-Identifier: GPL-2.0-or-later
#include "channel_list.h"

#include "audio_shm.h"
#include "record_fields.h"

#include <vector>

namespace inspect {

namespace {

// As many as the vendor lists.
constexpr uint32_t max_channels = 256;

} // namespace

// Fetches the live channels into a fixed-size array and prints each as one JSON line, keeping
// errors and the overflow note on the other stream so that `out` holds nothing but JSON.
bool print_channel_list(std::FILE *out, std::FILE *err) {
    std::vector<audio_shm_channel_info> found(max_channels);
    uint32_t count = 0;
    const int result = audio_shm_list(found.data(), max_channels, &count);
    if (result != AUDIO_SHM_OK) {
        std::fprintf(err, "audio-shm-inspect: the channels cannot be listed (%d)\n", result);
        return false;
    }
    // count can exceed the array, so both limits are needed: with 300 found, 256 are printed and
    // 44 reported.
    for (uint32_t i = 0; i < count && i < max_channels; ++i) {
        std::fprintf(out, "%s\n",
                     record_fields::ToJson(record_fields::FromChannel(found[i])).c_str());
    }
    if (count > max_channels) {
        std::fprintf(err, "audio-shm-inspect: %u more channels not listed\n", count - max_channels);
    }
    return true;
}

} // namespace inspect
