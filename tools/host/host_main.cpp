// SPDX-License-Identifier: GPL-2.0-or-later
// audio-render-host: a headless libobs host for the demo and the tests. It loads the module,
// creates one "audio_render" source reading a channel, records the audio the host receives from
// it into a WAV file and prints a summary.
//
// On Windows it runs the real Windows libobs (under Wine, its OpenGL pipeline on an X display)
// from a folder laid out like the host's installation. There is no FFT library for the summary
// there: it writes the packet list beside the WAV (--packets), and the Linux build prints the
// summary from the two (--summarize).
#ifdef _WIN32
#include <windows.h> // before libobs's headers: their SSE emulation clashes with it otherwise
#endif

#include "exit_codes.h"
#ifndef _WIN32
#include "host_summary.h"
#endif
#include "mono_clock.h"
#include "obs_audio_capture.h"
#include "obs_log_tap.h"
#include "obs_session.h"
#include "obs_source_handle.h"
#include "recorder.h"
#include "settings_keys.h"
#include "status_report.h"
#include "stop_signal.h"

#include <CLI/CLI.hpp>
#include <obs.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr const char *tool = "audio-render-host";

// Waits until the shared-memory object of the channel exists: the source opens its channel
// only when it is created, so it must not be created before the producer. Non-blocking: a FIFO
// under the name must not hold the tool (the source refuses it then).
bool channel_exists(const std::string &name) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), size);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
    if (mapping == nullptr) {
        return false;
    }
    CloseHandle(mapping);
    return true;
#else
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
#endif
}

bool wait_for_channel(const std::string &name, double seconds) {
    const uint64_t give_up = tools::mono_now_ns() + static_cast<uint64_t>(seconds * 1e9);
    while (tools::stop_signal() == 0) {
        if (channel_exists(name)) {
            return true;
        }
        if (tools::mono_now_ns() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

#ifdef _WIN32
// This libobs mixes nothing without video (its audio order comes from the video mixes).
constexpr obs_session::Pipeline kPipeline = obs_session::Pipeline::with_video;
#else
constexpr obs_session::Pipeline kPipeline = obs_session::Pipeline::audio_only;
#endif

struct Options {
    std::string module = AUDIO_RENDER_DEFAULT_MODULE;
    std::string data = AUDIO_RENDER_DEFAULT_DATA;
    std::string plugins;
    std::string name;
    std::string out = "received.wav";
    std::string packets; // the packet list's file
    bool summarize = false;
    uint32_t rate = 48000;
    double wait_s = 10;
    double first_packet_s = 5;
    double idle_s = 1;
    double duration_s = 0;
    bool verbose = false;
    bool status = false;
};

} // namespace

int main(int argc, char **argv) {
    Options o;
    CLI::App app{"Headless libobs host: plays one audio_render source and records what it gets."};
    app.name(tool);
    app.add_option("-n,--name", o.name, "Channel to read (the source's shared_memory_name)")
        ->required();
    app.add_option("-o,--out", o.out, "WAV file to write (default received.wav)");
    app.add_option("--module", o.module, "Module file to load (default: the build's)");
    app.add_option("--data", o.data, "The module's data folder (default: the source tree's)");
    app.add_option("--plugins", o.plugins,
                   "Load the modules of this plug-in folder instead, as the host searches "
                   "~/.config/obs-studio/plugins; the system's other plug-ins are never loaded");
    app.add_option("--rate", o.rate, "The host's sample rate (default 48000)")
        ->check(CLI::IsMember({44100u, 48000u}));
    app.add_option("--wait", o.wait_s, "Seconds to wait for the channel to appear (default 10)")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--first-packet", o.first_packet_s,
                   "Seconds to wait for the first packet (default 5)")
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--idle", o.idle_s, "Stop when no packet came for this long (default 1 s)")
        ->check(CLI::Range(0.05, 3600.0));
    app.add_option("--duration", o.duration_s, "Stop after this long at most (default: no limit)")
        ->check(CLI::Range(0.0, 1e6));
    app.add_flag("-v,--verbose", o.verbose, "Show libobs's debug log too");
    app.add_option("--packets", o.packets,
                   "Also write each packet's time stamp and frame count to this file");
#ifndef _WIN32
    app.add_flag("--summarize", o.summarize,
                 "Start no libobs: print the summary of the WAV of --out and the list of "
                 "--packets that a host wrote (the Windows host's recording)");
#endif
    app.add_flag("--status", o.status,
                 "Show the source's status as it changes (stderr) and its get_status answer at "
                 "the end (stdout, a line starting \"status: \")");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? tools::exit_ok : tools::exit_usage;
    }
#ifndef _WIN32
    if (o.summarize) {
        host::Recording rec;
        std::string error;
        if (o.packets.empty() || !host::read_wav(o.out, &rec, &error) ||
            !host::read_packet_list(o.packets, &rec, &error) || rec.stamps_ns.empty()) {
            std::fprintf(stderr, "%s: cannot summarize '%s' with '%s': %s\n", tool, o.out.c_str(),
                         o.packets.c_str(),
                         o.packets.empty() ? "--packets missing" : error.c_str());
            return tools::exit_failure;
        }
        host::print_summary(stdout, rec, o.out);
        return tools::exit_ok;
    }
#endif
    tools::install_stop_signals();

    host::Recorder recorder(o.rate, 2);
    std::string error;
    {
        obs_session::LogTap log(o.verbose ? LOG_DEBUG : LOG_INFO,
                                [](int, const char *text) { std::fprintf(stderr, "%s\n", text); });
        obs_session::Session obs;
        const bool loaded =
            obs.start(o.rate, kPipeline, &error) &&
            (o.plugins.empty()
                 ? obs.load_module(o.module, o.data, "audio_render", &error) != nullptr
                 : obs.load_plugin_folder(o.plugins, "audio_render", &error));
        if (!loaded) {
            std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
            return tools::exit_failure;
        }
        // On stderr, so that stdout holds the summary alone.
        std::fprintf(stderr, "%s: ready, waiting for channel '%s'\n", tool, o.name.c_str());
        if (!wait_for_channel(o.name, o.wait_s)) {
            std::fprintf(stderr, "%s: no channel '%s' appeared\n", tool, o.name.c_str());
            return tools::exit_failure;
        }
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, settings_keys::kSharedMemoryName, o.name.c_str());
        obs_session::SourceHandle source("audio_render", "received", settings);
        if (source.get() == nullptr) {
            std::fprintf(stderr, "%s: obs_source_create failed\n", tool);
            return tools::exit_failure;
        }
        std::unique_ptr<host::StatusWatch> watch;
        if (o.status) {
            watch = std::make_unique<host::StatusWatch>(source.get(), stderr, tool);
        }
        obs_session::AudioCapture capture(
            source.get(), [&recorder](const audio_data &packet) { recorder.add(packet); });
        source.set_output(0);
        std::fprintf(stderr, "%s: reading channel '%s'\n", tool, o.name.c_str());
        const uint64_t created = tools::mono_now_ns();
        while (tools::stop_signal() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The packet time first: a packet that comes after `now` was read must not look
            // like one from the future.
            const uint64_t last = recorder.last_packet_ns();
            const uint64_t now = tools::mono_now_ns();
            if (o.duration_s > 0 && now - created > o.duration_s * 1e9) {
                break;
            }
            if (last == 0 ? now - created > o.first_packet_s * 1e9 : now - last > o.idle_s * 1e9) {
                break;
            }
        }
        if (o.status) {
            std::printf("status: %s\n", host::status_line(source.get()).c_str());
            std::fflush(stdout);
        }
        // Leaving: the capture comes off, the source is released and gone (its reader stopped,
        // its channel closed), then libobs shuts down.
    }

    const host::Recording rec = recorder.take();
    if (rec.stamps_ns.empty()) {
        std::fprintf(stderr, "%s: no audio received from channel '%s'\n", tool, o.name.c_str());
        return tools::exit_failure;
    }
    if (!host::write_wav(o.out, rec, &error)) {
        std::fprintf(stderr, "%s: cannot write '%s': %s\n", tool, o.out.c_str(), error.c_str());
        return tools::exit_failure;
    }
    if (!o.packets.empty() && !host::write_packet_list(o.packets, rec, &error)) {
        std::fprintf(stderr, "%s: cannot write '%s': %s\n", tool, o.packets.c_str(), error.c_str());
        return tools::exit_failure;
    }
#ifdef _WIN32
    std::printf("%s: %zu packets -> %s\n", tool, rec.stamps_ns.size(), o.out.c_str());
#else
    host::print_summary(stdout, rec, o.out);
#endif
    return tools::stop_signal() != 0 ? tools::exit_signal_base + tools::stop_signal()
                                     : tools::exit_ok;
}
