// Helpers for the end-to-end tests: the built programs run as processes with
// a chosen standard input, their output taken byte for byte, a folder of
// their own per test, and the texts the programs must print.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/host/host.h"
#include "tests/common/files.h"

namespace e2e {

// The ways a new file gets its name, strongest first.
using way = dos::host::publishing;

using bytes = std::string;

// --- the programs and what they must print --------------------------------

struct program {
    const char* name;
    const char* path;
    const char* names_missing;  // printed when the names are not arguments
    bool waits_for_key;
    bytes (*convert)(const bytes& source);  // what the destination must hold
    bool named_at_once;  // built as on a file system without unnamed files
    // How the build publishes a new file where the file system allows it.
    way publishing_way = way::unnamed;
};

// Does the system link an open file through its descriptor (then the
// temporary ways name the file itself, whatever is under the temporary)?
inline constexpr bool links_descriptors = EOL_E2E_LINKS_DESCRIPTORS;
// Are the programs built against POSIX alone, as for macOS and the BSDs?
// Then they reach none of Linux's own system calls.
inline constexpr bool strict_posix = EOL_E2E_STRICT_POSIX;

void PrintTo(const program* p, std::ostream* os);
// The name of a test of one program: the program's.
std::string program_name(const ::testing::TestParamInfo<const program*>& info);

extern const program eolwiden;
extern const program eolnarrow;
extern const program* const both[2];
// The same programs built as for a file system that cannot make unnamed
// files: the destination has its name from the start of the copy.
extern const program eolwiden_named_at_once;
extern const program eolnarrow_named_at_once;
extern const program* const all_builds[4];
// Built to start at a temporary name, linked or renamed to the destination's.
extern const program eolwiden_temporary_link;
extern const program eolnarrow_temporary_link;
extern const program eolwiden_temporary_rename;
extern const program eolnarrow_temporary_rename;
// Every build, one per publishing path and program.
extern const program* const all_paths[8];

// --- which builds each behaviour is tested on ------------------------------

// A set of ways of publishing.
using ways = unsigned;
constexpr ways one(way w) { return 1u << static_cast<unsigned>(w); }

// The one table of which ways of publishing each behaviour of the tests
// applies to.  Each group of tests is made for the builds whose way is in
// its set, and for no other, so that nothing is skipped for its way.  A
// build's way is where it starts and, in a build against POSIX alone,
// where it lands: there the programs link their temporary, and those
// built to rename name at once.
namespace applies {
inline constexpr ways every_way = one(way::unnamed) | one(way::temporary_link) |
                                  one(way::temporary_rename) | one(way::named_at_once);
// Made without a name, linked through the system's /proc.
inline constexpr ways unnamed = one(way::unnamed);
// Made under a temporary name: another's file may come under it.
inline constexpr ways a_temporary = one(way::temporary_link) | one(way::temporary_rename);
// The temporary linked to the name, the temporary then removed.
inline constexpr ways a_linked_temporary = one(way::temporary_link);
// Named by a call at the end (a link or a rename): none of these leaves a
// partial file under the name, even after SIGKILL.
inline constexpr ways named_at_the_end = every_way & ~one(way::named_at_once);
// Named through the temporary's own name: a rename, or a link where the
// system links no descriptor.  A file swapped onto the temporary just
// before gets the name.
inline constexpr ways named_through_the_temporary =
    one(way::temporary_rename) | (links_descriptors ? 0u : one(way::temporary_link));
// Named by linking the open file through its descriptor.
inline constexpr ways named_through_the_descriptor =
    links_descriptors ? one(way::unnamed) | one(way::temporary_link) : 0u;
// Under the name from the start, without permissions until complete.
inline constexpr ways named_at_once = one(way::named_at_once);
}  // namespace applies

// The builds, of all_paths, whose way is in the set; with known
// temporaries, only the test builds, which try temporary names of fixed
// seeds (".NAME.aaaaaa" first).
std::vector<const program*> builds(ways in, bool known_temporaries = false);
// Do the temporaries of the build have names known in advance?
bool known_temporaries(const program& p);

// What each program's destination must hold, from the shared model: CR
// becomes LF on its way into a text-mode write; a text-mode read's LF
// becomes CR.
bytes widened(const bytes& source);
bytes narrowed(const bytes& source);

// The sign-off, with "press any key to exit" for the program that waits.
bytes signoff(const program& p);
// The asking for names: the program's message, then the first `prompts`
// of the two prompts, each with the line of one blank after it.
bytes dialogue(const program& p, int prompts);

bytes already_exists(const std::string& name);
bytes cannot_open(const std::string& name);
bytes cannot_create(const std::string& name);
bytes cannot_write(const std::string& name);
bytes cannot_read(const std::string& name);
// Said at the end for a file left behind: "the incomplete copy NAME" under
// the destination's name, "the temporary file NAME" under a temporary.
bytes not_removed(const std::string& what, const std::string& name);
// The temporaries of a name in a folder: ".NAME.XXXXXX", sorted.
std::vector<std::string> temporaries_of(const std::string& dir, const std::string& name);
inline constexpr char too_long[] =
    "a file name may have at most 79 characters\r\nterminating program";
inline constexpr char nul_in_name[] =
    "a file name may not contain a NUL byte\r\nterminating program";
inline constexpr char ctrl_z_in_name[] =
    "a file name may not contain a Ctrl-Z\r\nterminating program";
inline constexpr char input_ended[] =
    "the input ended before both names were given\r\nterminating program";

// Every 10 as 13 10, as a terminal's output processing (ONLCR) shows it.
bytes as_on_terminal(const bytes& output);

// --- processes ------------------------------------------------------------

// What a child gets as standard input.  Every run has one.
struct input {
    enum class kind { null, pipe, file, fd, closed, terminal, job };
    kind what = kind::null;
    bytes data;        // pipe: written into a pipe, which is then closed
    std::string path;  // file
    int fd = -1;       // fd: duplicated to 0; terminal, job: the slave, also stdout
    int master = -1;   // terminal, job: where the test reads the output

    static input null() { return {}; }
    static input piped(bytes d) { return {kind::pipe, std::move(d), {}, -1, -1}; }
    static input from_file(std::string p) { return {kind::file, {}, std::move(p), -1, -1}; }
    static input from_fd(int f) { return {kind::fd, {}, {}, f, -1}; }
    static input none() { return {kind::closed, {}, {}, -1, -1}; }
    // The slave of a pseudo-terminal, made the child's controlling terminal,
    // standard input and standard output; the output is read at the master.
    static input terminal(int slave, int master) {
        return {kind::terminal, {}, {}, slave, master};
    }
    // The same terminal, the program started in it as a shell starts a job:
    // the child leads the session and waits, the program has a process
    // group of its own in the terminal's foreground (tcgetpgrp at the
    // master tells it), and the child ends as the program ended.  Only
    // so can a stop signal stop the program: the system discards one sent
    // to an orphaned group, and a session leader's own group is orphaned.
    static input job(int slave, int master) { return {kind::job, {}, {}, slave, master}; }
};

constexpr std::chrono::milliseconds child_timeout{10000};

struct command {
    std::string path;
    std::vector<std::string> args;
    input in;
    std::string cwd;              // empty: that of the test process
    std::function<void()> setup;  // runs in the child just before exec
    std::chrono::milliseconds limit = child_timeout;  // then it is killed
    // A tool of this machine, found on the PATH and run without the
    // emulator of a cross build.
    bool on_this_machine = false;
};

struct result {
    bytes out;
    bytes err;
    int status = -1;  // exit status, -1 when killed by a signal
    int signal = 0;   // the signal that ended it
    bool timed_out = false;
};

// A running child.  Every wait is bounded: past the timeout it is killed
// and the test fails, so a program that waits wrongly cannot hang a run.
class child {
public:
    explicit child(const command& s);
    ~child();
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    // Takes output until it holds text; false when the child ended or the
    // time ran out first.
    bool wait_for_output(const bytes& text, std::chrono::milliseconds limit = child_timeout);
    // Takes output for the time given; true when the child is still running.
    bool still_running_after(std::chrono::milliseconds span);
    // Waits until the child ends (or kills it at the deadline), takes all
    // output and gives the outcome.
    result finish();
    pid_t pid() const { return pid_; }
    // What the child has written to standard output so far, as last taken.
    const bytes& output() const { return out_bytes_; }

private:
    void pump(std::chrono::milliseconds limit);
    bool reap(bool block);
    void drain();

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int in_ = -1;
    bool terminal_ = false;
    bytes pending_;
    std::size_t written_ = 0;
    bytes out_bytes_, err_bytes_;
    int wait_status_ = 0;
    bool ended_ = false;
    bool timed_out_ = false;
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point deadline_;
};

// Runs a child to its end.
result run(const command& s);

// The unprivileged user a test runs a program as, when the test runs as
// root: a setup for command::setup that becomes it (the child ends with
// status 125 when it cannot).
inline constexpr uid_t unprivileged_user = 65534;
void become_unprivileged();

// Do the programs run under an emulator (a cross build)?  Then a tracer
// would see the emulator's system calls, not the program's.
bool under_emulation();

// The usual checks of a run: the exact output, the exit status, nothing on
// standard error (where the sanitizers report), no timeout.
void expect_run(const result& r, const bytes& out, int status);

// A pseudo-terminal pair: the test holds both ends.
struct pty {
    int master = -1;
    int slave = -1;
    std::string slave_name;
    pty();
    ~pty();
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    termios settings() const;
    void type(const bytes& keys) const;
    // Takes the echo of keys typed in line mode, which comes as the
    // terminal queues them: false when it does not come in time.
    bool echoed(const bytes& keys) const;
    // Whether eolwiden is in its key wait: the terminal no longer echoes.
    // Waits for it (bounded).
    bool in_key_wait() const;
};

// The state letter of a process ('T': stopped), from /proc; '?' when it
// is gone.
char process_state(pid_t pid);

// Waits (bounded) until pred() holds; gives its last value.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// --- files ----------------------------------------------------------------

using files::exists;
using files::read_file;
using files::same_bytes;
using files::show;
using files::write_file;

// Everything in a folder tree: kind, mode, size, times and content of each
// entry, to see that a run changed nothing (or only what it should).
std::map<std::string, std::string> snapshot(const std::string& dir);

// Starts the guard of a folder (see folder_test), out of the caller's
// session and process tree: gives the end of its pipe, which the caller
// holds until it writes "done" through it, or ends; -1 when it cannot.
int guard_folder(const std::string& dir);

// A test with a folder of its own (removed afterwards), the working folder
// of the programs it runs.  A test that is killed (at its timeout) before
// its TearDown still leaves nothing: a guard process outlives it, then
// unmounts whatever is mounted under the folder and removes it, with
// anything beside it that begins with its name.
class folder_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A copy of the program that the unprivileged user may run, beside the
    // test's folder: the build's own folder may be closed to that user (a
    // clone in root's home, mode 0700).  Empty when that user cannot reach
    // it even there; *why then says what stands in the way.
    std::string reachable_copy(const program& p, std::string* why);
    // The folder the test's own folder is made in.
    virtual std::string parent() const;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    // Runs p in the folder with the arguments and standard input given.
    result run_in(const program& p, std::vector<std::string> args, input in = input::null(),
                  std::function<void()> setup = {});
    command command_for(const program& p, std::vector<std::string> args, input in,
                  std::function<void()> setup = {});

private:
    std::string dir_;
    int guard_ = -1;  // the guard's pipe: "done" said through it, or its end
};

}  // namespace e2e
