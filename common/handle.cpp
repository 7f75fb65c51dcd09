// The handle layer over the host layer, with the text-mode translations.
#include "common/handle.h"

#include "common/host.h"
#include "common/translate.h"

namespace dos {

unsigned char _osfile[_nfile];
int _fmode = o_text;
int _doserrno;

namespace {

// Is the handle open?  When not, _doserrno says so.
bool check_open(int handle) {
    if (handle >= 0 && handle < _nfile && (_osfile[handle] & os_open) != 0) return true;
    _doserrno = e_invalid_handle;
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

// Decides a 13 that ends a chunk of a text read, by the byte after it;
// out is where the kept bytes end, n what the caller asked for.  Gives the
// new end of the kept bytes, or nullptr when the look-ahead failed.
unsigned char* decide_last_cr(int handle, unsigned char* out, unsigned n) {
    if (_osfile[handle] & os_device) {
        // A console line ends 13 10: take the 10 in the 13's place.
        if (host::line_editing(handle)) {
            unsigned char discard;
            host::read(handle, &discard, 1);
        }
        *out++ = lf;
        return out;
    }
    // The byte ahead stays for the next read: gathered on a file, held on
    // a pipe.
    int ahead = host::look_ahead(handle);
    if (ahead == host::failed) return nullptr;
    if (ahead == host::no_more) {  // the data end in 13
        *out++ = cr;
    } else if (n == 1 && ahead == lf) {  // no room to leave it for later
        host::take_ahead(handle);
        *out++ = lf;
    } else if (ahead != lf) {
        *out++ = cr;
    }
    return out;
}

// One chunk of a text read into buffer: on a file straight from the
// gathered input, else read into buffer and translated in place.  Gives
// the bytes kept, 0 at the end of the data, or -1; *undecided tells that
// nothing was kept because a lone 13 waits for its 10.
int text_chunk(int handle, unsigned char* buffer, unsigned n, bool* undecided) {
    *undecided = false;
    const unsigned char* chunk;
    long got = host::input_window(handle, &chunk);
    const bool in_window = got != host::no_window;
    if (!in_window) {
        chunk = buffer;
        got = host::read(handle, buffer, n);
    }
    if (got <= 0) return static_cast<int>(got);
    const unsigned take = static_cast<unsigned>(got) < n ? static_cast<unsigned>(got) : n;
    const unsigned char* end = chunk + take;

    // A 13 that ends the chunk is decided here when the window holds the
    // byte after it, which then stays for the next read.
    unsigned char* out;
    const unsigned char* stop = narrow_block(chunk, end, chunk + got, buffer, &out);
    if (in_window) host::taken(handle, take);
    if (stop != end) {
        if (*stop == ctrl_z) {  // the data end here
            _osfile[handle] |= os_ctrlz;
        } else if ((out = decide_last_cr(handle, out, n)) == nullptr) {
            return -1;
        }
    }
    *undecided = out == buffer && !(_osfile[handle] & os_ctrlz);
    return static_cast<int>(out - buffer);
}

}  // namespace

void open_standard_handles() {
    host::kind kinds[3];
    bool attached[3];
    host::start(kinds, attached);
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

    host::open_result r;
    if ((flags & o_wronly) == 0) {
        r = host::open_read(handle, name);
    } else if ((flags & (o_creat | o_excl)) == (o_creat | o_excl)) {
        r = host::create(handle, name, true, static_cast<unsigned>(permission));
    } else {
        // An existing file is opened as it is; only a missing one is created.
        r = host::open_write(handle, name);
        if (r.why == host::failure::not_found && (flags & o_creat))
            r = host::create(handle, name, false, static_cast<unsigned>(permission));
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
    if (!check_open(handle)) return -1;
    if (n == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if ((_osfile[handle] & os_text) == 0) return static_cast<int>(host::read(handle, bytes, n));

    // A chunk that keeps nothing is the end of the data, unless it was a
    // lone 13 whose 10 comes next: read on then.
    bool undecided = true;
    int kept = 0;
    while (undecided) {
        if (_osfile[handle] & os_ctrlz) return 0;
        kept = text_chunk(handle, bytes, n, &undecided);
    }
    return kept;
}

int write(int handle, const void* buffer, unsigned n) {
    if (!check_open(handle)) return -1;
    if (_osfile[handle] & os_rdonly) {
        _doserrno = e_access_denied;
        return -1;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    if ((_osfile[handle] & os_text) == 0) {
        if (n == 0) return 0;
        return static_cast<int>(host::write(handle, in, n));
    }

    // Translate in pieces no longer than a stream buffer, straight into
    // the gathered output where there is one, else through the stack.
    constexpr unsigned piece = 512;
    unsigned char wide[2 * piece];
    unsigned done = 0;
    while (done < n) {
        unsigned take = n - done < piece ? n - done : piece;
        bool lost;
        if (unsigned char* window = host::gather_window(handle, 2 * take, &lost)) {
            host::gathered(handle, widen_block(in + done, take, window));
            if (lost) return -1;
            done += take;
            continue;
        }
        unsigned wanted = widen_block(in + done, take, wide);
        long put = host::write(handle, wide, wanted);
        if (put == static_cast<long>(wanted)) {
            done += take;
            continue;
        }
        if (put < 0) return done ? static_cast<int>(done) : -1;
        // Part went: count the caller's bytes whose translation went whole.
        const unsigned char* q = wide;
        for (const unsigned char* c = in + done; c < in + done + take; ++c) {
            q += *c == lf ? 2 : 1;
            if (q > wide + put) break;
            ++done;
        }
        return static_cast<int>(done);
    }
    return static_cast<int>(n);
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

long lseek(int handle, long offset, int origin) {
    if (!check_open(handle)) return -1;
    _osfile[handle] &= static_cast<unsigned char>(~os_ctrlz);
    host::whence from = origin == seek_set ? host::whence::set
                        : origin == seek_end ? host::whence::end
                                             : host::whence::current;
    return host::seek(handle, offset, from);
}

bool input_ready(int handle) { return host::input_ready(handle); }

}  // namespace dos
