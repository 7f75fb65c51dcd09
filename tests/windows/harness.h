// The Windows programs run as processes by a Windows driver: standard
// input, output and error are pipes of the driver's own, the command line
// is given as the system gives it (one text), and a source can be a named
// pipe the driver feeds as slowly as it likes.  What the tests share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/model/line_ends.h"

namespace eol_windows_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bytes = std::string;

inline constexpr unsigned gather = 64 * 4096;  // the programs' gather of a file

// --- text ---------------------------------------------------------------------

inline std::wstring wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// A path the build gives as a POSIX one (wine's Z: drive) in Windows form.
inline std::wstring windows_path(const std::string& path) {
    std::wstring w = wide(path);
    if (!w.empty() && w[0] == L'/') w = L"Z:" + w;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

inline std::string show(const bytes& data) {
    std::string s;
    for (unsigned char c : data) {
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c >= 32 && c < 127) s += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

inline ::testing::AssertionResult same_bytes(const bytes& expected, const bytes& got) {
    if (expected == got) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    const std::size_t from = at < 16 ? 0 : at - 16;
    return ::testing::AssertionFailure()
           << "sizes " << expected.size() << " and " << got.size() << ", first difference at "
           << at << ": expected \"" << show(expected.substr(from, 48)) << "\", got \""
           << show(got.substr(from, 48)) << "\"";
}

// --- the programs and what they print --------------------------------------------

struct program {
    const char* name;
    const char* path;
    const char* names_missing;
    bool waits_for_key;
    bytes (*convert)(const bytes&);
    const char* seam = nullptr;  // what the test build's calls refuse (calls_seam.cpp)
};

inline bytes widened(const bytes& s) { return model::eolwiden_copy(s); }
inline bytes narrowed(const bytes& s) { return model::eolnarrow_copy(s); }

inline const program eolwiden{"eolwiden", EOLWIDEN_PATH,
                       "you didn't name the binary file to open on the command line", true,
                       widened};
inline const program eolnarrow{"eolnarrow", EOLNARROW_PATH,
                        "you didn't name the text file to open on the command line", false,
                        narrowed};
inline const program* const both[] = {&eolwiden, &eolnarrow};

// The test build of the program whose calls refuse what seam asks.
inline program seamed(const program& p, const char* seam) {
    program s = p;
    s.path = &p == &eolwiden ? EOLWIDEN_SEAM_PATH : EOLNARROW_SEAM_PATH;
    s.seam = seam;
    return s;
}

inline bytes signoff(const program& p) {
    bytes blank_lines;
    for (int i = 0; i < 12; ++i) blank_lines += " \r\n";
    return blank_lines + "         Thank you for using my file transfering system\r\n" +
           "                a product of KALVERON SOFTWARE\r\n" + blank_lines +
           (p.waits_for_key ? "press any key to exit" : "");
}

inline bytes dialogue(const program& p) {
    return bytes(p.names_missing) + "\r\n" +
           "please enter the complete name of the file you wish to copy:   \r\n" +
           "please enter the complete name of the file you wish to create:   \r\n";
}

inline bytes already_exists(const std::string& name) {
    return name + " already exists\r\nterminating program";
}
inline bytes cannot_open(const std::string& name) { return "cannot open " + name + " for operation"; }
inline bytes cannot_create(const std::string& name) {
    return "cannot create " + name + " for operation";
}

// --- processes -------------------------------------------------------------------------

struct result {
    bytes out, err;
    DWORD status = 0;
    bool timed_out = false;
};

inline HANDLE inheritable(HANDLE h) {
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
}

// A running program.  Its output is taken by threads as it comes; every
// wait is bounded, and a program still running at the end is killed.
struct child {
    PROCESS_INFORMATION pi{};
    HANDLE in = nullptr;  // the driver's end of standard input
    HANDLE out = nullptr, err = nullptr;
    bytes out_bytes, err_bytes;
    std::thread out_thread, err_thread;

    // tail: the command line after the program's name, exactly as given.
    child(const program& p, const std::wstring& tail, const fs::path& cwd) {
        HANDLE in_read, out_write, err_write;
        ::CreatePipe(&in_read, &in, nullptr, 0);
        ::CreatePipe(&out, &out_write, nullptr, 0);
        ::CreatePipe(&err, &err_write, nullptr, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inheritable(in_read);
        si.hStdOutput = inheritable(out_write);
        si.hStdError = inheritable(err_write);
        const std::wstring exe = windows_path(p.path);
        ::SetEnvironmentVariableA("EOL_SEAM", p.seam);
        std::wstring line = L"\"" + exe + L"\" " + tail;
        // Wine under load now and then fails a start with an internal
        // error that the next attempt does not meet.
        BOOL started = FALSE;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, cwd.wstring().c_str(), &si, &pi);
            if (!started && ::GetLastError() != ERROR_INTERNAL_ERROR) break;
            if (!started) ::Sleep(100);
        }
        EXPECT_TRUE(started) << "CreateProcessW " << ::GetLastError();
        ::CloseHandle(in_read);
        ::CloseHandle(out_write);
        ::CloseHandle(err_write);
        out_thread = std::thread([this] { drain(out, out_bytes); });
        err_thread = std::thread([this] { drain(err, err_bytes); });
    }
    ~child() {
        if (pi.hProcess != nullptr) {
            ::TerminateProcess(pi.hProcess, 99);
            ::WaitForSingleObject(pi.hProcess, 5000);
        }
        close_input();
        if (out_thread.joinable()) out_thread.join();
        if (err_thread.joinable()) err_thread.join();
        for (HANDLE h : {out, err, pi.hProcess, pi.hThread})
            if (h != nullptr) ::CloseHandle(h);
    }
    static void drain(HANDLE h, bytes& into) {
        char chunk[4096];
        DWORD got;
        while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got != 0) into.append(chunk, got);
    }
    void type(const bytes& data) {
        DWORD put;
        ::WriteFile(in, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    }
    void close_input() {
        if (in != nullptr) ::CloseHandle(in);
        in = nullptr;
    }
    bool still_running_after(std::chrono::milliseconds span) {
        return ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(span.count())) == WAIT_TIMEOUT;
    }
    void kill() {
        ::TerminateProcess(pi.hProcess, 9);
        ::WaitForSingleObject(pi.hProcess, 10000);
    }
    // Ends standard input first: a program that waits for a key gets the
    // end of its input instead of a timeout.
    result finish() {
        close_input();
        result r;
        r.timed_out = ::WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0;
        if (r.timed_out) kill();
        ::GetExitCodeProcess(pi.hProcess, &r.status);
        out_thread.join();
        err_thread.join();
        r.out = out_bytes;
        r.err = err_bytes;
        return r;
    }
};

// Quotes an argument so that the programs' split gives it back as it is.
inline std::wstring quoted(const std::string& arg) {
    std::wstring w = wide(arg), q = L"\"";
    unsigned run = 0;
    for (wchar_t c : w) {
        if (c == L'\\') {
            ++run;
            continue;
        }
        q.append(c == L'"' ? 2 * run + 1 : run, L'\\');
        run = 0;
        q += c;
    }
    q.append(2 * run, L'\\');
    return q + L"\"";
}

inline std::wstring tail_of(const std::vector<std::string>& args) {
    std::wstring t;
    for (const std::string& a : args) t += (t.empty() ? L"" : L" ") + quoted(a);
    return t;
}

inline void expect_run(const result& r, const bytes& out, DWORD status) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(same_bytes(out, r.out));
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.err, "");
}

// --- files ---------------------------------------------------------------------------

class folder_test : public ::testing::Test {
protected:
    void SetUp() override {
        static unsigned count = 0;
        dir_ = fs::temp_directory_path() /
               (L"eol-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++count));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    fs::path at(const std::string& name) const { return dir_ / wide(name); }
    void write_file(const std::string& name, const bytes& data) const {
        HANDLE h = ::CreateFileW(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        DWORD put;
        ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
        ::CloseHandle(h);
    }
    bytes read_file(const std::string& name) const {
        HANDLE h = ::CreateFileW(at(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "no file " << name;
            return {};
        }
        bytes data;
        char chunk[65536];
        DWORD got;
        while (::ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got != 0) data.append(chunk, got);
        ::CloseHandle(h);
        return data;
    }
    // The names in the folder, hidden ones included, in UTF-8.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::u8string u = e.path().filename().u8string();
            all.emplace_back(u.begin(), u.end());
        }
        std::sort(all.begin(), all.end());
        return all;
    }
    bool has_temporary_of(const std::string& name) const {
        for (const std::string& n : names())
            if (n.rfind("." + name + ".", 0) == 0) return true;
        return false;
    }
    result run(const program& p, const std::wstring& tail, const bytes& typed = "") {
        child c(p, tail, dir_);
        c.type(typed);
        c.close_input();
        return c.finish();
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// A named pipe as a source, fed by the driver as it chooses.
struct pipe_source {
    std::wstring name;
    HANDLE h = INVALID_HANDLE_VALUE;
    pipe_source() {
        static unsigned count = 0;
        name = L"\\\\.\\pipe\\eol-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(++count);
        h = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               1 << 16, 1 << 16, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
    }
    ~pipe_source() { close(); }
    std::string utf8_name() const { return std::string(name.begin(), name.end()); }
    bool connect() { return ::ConnectNamedPipe(h, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }
    void feed(const bytes& data) {
        DWORD put;
        ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    }
    void close() {
        if (h != INVALID_HANDLE_VALUE) {
            ::FlushFileBuffers(h);
            ::CloseHandle(h);
        }
        h = INVALID_HANDLE_VALUE;
    }
};

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace eol_windows_test
