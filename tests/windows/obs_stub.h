// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in obs.dll for loading the Windows module under Wine, where no libobs for Windows
// exists: it provides the libobs functions the module imports (cmake/obs-imports.def) and
// records what the module does with them. The module's behaviour in the host is tested against
// the real libobs on Linux; this only shows that the DLL loads, registers and plays a Win32
// channel on Windows.
#pragma once

#include <obs-module.h>

#ifdef OBS_STUB_BUILD
#define OBS_STUB_API extern "C" __declspec(dllexport)
#else
#define OBS_STUB_API extern "C" __declspec(dllimport)
#endif

// Forgets every record below.
OBS_STUB_API void stub_reset(void);

// Settings objects for the module's callbacks (the stub's obs_data_t).
OBS_STUB_API obs_data_t *stub_data_create(void);
OBS_STUB_API void stub_data_destroy(obs_data_t *data);
OBS_STUB_API void stub_data_set_string(obs_data_t *data, const char *name, const char *value);
OBS_STUB_API void stub_data_set_int(obs_data_t *data, const char *name, long long value);
OBS_STUB_API void stub_data_set_bool(obs_data_t *data, const char *name, bool value);

// The record given to obs_register_source_s, its size and how many were registered.
OBS_STUB_API const struct obs_source_info *stub_registered(size_t *size, int *count);

// Index of the first log line at `level` whose text is `text`, or -1.
OBS_STUB_API int stub_log_find(int level, const char *text);
// The same for the first line that starts with `prefix`.
OBS_STUB_API int stub_log_find_prefix(int level, const char *prefix);

// True when a thread was named `name` through os_set_thread_name.
OBS_STUB_API bool stub_thread_named(const char *name);

// Packets given to obs_source_output_audio: their number, and packet `i` with the bytes of its
// first plane copied to `plane` (up to `cap`; the data pointers of `out` are cleared).
OBS_STUB_API int stub_packet_count(void);
OBS_STUB_API bool stub_packet(int i, struct obs_source_audio *out, void *plane, size_t cap,
                              size_t *plane_size);
// When packet `i` arrived, in ns of the performance counter; 0 when there is no such packet.
OBS_STUB_API uint64_t stub_packet_time_ns(int i);

// Packets of one source: how many obs_source_output_audio received for `source`.
OBS_STUB_API int stub_packet_count_of(const obs_source_t *source);

// The source's procedure `proc` (proc_handler_add) called with fresh call data; the string or
// integer it set under `field` (copied to `out`, up to `cap`). False when there is no such
// procedure or field.
OBS_STUB_API bool stub_call_string(const obs_source_t *source, const char *proc, const char *field,
                                   char *out, size_t cap);
OBS_STUB_API bool stub_call_int(const obs_source_t *source, const char *proc, const char *field,
                                long long *out);
// Whether `signal` was declared on the source's signal handler (signal_handler_add), and the
// "state" values of every `signal` emitted for it, joined by spaces.
OBS_STUB_API bool stub_signal_declared(const obs_source_t *source, const char *signal);
OBS_STUB_API bool stub_signal_states(const obs_source_t *source, const char *signal, char *out,
                                     size_t cap);
