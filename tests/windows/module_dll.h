// SPDX-License-Identifier: GPL-2.0-or-later
// The Windows module DLL loaded under Wine beside the stand-in obs.dll (obs_stub.h), the way
// libobs loads it, once for a test program.
#pragma once

// Before libobs's headers: their SSE emulation (simde) clashes with the intrinsics windows.h
// pulls in when it comes second.
#include <windows.h>

#include "obs_stub.h"

#include <gtest/gtest.h>

inline HMODULE module_dll = nullptr;

template <typename Fn> Fn module_fn(const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module_dll, name)));
}

// Loads the DLL the way libobs does: set the pointer, the locale, then load.
class ModuleDll : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        stub_reset();
        module_dll = LoadLibraryW(L"" AUDIO_RENDER_MODULE_NAME ".dll");
        ASSERT_NE(module_dll, nullptr) << "error " << GetLastError();
        module_fn<void (*)(obs_module_t *)>("obs_module_set_pointer")(nullptr);
        module_fn<void (*)(const char *)>("obs_module_set_locale")("en-US");
        loaded = module_fn<bool (*)()>("obs_module_load")();
    }
    static void TearDownTestSuite() {
        if (module_dll != nullptr) {
            module_fn<void (*)()>("obs_module_unload")();
            module_fn<void (*)()>("obs_module_free_locale")();
            FreeLibrary(module_dll);
        }
    }
    static inline bool loaded = false;

    static const obs_source_info &source_type() {
        size_t size = 0;
        int count = 0;
        return *stub_registered(&size, &count);
    }
};
