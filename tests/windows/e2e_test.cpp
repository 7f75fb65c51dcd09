// The Windows programs run as processes by a Windows driver: standard
// input, output and error are pipes of the driver's own, the command line
// is given as the system gives it (one text), and a source can be a named
// pipe the driver feeds as slowly as it likes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/model/line_ends.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bytes = std::string;

constexpr unsigned gather = 64 * 4096;  // the programs' gather of a file

// --- text ---------------------------------------------------------------------

std::wstring wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

// A path the build gives as a POSIX one (wine's Z: drive) in Windows form.
std::wstring windows_path(const std::string& path) {
    std::wstring w = wide(path);
    if (!w.empty() && w[0] == L'/') w = L"Z:" + w;
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

std::string show(const bytes& data) {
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

::testing::AssertionResult same_bytes(const bytes& expected, const bytes& got) {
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
};

bytes widened(const bytes& s) { return model::widened(model::replaced(s, dos::cr, dos::lf)); }
bytes narrowed(const bytes& s) { return model::replaced(model::narrowed(s), dos::lf, dos::cr); }

const program eolwiden{"eolwiden", EOLWIDEN_PATH,
                       "you didn't name the binary file to open on the command line", true,
                       widened};
const program eolnarrow{"eolnarrow", EOLNARROW_PATH,
                        "you didn't name the text file to open on the command line", false,
                        narrowed};
const program* const both[] = {&eolwiden, &eolnarrow};

bytes signoff(const program& p) {
    bytes blank_lines;
    for (int i = 0; i < 12; ++i) blank_lines += " \r\n";
    return blank_lines + "         Thank you for using my file transfering system\r\n" +
           "                a product of KALVERON SOFTWARE\r\n" + blank_lines +
           (p.waits_for_key ? "press any key to exit" : "");
}

bytes dialogue(const program& p) {
    return bytes(p.names_missing) + "\r\n" +
           "please enter the complete name of the file you wish to copy:   \r\n" +
           "please enter the complete name of the file you wish to create:   \r\n";
}

bytes already_exists(const std::string& name) {
    return name + " already exists\r\nterminating program";
}
bytes cannot_open(const std::string& name) { return "cannot open " + name + " for operation"; }
bytes cannot_create(const std::string& name) {
    return "cannot create " + name + " for operation";
}

// --- processes -------------------------------------------------------------------------

struct result {
    bytes out, err;
    DWORD status = 0;
    bool timed_out = false;
};

HANDLE inheritable(HANDLE h) {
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
        std::wstring line = L"\"" + exe + L"\" " + tail;
        EXPECT_TRUE(::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                     nullptr, cwd.wstring().c_str(), &si, &pi))
            << "CreateProcessW " << ::GetLastError();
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
std::wstring quoted(const std::string& arg) {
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

std::wstring tail_of(const std::vector<std::string>& args) {
    std::wstring t;
    for (const std::string& a : args) t += (t.empty() ? L"" : L" ") + quoted(a);
    return t;
}

void expect_run(const result& r, const bytes& out, DWORD status) {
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

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// --- conversions -------------------------------------------------------------------------

struct conversion_case {
    const char* name;
    bytes source;
};

bytes all_bytes() {
    bytes b;
    for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b + b;
}

const conversion_case conversions[] = {
    {"empty", ""},
    {"mixed_line_ends", "one\rtwo\r\nthree\nfour\r\rend"},
    {"ends_in_cr", "a\rb\r"},
    {"ctrl_z_in_the_source", "before\r\n\x1a after\r\n"},
    {"every_byte_value", all_bytes()},
    // The CR LF parts at the end of the first gathered read of the source.
    {"cr_lf_split_across_reads", bytes(gather - 1, 'x') + "\r\n" + bytes(100, 'y')},
    {"cr_at_the_end_of_a_read", bytes(gather - 1, 'x') + "\rz"},
    {"all_cr_over_several_reads", bytes(3 * gather + 5, '\r')},
};

class conversion : public folder_test,
                   public ::testing::WithParamInterface<std::tuple<const program*, conversion_case>> {};

TEST_P(conversion, is_byte_exact) {
    const program& p = *std::get<0>(GetParam());
    const conversion_case& c = std::get<1>(GetParam());
    write_file("in", c.source);
    expect_run(run(p, L"in out"), signoff(p), 0);
    EXPECT_TRUE(same_bytes(p.convert(c.source), read_file("out")));
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(, conversion,
                         ::testing::Combine(::testing::ValuesIn(both), ::testing::ValuesIn(conversions)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param)->name) + "_" +
                                    std::get<1>(p.param).name;
                         });

// --- refusals and the dialogue --------------------------------------------------------------

class each_program : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    const program& prog() const { return *GetParam(); }
};

// Refusals: the message, status 1, and the folder as it was.
TEST_P(each_program, refuses_with_the_message_and_changes_nothing) {
    enum class outcome { exists, no_source, no_destination };
    const struct refusal_case {
        const char* name;
        std::string source, destination;
        outcome what;
    } cases[] = {
        {"existing_destination", "in", "out", outcome::exists},
        {"same_name_for_both", "in", "in", outcome::exists},
        {"destination_null_device", "in", "NUL", outcome::exists},
        {"existing_destination_missing_source", "missing", "out", outcome::exists},
        {"destination_folder", "in", "folder", outcome::no_destination},
        {"destination_in_missing_folder", "in", "missing\\out", outcome::no_destination},
        {"missing_source", "missing", "new", outcome::no_source},
        {"source_folder", "folder", "new", outcome::no_source},
    };
    write_file("in", "a\rb");
    write_file("out", "kept");
    fs::create_directory(at("folder"));
    const auto before = names();
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes message = c.what == outcome::exists      ? already_exists(c.destination)
                              : c.what == outcome::no_source ? cannot_open(c.source)
                                                             : cannot_create(c.destination);
        expect_run(run(prog(), tail_of({c.source, c.destination})), message, 1);
        EXPECT_EQ(read_file("out"), "kept");
        EXPECT_EQ(names(), before);
    }
}

TEST_P(each_program, asks_for_the_names_over_pipes) {
    for (const bytes typed : {"in\r\nout\r\n", "in\nout\n"}) {
        SCOPED_TRACE(show(typed));
        write_file("in", "one\rtwo\r\n");
        expect_run(run(prog(), L"", typed), dialogue(prog()) + signoff(prog()), 0);
        EXPECT_TRUE(same_bytes(prog().convert("one\rtwo\r\n"), read_file("out")));
        fs::remove(at("out"));
    }
}

// UTF-8 inside, wide at the system: the names on the command line and
// those typed are the files' own.
TEST_P(each_program, takes_names_outside_the_ansi_code_page) {
    const std::string source = "\xc3\xbc\x62\x65r \xe2\x82\xac \xce\xb1\xce\xb2\xce\xb3.txt";
    const std::string destination = "\xe7\x9b\xae\xe7\x9a\x84 \xf0\x9f\x98\x80";  // with a pair
    write_file(source, "x\ry");
    expect_run(run(prog(), tail_of({source, destination})), signoff(prog()), 0);
    EXPECT_EQ(read_file(destination), prog().convert("x\ry"));
    fs::remove(at(destination));
    expect_run(run(prog(), L"", source + "\r\n" + destination + "\r\n"),
               dialogue(prog()) + signoff(prog()), 0);
    EXPECT_EQ(read_file(destination), prog().convert("x\ry"));
    expect_run(run(prog(), tail_of({source, destination})), already_exists(destination), 1);
}

// Killed while it waits for its source, the program leaves nothing: the
// file it makes is marked for deletion until it is complete.
TEST_P(each_program, killed_during_a_slow_read_leaves_nothing) {
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed(bytes(100000, 'x') + "\r\n");
    ASSERT_TRUE(eventually([&] { return has_temporary_of("out"); })) << "no file being made";
    c.kill();
    EXPECT_TRUE(eventually([&] { return names().empty(); })) << ::testing::PrintToString(names());
}

// Another takes the name while the copy runs: the run is refused at its
// end, the other's file keeps its bytes and no temporary stays.
TEST_P(each_program, a_name_taken_during_the_copy_is_refused) {
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed("first\r\n");
    ASSERT_TRUE(eventually([&] { return has_temporary_of("out"); })) << "no file being made";
    write_file("out", "another's\r\n");
    source.feed("second\r\n");
    source.close();
    result r = c.finish();
    expect_run(r, already_exists("out"), 1);
    EXPECT_EQ(read_file("out"), "another's\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"out"}));
}

INSTANTIATE_TEST_SUITE_P(, each_program, ::testing::ValuesIn(both),
                         [](const auto& p) { return std::string(p.param->name); });

// eolwiden's key wait on a pipe that stays open: it ends on a byte, which
// it leaves for whoever reads next.
TEST_F(folder_test, eolwiden_waits_for_a_key_on_an_open_pipe) {
    write_file("in", "a\rb");
    child c(eolwiden, L"in out", dir());
    EXPECT_TRUE(c.still_running_after(1500ms)) << "it must wait for a key";
    c.type("k");
    result r = c.finish();
    expect_run(r, signoff(eolwiden), 0);
}

// --- the command line --------------------------------------------------------------------

// The programs' split of the command line, seen in what they print: a
// missing source is named in the refusal, and so is an existing
// destination.  A name with a quote in it can be no file on Windows, so
// only the first is used for those.
struct quoting_case {
    const char* name;
    const wchar_t* tail;
    std::string source;       // the first argument, as the refusal names it
    std::string destination;  // the second, when the source is to exist; "" else
};

const quoting_case quotings[] = {
    {"blanks_in_quotes", L"\"in put\" \"out put\"", "in put", "out put"},
    {"quotes_inside_a_word", L"i\"n p\"ut o\"ut\"", "in put", "out"},
    {"tabs_split", L"in\tout", "in", "out"},
    {"runs_of_blanks", L"  in   out  ", "in", "out"},
    {"backslashes_not_before_a_quote", L"a\\\\b\\c out", "a\\\\b\\c", ""},
    {"odd_run_before_a_quote", L"a\\\"b out", "a\"b", ""},
    {"three_before_a_quote", L"a\\\\\\\"b out", "a\\\"b", ""},
    {"even_run_before_a_quote", L"\"a\\\\\" out", "a\\", ""},
    {"even_run_opens_quoting", L"a\\\\\"b c\" out", "a\\b c", ""},
    {"empty_source", L"\"\" out", "", ""},
};

class quoting : public folder_test, public ::testing::WithParamInterface<quoting_case> {};

TEST_P(quoting, splits_the_command_line) {
    const quoting_case& c = GetParam();
    if (c.destination.empty()) {
        expect_run(run(eolnarrow, c.tail), cannot_open(c.source), 1);
        return;
    }
    write_file(c.source, "a");
    write_file(c.destination, "b");
    expect_run(run(eolnarrow, c.tail), already_exists(c.destination), 1);
}

INSTANTIATE_TEST_SUITE_P(, quoting, ::testing::ValuesIn(quotings),
                         [](const auto& p) { return std::string(p.param.name); });

// An empty pair of quotes is a word: with it there are three arguments, and
// the names are asked for.
TEST_F(folder_test, an_empty_argument_counts) {
    write_file("in", "a");
    expect_run(run(eolnarrow, L"in out \"\"", "in\r\nout\r\n"), dialogue(eolnarrow) + signoff(eolnarrow), 0);
}

}  // namespace
