// SPDX-License-Identifier: GPL-2.0-or-later
#include "tool_process.h"

#include <fstream>
#include <sstream>

namespace wintool {
namespace {

std::wstring widen(const std::string &s) {
    return std::wstring(s.begin(), s.end()); // the tests' names and paths are ASCII
}

// Keeps this program's path up to and including its last separator, then appends `file`: from
// C:\t\a.exe, "b.exe" becomes C:\t\b.exe. With no separator, npos + 1 wraps to 0 and the bare file
// name is left.
std::wstring beside_this_test(const std::string &file) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + widen(file);
}

// One argument quoted for CommandLineToArgvW's rules (no argument here holds a quote).
std::wstring quoted(const std::string &arg) {
    // An empty argument needs the quotes too, otherwise it would vanish from the command line.
    return arg.find_first_of(" \t") == std::string::npos && !arg.empty()
               ? widen(arg)
               : L"\"" + widen(arg) + L"\"";
}

HANDLE inheritable_file(const std::wstring &path, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Sharing for reading lets slurp open the output files while the child still holds them for
    // writing.
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string slurp(const std::wstring &path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(std::string(path.begin(), path.end()), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

ToolProcess::ToolProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &stdin_path) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = temp + widen(unique_name("ar_wintool_tool"));
    out_path_ = base + L".out";
    err_path_ = base + L".err";
    const HANDLE out = inheritable_file(out_path_, true);
    const HANDLE err = inheritable_file(err_path_, true);
    HANDLE in = nullptr;
    if (!stdin_path.empty()) {
        in = inheritable_file(widen(stdin_path), false);
    } else {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        CreatePipe(&in, &stdin_write_, &sa, 0);
        // CreatePipe made both ends inheritable. A child holding a copy of the write end would
        // never see the end of its own input once wait() closes ours.
        SetHandleInformation(stdin_write_, HANDLE_FLAG_INHERIT, 0);
    }
    std::wstring cmd = quoted(program);
    for (const auto &a : args) {
        cmd += L" " + quoted(a);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into its command line, hence the mutable buffer. Inheritance is
    // TRUE so that the three standard handles reach the child.
    if (!CreateProcessW(beside_this_test(program).c_str(), &cmd[0], nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &process_)) {
        // A zeroed process handle is what started() tests, so a failed start shows there and
        // wait() returns the default Outcome.
        process_ = PROCESS_INFORMATION{};
    }
    // The child has its own inherited copies. A failed CreateFileW gives INVALID_HANDLE_VALUE and
    // a failed CreatePipe leaves null, so both are skipped.
    for (HANDLE h : {in, out, err}) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
}

ToolProcess::~ToolProcess() {
    if (started()) {
        // Has no effect on a child that has already ended. The wait lets a running one finish
        // dying before its output files are deleted.
        TerminateProcess(process_.hProcess, 9);
        WaitForSingleObject(process_.hProcess, 30000);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    if (stdin_write_ != nullptr) {
        CloseHandle(stdin_write_);
    }
    DeleteFileW(out_path_.c_str());
    DeleteFileW(err_path_.c_str());
}

bool ToolProcess::send_line() {
    // False when standard input came from a file, or after wait() has closed the pipe.
    DWORD written = 0;
    return stdin_write_ != nullptr && WriteFile(stdin_write_, "\n", 1, &written, nullptr) &&
           written == 1;
}

std::string ToolProcess::output() const {
    return slurp(out_path_) + slurp(err_path_);
}

bool ToolProcess::wait_for_output(const std::string &text, double timeout_s) const {
    const ULONGLONG give_up = GetTickCount64() + static_cast<ULONGLONG>(timeout_s * 1000);
    while (started() && GetTickCount64() < give_up) {
        if (output().find(text) != std::string::npos) {
            return true;
        }
        // Doubles as the 5 ms pause between polls. Once the child has ended its output is read
        // again, since it may have written the text after the check above.
        if (WaitForSingleObject(process_.hProcess, 5) == WAIT_OBJECT_0) {
            return output().find(text) != std::string::npos;
        }
    }
    return false;
}

Outcome ToolProcess::wait(double timeout_s) {
    Outcome o;
    if (!started()) {
        return o;
    }
    if (stdin_write_ != nullptr) {
        CloseHandle(stdin_write_); // the end of its input
        // Keeps the destructor from closing the handle twice and makes a later send_line return
        // false.
        stdin_write_ = nullptr;
    }
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout_s * 1000)) ==
        WAIT_OBJECT_0) {
        GetExitCodeProcess(process_.hProcess, &o.exit_code);
    } else {
        // The code 9 is not reported: exit_code keeps its 0xDEAD. What the child wrote until then
        // is still collected below.
        TerminateProcess(process_.hProcess, 9);
        WaitForSingleObject(process_.hProcess, 30000);
    }
    o.out = slurp(out_path_);
    o.err = slurp(err_path_);
    return o;
}

Outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::string &stdin_path) {
    ToolProcess p(program, args, stdin_path);
    return p.wait();
}

} // namespace wintool
