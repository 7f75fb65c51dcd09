// The handle layer over the host layer, with the text-mode translations.
#include "common/handle.h"

#include "common/host/host.h"
#include "common/translate.h"

namespace dos {

unsigned char _osfile[_nfile];
int _fmode = o_text;
int _doserrno;

namespace {

// A text write widens this much at a time, to at most a page: the most
// room the host gives at once.
constexpr unsigned text_piece = host::page_size / 2;

// Is the handle open?  When not, _doserrno says so.
bool check_open(int handle) {
    if (handle >= 0 && handle < _nfile && (_osfile[handle] & os_open) != 0) return true;
    _doserrno = e_invalid_handle;
    return false;
}

bool writable(int handle) {
    if (!check_open(handle)) return false;
    if ((_osfile[handle] & os_rdonly) == 0) return true;
    _doserrno = e_access_denied;
    return false;
}

unsigned char flags_for(const host::open_result& r) {
    unsigned char f = os_open;
    if (r.what == host::kind::device) f |= os_device;
    if (r.read_only) f |= os_rdonly;
    return f;
}

int error_code(host::failure why) {
    switch (why) {
    case host::failure::not_found: return e_file_not_found;
    case host::failure::no_path: return e_path_not_found;
    case host::failure::exists: return e_file_exists;
    case host::failure::no_slot: return e_too_many_open;
    default: return e_access_denied;
    }
}

// A text read: each 13 10 of the input as 10, the data ended by a 26.  A
// 13 that ends the chunk is decided by the byte after it, read ahead and
// left for the next read; on a console it ends a typed line.  A chunk that
// keeps nothing is the end of the data only after a 26 or at the end of
// the input: a lone 13 whose 10 comes next keeps nothing, and the 10 is
// read on.  Each byte kept that is r.from is delivered as r.to.
int read_text(int handle, unsigned char* buffer, unsigned n, replacement r) {
    for (;;) {
        if (_osfile[handle] & os_ctrlz) return 0;
        const unsigned char* at;
        long held = host::window(handle, 1, n, &at);
        if (held <= 0) return static_cast<int>(held);
        unsigned take = static_cast<unsigned>(held) < n ? static_cast<unsigned>(held) : n;
        unsigned narrow = take;  // the bytes translated by narrow_replace
        unsigned char last = 0;  // what a last 13 decided apart becomes
        if (at[take - 1] == cr && take == static_cast<unsigned>(held)) {
            if (_osfile[handle] & os_device) {
                last = lf;  // a typed line ends here
            } else if (take == host::window_most(handle)) {
                --take;  // no room to look past it: the next read decides it
            } else if ((held = host::window(handle, take + 1, n, &at)) < 0) {
                return -1;
            } else if (static_cast<unsigned>(held) == take) {
                last = cr;  // the data end in 13
            }
            narrow = take - (last != 0);
        }
        // The bytes held past those translated decide a 13 that ends them.
        const unsigned char* end = at + narrow;
        const unsigned char* known = at + held;
        unsigned char* kept;
        const unsigned char* stop = narrow_replace(at, end, known, buffer, &kept, r);
        host::take(handle, take);
        if (stop != end) {
            _osfile[handle] |= os_ctrlz;  // a 26: the data end here
        } else if (last != 0) {
            *kept++ = replaced(last, r);
            // The line's own 10 is still to come in line-editing mode.
            if (last == lf && host::line_editing(handle) && host::window(handle, 1, 1, &at) > 0)
                host::take(handle, 1);
        }
        if (kept != buffer) return static_cast<int>(kept - buffer);
    }
}

}  // namespace

void open_standard_handles(int* argc, char*** argv) {
    host::kind kinds[3];
    bool attached[3];
    host::start(argc, argv, kinds, attached);
    for (int h = 0; h < _nfile; ++h) _osfile[h] = 0;
    for (int h = 0; h < 3; ++h)
        if (attached[h])
            _osfile[h] = static_cast<unsigned char>(
                flags_for({host::failure::none, kinds[h], false}) | os_text);
}

int sopen(const char* name, int flags, int permission) {
    int handle = first_file_handle;
    while (handle < _nfile && _osfile[handle] != 0) ++handle;
    if (handle == _nfile) {
        _doserrno = e_too_many_open;
        return -1;
    }

    const auto mode = static_cast<unsigned>(permission);
    host::open_result r;
    if ((flags & o_wronly) == 0) {
        r = host::open_read(handle, name);
    } else if ((flags & (o_creat | o_excl)) == (o_creat | o_excl)) {
        r = host::create_new(handle, name, mode);
    } else {
        // An existing file is opened as it is; only a missing one is created.
        r = host::open_write(handle, name);
        if (r.why == host::failure::not_found && (flags & o_creat))
            r = host::create(handle, name, mode);
        else if (r.why == host::failure::none && (flags & o_trunc) &&
                 r.what == host::kind::file && host::truncate(handle) != 0) {
            host::close(handle);
            r.why = host::failure::denied;
        }
    }
    if (r.why != host::failure::none) {
        _doserrno = error_code(r.why);
        return -1;
    }

    unsigned char f = flags_for(r);
    bool text = (flags & o_binary) == 0 && ((flags & o_text) != 0 || _fmode == o_text);
    if (text) f |= os_text;
    _osfile[handle] = f;
    return handle;
}

int read(int handle, void* buffer, unsigned n) {
    return read_replacing(handle, buffer, n, no_replacement);
}

int read_replacing(int handle, void* buffer, unsigned n, replacement r) {
    if (!check_open(handle)) return -1;
    if (n == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if (_osfile[handle] & os_text) return read_text(handle, bytes, n, r);
    const unsigned char* at;
    int got = read_window(handle, n, &at);
    if (got > 0) replace_block(at, static_cast<unsigned>(got), bytes, r);
    return got;
}

int read_window(int handle, unsigned n, const unsigned char** at) {
    if (!check_open(handle)) return -1;
    long held = host::window(handle, 1, n, at);
    if (held <= 0) return static_cast<int>(held);
    const unsigned take = static_cast<unsigned>(held) < n ? static_cast<unsigned>(held) : n;
    host::take(handle, take);
    return static_cast<int>(take);
}

int write(int handle, const void* buffer, unsigned n) {
    return write_replacing(handle, buffer, n, no_replacement);
}

int write_replacing(int handle, const void* buffer, unsigned n, replacement r) {
    if (!writable(handle)) return -1;
    const auto* in = static_cast<const unsigned char*>(buffer);
    const bool text = (_osfile[handle] & os_text) != 0;
    // Binary bytes go a page at a time, the most a room takes; text in
    // pieces that widen to at most a page.
    constexpr unsigned binary_piece = host::page_size;
    unsigned done = 0;
    while (done < n) {
        const unsigned most = text ? text_piece : binary_piece;
        const unsigned take = n - done < most ? n - done : most;
        unsigned char* room = host::room(handle, text ? 2 * take : take);
        if (room == nullptr) return done ? static_cast<int>(done) : -1;
        unsigned wanted = take;
        if (text)
            wanted = widen_replace(in + done, take, room, r);
        else
            replace_block(in + done, take, room, r);
        long put = host::commit(handle, wanted);
        if (put == static_cast<long>(wanted)) {
            done += take;
            continue;
        }
        if (put < 0) return done ? static_cast<int>(done) : -1;
        if (!text) return static_cast<int>(done + static_cast<unsigned>(put));
        // Part went: count the caller's bytes whose translation went whole.
        const unsigned char* q = room;
        for (const unsigned char* c = in + done; c < in + done + take; ++c) {
            q += replaced(*c, r) == lf ? 2 : 1;
            if (q > room + put) break;
            ++done;
        }
        return static_cast<int>(done);
    }
    return static_cast<int>(n);
}

unsigned char* write_window(int handle, unsigned n) {
    return writable(handle) && n <= host::page_size ? host::room(handle, n) : nullptr;
}

int written(int handle, unsigned n) {
    if (!writable(handle)) return -1;
    return static_cast<int>(host::commit(handle, n));
}

int close(int handle) {
    if (!check_open(handle)) return -1;
    _osfile[handle] = 0;
    switch (host::close(handle)) {
    case host::failure::none: return 0;
    case host::failure::exists: _doserrno = e_file_exists; break;
    case host::failure::lost: _doserrno = e_write_fault; break;
    default: _doserrno = e_access_denied; break;
    }
    return -1;
}

long long lseek(int handle, long long offset, int origin) {
    if (!check_open(handle)) return -1;
    _osfile[handle] &= static_cast<unsigned char>(~os_ctrlz);
    host::whence from = origin == seek_set ? host::whence::set
                        : origin == seek_end ? host::whence::end
                                             : host::whence::current;
    return host::seek(handle, offset, from);
}

bool input_ready(int handle) { return host::input_ready(handle); }

bool name_taken(const char* name) { return host::name_taken(name); }

void signed_off() { host::signed_off(); }

}  // namespace dos
