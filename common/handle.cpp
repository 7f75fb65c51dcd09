// The handle layer over the host layer, with the text-mode translations.
#include "common/handle.h"

#include <cstring>

#include "common/host.h"
#include "common/translate.h"

namespace dos {

unsigned char _osfile[_nfile];
int _fmode = o_text;
int _doserrno;

namespace {

constexpr unsigned char cr = 13;
constexpr unsigned char lf = 10;
constexpr unsigned char ctrl_z = 26;
constexpr int no_byte = -1;

// A text read on a pipe looks one byte ahead and cannot step back: the byte
// waits here and comes first at the handle's next read.
int held[_nfile] = {no_byte, no_byte, no_byte, no_byte, no_byte, no_byte, no_byte,
                    no_byte, no_byte, no_byte, no_byte, no_byte, no_byte, no_byte,
                    no_byte, no_byte, no_byte, no_byte, no_byte, no_byte};

bool is_open(int handle) {
    return handle >= 0 && handle < _nfile && (_osfile[handle] & os_open) != 0;
}

unsigned char flags_for(const host::open_result& r) {
    unsigned char f = os_open;
    if (r.what == host::kind::device) f |= os_device;
    if (r.what == host::kind::pipe) f |= os_pipe;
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

// One system read, the held byte first.  A held byte comes alone: asking
// a pipe for more could wait for data the caller does not need yet.
long fetch(int handle, unsigned char* buffer, unsigned n) {
    if (held[handle] != no_byte) {
        buffer[0] = static_cast<unsigned char>(held[handle]);
        held[handle] = no_byte;
        return 1;
    }
    return host::read(handle, buffer, n);
}

// Translates one raw text-mode chunk of got bytes in place; n is what the
// caller asked for.  Gives the bytes kept, or -1 when the read ahead failed.
int translate_chunk(int handle, unsigned char* buffer, unsigned got, unsigned n) {
    unsigned char* end = buffer + got;
    // A 26 ends the data: everything from it on is dropped.
    if (auto* z = static_cast<unsigned char*>(std::memchr(buffer, ctrl_z, got))) {
        _osfile[handle] |= os_ctrlz;
        end = z;
    }
    const bool cut = end != buffer + got;  // a 26 follows the last byte kept

    unsigned char* out;
    const unsigned char* last = narrow_block(buffer, end, &out);
    if (last == end) return static_cast<int>(out - buffer);

    // A 13 ends the chunk: what follows decides whether it is a line end.
    if (cut) {
        *out++ = cr;
    } else if (_osfile[handle] & os_device) {
        // A console line ends 13 10: take the 10 in the 13's place.
        if (host::line_editing(handle)) {
            unsigned char discard;
            host::read(handle, &discard, 1);
        }
        *out++ = lf;
    } else {
        unsigned char ahead;
        long more = host::read(handle, &ahead, 1);
        if (more < 0) return -1;
        if (more == 0) {  // the file ends in 13
            *out++ = cr;
        } else if (n == 1 && ahead == lf) {  // no room to put it back for later
            *out++ = lf;
        } else {
            if (_osfile[handle] & os_pipe)
                held[handle] = ahead;
            else
                host::seek(handle, -1, host::whence::current);
            if (ahead != lf) *out++ = cr;
        }
    }
    return static_cast<int>(out - buffer);
}

}  // namespace

void open_standard_handles() {
    host::kind kinds[3];
    bool attached[3];
    host::start(kinds, attached);
    for (int h = 0; h < _nfile; ++h) {
        _osfile[h] = 0;
        held[h] = no_byte;
    }
    for (int h = 0; h < 3; ++h)
        if (attached[h])
            _osfile[h] = static_cast<unsigned char>(
                flags_for({host::failure::none, kinds[h], false}) | os_text);
}

int sopen(const char* name, int flags, int /*share*/, int permission) {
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
    if (flags & o_append) f |= os_append;
    bool text = (flags & o_binary) == 0 && ((flags & o_text) != 0 || _fmode == o_text);
    if (text) f |= os_text;
    _osfile[handle] = f;
    held[handle] = no_byte;
    return handle;
}

int read(int handle, void* buffer, unsigned n) {
    if (!is_open(handle)) {
        _doserrno = e_invalid_handle;
        return -1;
    }
    if (n == 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    if ((_osfile[handle] & os_text) == 0)
        return static_cast<int>(fetch(handle, bytes, n));

    for (;;) {
        if (_osfile[handle] & os_ctrlz) return 0;
        long got = fetch(handle, bytes, n);
        if (got <= 0) return static_cast<int>(got);
        int kept = translate_chunk(handle, bytes, static_cast<unsigned>(got), n);
        // Nothing kept without a 26 means a lone 13 whose 10 comes next,
        // not the end of the data: read on.
        if (kept != 0 || (_osfile[handle] & os_ctrlz)) return kept;
    }
}

int write(int handle, const void* buffer, unsigned n) {
    if (!is_open(handle)) {
        _doserrno = e_invalid_handle;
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
    if (!is_open(handle)) {
        _doserrno = e_invalid_handle;
        return -1;
    }
    _osfile[handle] = 0;
    held[handle] = no_byte;
    switch (host::close(handle)) {
    case host::failure::none: return 0;
    case host::failure::exists: _doserrno = e_file_exists; break;
    case host::failure::lost: _doserrno = e_write_fault; break;
    default: _doserrno = e_access_denied; break;
    }
    return -1;
}

long lseek(int handle, long offset, int origin) {
    if (!is_open(handle)) {
        _doserrno = e_invalid_handle;
        return -1;
    }
    _osfile[handle] &= static_cast<unsigned char>(~os_ctrlz);
    held[handle] = no_byte;
    host::whence from = origin == seek_set ? host::whence::set
                        : origin == seek_end ? host::whence::end
                                             : host::whence::current;
    return host::seek(handle, offset, from);
}

bool input_ready(int handle) {
    if (is_open(handle) && held[handle] != no_byte) return true;
    return host::input_ready(handle);
}

}  // namespace dos
