// SPDX-License-Identifier: GPL-2.0-or-later
// The recording as a 32-bit float WAV file, written here on both platforms (libsndfile has no
// Windows build on the build machine). The header is the one that readers take without a
// complaint: the IEEE float format tag with the format chunk's extension size (0) and a fact
// chunk. libsndfile's own float WAV lacks that size field, and its WAVE_FORMAT_EXTENSIBLE form
// sox 14.4 misreads the same way: both make sox warn "wave header missing extended part of fmt
// chunk".
#include "recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

void put32(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void put16(unsigned char *at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

} // namespace

bool write_wav(const std::string &path, const Recording &rec, std::string *error) {
    const uint64_t data_bytes = rec.interleaved.size() * sizeof(float);
    constexpr uint32_t header_bytes = 58;
    if (data_bytes > 0xFFFFFFFFull - (header_bytes - 8)) {
        *error = "too long for a WAV file";
        return false;
    }
    const uint32_t frames =
        static_cast<uint32_t>(rec.channels ? rec.interleaved.size() / rec.channels : 0);
    unsigned char header[header_bytes];
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, static_cast<uint32_t>(header_bytes - 8 + data_bytes));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 18);
    put16(header + 20, 3); // WAVE_FORMAT_IEEE_FLOAT
    put16(header + 22, static_cast<uint16_t>(rec.channels));
    put32(header + 24, rec.rate);
    put32(header + 28, rec.rate * rec.channels * 4);
    put16(header + 32, static_cast<uint16_t>(rec.channels * 4));
    put16(header + 34, 32);
    put16(header + 36, 0); // no extension follows
    std::memcpy(header + 38, "fact", 4);
    put32(header + 42, 4);
    put32(header + 46, frames);
    std::memcpy(header + 50, "data", 4);
    put32(header + 54, static_cast<uint32_t>(data_bytes));
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    // Samples in the file are little-endian, as they are in memory here.
    const bool ok = std::fwrite(header, sizeof(header), 1, file) == 1 &&
                    std::fwrite(rec.interleaved.data(), sizeof(float), rec.interleaved.size(),
                                file) == rec.interleaved.size();
    if (std::fclose(file) != 0 || !ok) {
        *error = "writing the file failed";
        return false;
    }
    return true;
}

} // namespace host
