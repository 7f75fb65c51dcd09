// The host layer over Linux: descriptors, gathered file I/O, the terminal.
#include "common/host.h"

#include "common/limits.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace dos::host {
namespace {

constexpr int slot_count = _nfile;  // one slot per handle
constexpr int key_poll_ms = 100;    // how long one key test may wait

// A file created exclusively is provisional until a good close: unnamed
// (it has no name yet), or named where the file system has no unnamed
// files (the name is removed again on every other way out).
enum class provisional : unsigned char { none, unnamed, named };

struct slot_state {
    int fd = -1;
    kind what = kind::file;
    bool await_writer = false;  // a FIFO opened by name: first read waits
    bool writing = false;       // the gather buffer holds data to write
    unsigned char* gather = nullptr;
    unsigned length = 0;        // bytes in the gather buffer
    unsigned next = 0;          // reading: the next byte to hand out
    bool lost = false;          // data handed over did not all reach the file
    provisional pending = provisional::none;
    char* name = nullptr;       // a provisional file's name
    dev_t device = 0;           // and the file this run made
    ino_t inode = 0;
    int held = no_more;         // a byte looked ahead at, not yet handed out
};

slot_state slots[slot_count];

// The terminal as found, put back on every way out.
termios saved_terminal;
volatile sig_atomic_t terminal_changed = 0;

// Files opened by name gather; the standard slots go straight through.
bool gathers(const slot_state& s, int slot) {
    return slot >= first_file_handle && s.what == kind::file;
}

kind kind_of(const struct stat& st) {
    if (S_ISCHR(st.st_mode)) return kind::device;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kind::pipe;
    return kind::file;
}

failure failure_of(int error) {
    switch (error) {
    case ENOENT: return failure::not_found;
    case ENOTDIR: return failure::no_path;
    case EEXIST: return failure::exists;
    case EMFILE:
    case ENFILE: return failure::no_slot;
    default: return failure::denied;
    }
}

// Reads that stop for a signal are taken up again; pipes and terminals give
// what they have, as they would without this layer.
long raw_read(int fd, void* buffer, unsigned n) {
    for (;;) {
        ssize_t got = ::read(fd, buffer, n);
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Gives the bytes written; a shortfall is retried so that the error behind
// it (a full disk, the file-size limit) shows, and -1 only when nothing went.
long raw_write(int fd, const void* buffer, unsigned n) {
    const char* p = static_cast<const char*>(buffer);
    unsigned done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (put == 0) break;
        done += static_cast<unsigned>(put);
    }
    if (done == 0 && n != 0) return -1;
    return done;
}

// Writes out the first n gathered bytes and moves the rest to the front:
// 0, or -1 when any was lost (all that was gathered is dropped then).
int write_out(slot_state& s, unsigned n) {
    long put = raw_write(s.fd, s.gather, n);
    if (put != static_cast<long>(n)) {
        s.length = 0;
        s.lost = true;
        return -1;
    }
    s.length -= n;
    std::memmove(s.gather, s.gather + n, s.length);
    return 0;
}

// Writes out all of a slot's gathered data: 0, or -1 when any was lost.
int flush_slot(slot_state& s) {
    if (!s.writing || s.length == 0) return 0;
    return write_out(s, s.length);
}

// Leaves out a provisional file: an unnamed one goes with its descriptor,
// a named one is removed while its name still refers to it.  Safe in a
// signal handler.
void leave_out(slot_state& s) {
    struct stat st;
    if (s.pending == provisional::named && ::lstat(s.name, &st) == 0 &&
        st.st_dev == s.device && st.st_ino == s.inode)
        ::unlink(s.name);
    s.pending = provisional::none;
}

// Makes room by writing out the whole pages gathered; less than a page
// stays.  0, or -1 when any was lost.
int make_room(slot_state& s) {
    unsigned whole = s.length & ~(page_size - 1);
    return whole == 0 ? 0 : write_out(s, whole);
}

// Takes a slot's gather buffer at its first use: false when no memory can
// be had, and the slot then goes straight through.
bool take_gather(slot_state& s) {
    if (s.gather == nullptr)
        s.gather = static_cast<unsigned char*>(std::aligned_alloc(page_size, gather_size));
    return s.gather != nullptr;
}

// Does a read of the slot go through its gather buffer?
bool reads_gathered(slot_state& s, int slot) {
    return !s.writing && s.held == no_more && gathers(s, slot) && take_gather(s);
}

// Refills an emptied gather buffer: the count, 0 at the end, -1 on failure.
long refill(slot_state& s) {
    long got = raw_read(s.fd, s.gather, gather_size);
    s.next = 0;
    s.length = got > 0 ? static_cast<unsigned>(got) : 0;
    return got;
}

// A FIFO opened without a writer reads as ended until one comes; wait here.
void wait_for_writer(slot_state& s) {
    pollfd p{s.fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    s.await_writer = false;
}

open_result attach(int slot, int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return {failure_of(error), kind::file, false};
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return {failure::denied, kind::file, false};
    }
    // Opened without blocking; reads and writes block as usual from here.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    slot_state& s = slots[slot];
    s = slot_state{};
    s.fd = fd;
    s.what = kind_of(st);
    s.await_writer = S_ISFIFO(st.st_mode);
    return {failure::none, s.what, (st.st_mode & S_IWUSR) == 0};
}

// "/proc/self/fd/N", through which an unnamed file is given its name.
void fd_path(int fd, char (&path)[32]) {
    constexpr char prefix[] = "/proc/self/fd/";
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + fd % 10); while ((fd /= 10) != 0);
    char* p = path;
    for (const char* c = prefix; *c; ++c) *p++ = *c;
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
}

// An unnamed file in the folder of name, to be named later; -1 with errno
// when the folder refuses it, or no_unnamed when this file system or
// system cannot make or later name one (the file is then made named).
constexpr int no_unnamed = -2;

int open_unnamed(const char* name, unsigned permission) {
    if (!unnamed_files_allowed()) return no_unnamed;
    const char* slash = std::strrchr(name, '/');
    const char* last = slash ? slash + 1 : name;
    if (*last == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return no_unnamed;
    const std::size_t folder_length = slash == nullptr ? 0 : slash == name ? 1 : slash - name;
    char* folder = static_cast<char*>(std::malloc(folder_length + 2));
    if (folder == nullptr) return no_unnamed;
    if (folder_length == 0)
        std::strcpy(folder, ".");
    else {
        std::memcpy(folder, name, folder_length);
        folder[folder_length] = '\0';
    }
    int fd = ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, permission);
    int error = errno;
    std::free(folder);
    if (fd < 0) {
        // FAT and some network file systems have no unnamed files.
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) return no_unnamed;
        errno = error;
        return -1;
    }
    char path[32];
    fd_path(fd, path);
    struct stat st;
    if (::stat(path, &st) != 0) {  // no /proc: no way to name it
        ::close(fd);
        return no_unnamed;
    }
    return fd;
}

// Gives an unnamed file its name with a link, which never replaces a name
// that exists.
failure give_name(slot_state& s) {
    char path[32];
    fd_path(s.fd, path);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, s.name, AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST && ::linkat(s.fd, "", AT_FDCWD, s.name, AT_EMPTY_PATH) == 0)) {
        s.pending = provisional::named;
        return failure::none;
    }
    return errno == EEXIST ? failure::exists : failure::denied;
}

void restore_terminal() {
    if (terminal_changed) {
        ::tcsetattr(slots[0].fd, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

void enter_single_key_mode();
void watch_signals();

// The signals that end the program, and the stop from the terminal.
constexpr int watched_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP};

sigset_t watched_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : watched_signals) sigaddset(&set, sig);
    return set;
}

// A signal that ends or stops the program while a provisional file is
// named or the terminal is changed: leave the file out (unless it only
// stops), put the terminal back, then let the signal's own action happen.
void on_signal(int sig) {
    int saved_errno = errno;
    const bool was_single_key = terminal_changed;
    if (sig != SIGTSTP)
        for (slot_state& s : slots) leave_out(s);
    restore_terminal();
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::raise(sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    // Only a stop comes back here: carry on as before it.
    watch_signals();
    if (was_single_key) enter_single_key_mode();
    errno = saved_errno;
}

void watch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_mask = watched_set();
    for (int sig : watched_signals) ::sigaction(sig, &sa, nullptr);
}

void enter_single_key_mode() {
    termios t = saved_terminal;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    watch_signals();
    // TCSANOW keeps whatever is already typed.
    if (::tcsetattr(slots[0].fd, TCSANOW, &t) == 0) terminal_changed = 1;
}

}  // namespace

[[gnu::weak]] bool unnamed_files_allowed() { return true; }

void start(kind kinds[3], bool attached[3]) {
    // Over the file-size limit a write fails with EFBIG, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int fd = 0; fd < 3; ++fd) {
        struct stat st;
        attached[fd] = ::fstat(fd, &st) == 0;
        kinds[fd] = attached[fd] ? kind_of(st) : kind::device;
        slots[fd] = slot_state{};
        if (attached[fd]) {
            slots[fd].fd = fd;
            slots[fd].what = kinds[fd];
        }
    }
}

open_result open_read(int slot, const char* name) {
    int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {failure_of(errno), kind::file, false};
    return attach(slot, fd);
}

open_result open_write(int slot, const char* name) {
    int fd = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {failure_of(errno), kind::file, false};
    open_result r = attach(slot, fd);
    // A file without the owner's write permission is read-only, whoever runs.
    if (r.why == failure::none && r.what == kind::file && r.read_only) {
        close(slot);
        r.why = failure::denied;
    }
    return r;
}

open_result create(int slot, const char* name, bool exclusive, unsigned permission) {
    const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
    if (!exclusive) {
        int fd = ::open(name, flags, permission);
        if (fd < 0) return {failure_of(errno), kind::file, false};
        open_result r = attach(slot, fd);
        r.read_only = false;  // made writable by this run, whatever the mask takes
        return r;
    }

    // A name in any form exists; a folder, or a link to one, is no file.
    struct stat st;
    if (::lstat(name, &st) == 0) {
        bool folder = S_ISDIR(st.st_mode) || (::stat(name, &st) == 0 && S_ISDIR(st.st_mode));
        return {folder ? failure::denied : failure::exists, kind::file, false};
    }
    if (errno != ENOENT) return {failure_of(errno), kind::file, false};
    char* kept_name = ::strdup(name);
    if (kept_name == nullptr) return {failure::denied, kind::file, false};

    // A signal must not come between making a named file and knowing it.
    sigset_t watched = watched_set(), before;
    ::sigprocmask(SIG_BLOCK, &watched, &before);
    int fd = open_unnamed(name, permission);
    provisional pending = provisional::unnamed;
    if (fd == no_unnamed) {
        fd = ::open(name, flags | O_EXCL, permission);
        pending = provisional::named;
    }
    open_result r{failure_of(errno), kind::file, false};
    if (fd >= 0) r = attach(slot, fd);
    if (fd >= 0 && r.why == failure::none && ::fstat(fd, &st) == 0) {
        slot_state& s = slots[slot];
        s.pending = pending;
        s.name = kept_name;
        s.device = st.st_dev;
        s.inode = st.st_ino;
        if (pending == provisional::named) watch_signals();
    } else {
        if (fd >= 0 && pending == provisional::named) ::unlink(name);  // just made, so ours
        if (fd >= 0 && r.why == failure::none) {
            close(slot);
            r.why = failure::denied;
        }
        std::free(kept_name);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    r.read_only = false;
    return r;
}

int truncate(int slot) {
    return ::ftruncate(slots[slot].fd, 0) == 0 ? 0 : -1;
}

long read(int slot, void* buffer, unsigned n) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return -1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (s.held != no_more) {
        out[0] = static_cast<unsigned char>(s.held);
        s.held = no_more;
        // Asking a pipe or a device for more could wait for data not needed
        // yet; a file answers at once, so its chunk stays whole.
        if (s.what != kind::file || n == 1) return 1;
        long more = raw_read(s.fd, out + 1, n - 1);
        return more > 0 ? 1 + more : 1;
    }
    if (s.await_writer) wait_for_writer(s);
    if (!reads_gathered(s, slot)) return raw_read(s.fd, buffer, n);

    // A file: hand out gathered bytes, refilling with whole gathers, so a
    // read falls short only at the end of the file, as on MS-DOS.
    unsigned done = 0;
    while (done < n) {
        if (s.next == s.length) {
            long got = refill(s);
            if (got < 0) return done ? static_cast<long>(done) : -1;
            if (got == 0) break;
        }
        unsigned take = s.length - s.next;
        if (take > n - done) take = n - done;
        std::memcpy(out + done, s.gather + s.next, take);
        s.next += take;
        done += take;
    }
    return done;
}

long input_window(int slot, const unsigned char** window) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return -1;
    if (!reads_gathered(s, slot)) return no_window;
    if (s.next == s.length) {
        long got = refill(s);
        if (got <= 0) return got;
    }
    *window = s.gather + s.next;
    return s.length - s.next;
}

void taken(int slot, unsigned n) { slots[slot].next += n; }

int look_ahead(int slot) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return failed;
    if (s.held != no_more) return s.held;
    if (reads_gathered(s, slot)) {
        if (s.next == s.length) {
            long got = refill(s);
            if (got <= 0) return got == 0 ? no_more : failed;
        }
        return s.gather[s.next];
    }
    if (s.await_writer) wait_for_writer(s);
    unsigned char ahead;
    long got = raw_read(s.fd, &ahead, 1);
    if (got <= 0) return got == 0 ? no_more : failed;
    s.held = ahead;
    return ahead;
}

void take_ahead(int slot) {
    slot_state& s = slots[slot];
    if (s.held != no_more)
        s.held = no_more;
    else
        ++s.next;
}

long write(int slot, const void* buffer, unsigned n) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return -1;
    if (!gathers(s, slot) || !take_gather(s)) {
        long put = raw_write(s.fd, buffer, n);
        if (put != static_cast<long>(n)) s.lost = true;
        return put;
    }
    s.writing = true;
    const auto* in = static_cast<const unsigned char*>(buffer);
    for (unsigned done = 0; done < n;) {
        if (s.length == gather_size && make_room(s) < 0) return -1;
        unsigned take = gather_size - s.length;
        if (take > n - done) take = n - done;
        std::memcpy(s.gather + s.length, in + done, take);
        s.length += take;
        done += take;
    }
    return static_cast<long>(n);
}

unsigned char* gather_window(int slot, unsigned n, bool* lost) {
    slot_state& s = slots[slot];
    *lost = false;
    if (s.fd < 0 || !gathers(s, slot) || n > gather_size - page_size || !take_gather(s))
        return nullptr;
    s.writing = true;
    if (s.length + n > gather_size) *lost = make_room(s) < 0;
    return s.gather + s.length;
}

void gathered(int slot, unsigned n) { slots[slot].length += n; }

long seek(int slot, long offset, whence from) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return -1;
    if (s.writing && flush_slot(s) < 0) return -1;
    // Read from the system but not yet handed out: gathered, or held (a
    // slot that holds a byte has nothing gathered).
    long ahead = static_cast<long>(s.length - s.next) + (s.held != no_more);
    s.held = no_more;
    if (from == whence::current && !s.writing && s.gather != nullptr &&
        offset >= -static_cast<long>(s.next) && offset <= static_cast<long>(s.length - s.next)) {
        s.next = static_cast<unsigned>(static_cast<long>(s.next) + offset);
        off_t at = ::lseek(s.fd, 0, SEEK_CUR);
        return at < 0 ? -1 : static_cast<long>(at) - static_cast<long>(s.length - s.next);
    }
    s.next = s.length = 0;
    int how = from == whence::set ? SEEK_SET : from == whence::end ? SEEK_END : SEEK_CUR;
    if (from == whence::current) offset -= ahead;
    off_t at = ::lseek(s.fd, offset, how);
    return at < 0 ? -1 : static_cast<long>(at);
}

failure close(int slot) {
    slot_state& s = slots[slot];
    if (s.fd < 0) return failure::denied;
    failure why = flush_slot(s) < 0 || s.lost ? failure::lost : failure::none;
    if (why == failure::none && s.pending == provisional::unnamed) why = give_name(s);
    if (::close(s.fd) != 0 && errno != EINTR && why == failure::none)
        why = s.pending == provisional::none ? failure::denied : failure::lost;
    if (why != failure::none) leave_out(s);
    std::free(s.gather);
    std::free(s.name);
    s = slot_state{};
    return why;
}

bool line_editing(int slot) {
    termios t;
    const slot_state& s = slots[slot];
    return s.fd >= 0 && ::tcgetattr(s.fd, &t) == 0 && (t.c_lflag & ICANON) != 0;
}

bool input_ready(int slot) {
    const slot_state& s = slots[slot];
    // A held byte is a key; a closed slot can never give one.
    if (s.fd < 0 || s.held != no_more) return true;
    if (slot == 0 && !terminal_changed && ::isatty(s.fd) &&
        ::tcgetattr(s.fd, &saved_terminal) == 0)
        enter_single_key_mode();
    pollfd p{s.fd, POLLIN, 0};
    return ::poll(&p, 1, key_poll_ms) > 0;
}

void exit(int status) {
    for (slot_state& s : slots) {
        if (s.fd < 0) continue;
        if (s.pending != provisional::none)
            leave_out(s);
        else
            flush_slot(s);
    }
    restore_terminal();
    ::_exit(status & 0xff);
}

}  // namespace dos::host
