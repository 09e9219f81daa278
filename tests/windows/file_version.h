// SPDX-License-Identifier: GPL-2.0-or-later
// A program's or DLL's version resource as Windows reads it (version.dll): "1.2.3.0" from its
// fixed FILEVERSION, and its "ProductVersion" string.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct FileVersion {
    std::string numbers;         // FILEVERSION, "major.minor.patch.build"; empty without one
    std::string product_version; // the "ProductVersion" string
};

inline FileVersion file_version(const std::wstring &path) {
    FileVersion v;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<unsigned char> data(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        return v;
    }
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) &&
        fixed != nullptr) {
        v.numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                    std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                    std::to_string(LOWORD(fixed->dwFileVersionLS));
    }
    wchar_t *text = nullptr;
    if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                       reinterpret_cast<void **>(&text), &length) &&
        text != nullptr) {
        v.product_version.assign(text, text + (length > 0 ? length - 1 : 0));
    }
    return v;
}
