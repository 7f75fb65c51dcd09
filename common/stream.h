// The stream layer: buffered character streams over handles.
//
// Reading or writing a character is a count test and a pointer step; only
// at a block boundary does it call out of line (_filbuf, _flsbuf).
#pragma once

#include "common/crt_names.h"
#include "common/handle.h"
#include "common/translate.h"

namespace dos {

constexpr int bufsiz = 512;  // every stream buffer
constexpr int eof = -1;      // the end-of-file value

// char8_t, not unsigned char: a store into a buffer then cannot alias a
// stream record, so a copy loop may keep _ptr and _cnt in registers.
using buffer_byte = char8_t;

struct _iobuf {
    buffer_byte* _ptr;   // the next character in the buffer
    short _cnt;          // left to read, or room to write; below 0: call out
    buffer_byte* _base;  // the buffer, taken at the first read or write
    unsigned char _flag;
    unsigned char _file;  // the handle
};

// _flag bits.
constexpr unsigned char _ioread = 0x01;
constexpr unsigned char _iowrt = 0x02;
constexpr unsigned char _iomybuf = 0x08;  // the buffer was taken by the stream
constexpr unsigned char _ioeof = 0x10;
constexpr unsigned char _ioerr = 0x20;

// Standard input, output, error, the auxiliary port and the printer, then
// the streams that fopen hands out.
constexpr int standard_streams = 5;
extern _iobuf _iob[_nfile];

// Beside each stream: its buffer size, the byte it falls back on, and
// whether its buffer is a window into the handle's own input or output (a
// binary stream's, so a byte is not copied once more on its way).
struct _iobuf2 {
    short _bufsiz;
    buffer_byte _charbuf;
    bool _window;
};
extern _iobuf2 _iob2[_nfile];

// Standard input's fixed buffer.
extern buffer_byte _bufin[bufsiz];

// Where the other streams' buffers come from: the free store, unless a test
// stands in a source that has no memory to give.  What it gives is released
// with std::free; nullptr means no memory.
extern void* (*allocate_buffer)(unsigned size);

inline _iobuf* const std_in = &_iob[0];
inline _iobuf* const std_out = &_iob[1];
inline _iobuf* const std_err = &_iob[2];

// Open the standard handles and streams; the first thing a program does.
// *argc and *argv become the command line's words.
void startup(int* argc = nullptr, char*** argv = nullptr);

_iobuf* fopen(const char* name, const char* mode);
int fclose(_iobuf* stream);
int fflush(_iobuf* stream);
void flushall();
int _filbuf(_iobuf* stream);
int _flsbuf(int ch, _iobuf* stream);

inline int feof(const _iobuf* stream) { return stream->_flag & _ioeof; }
inline int ferror(const _iobuf* stream) { return stream->_flag & _ioerr; }

inline int getc(_iobuf* stream) {
    if (--stream->_cnt >= 0) [[likely]]
        return static_cast<int>(*stream->_ptr++);
    return _filbuf(stream);
}

inline int putc(int ch, _iobuf* stream) {
    if (--stream->_cnt >= 0) [[likely]]
        return static_cast<int>(*stream->_ptr++ = static_cast<buffer_byte>(ch));
    return _flsbuf(ch, stream);
}

// A stream's read or write position held apart from its record, so that a
// copy loop keeps it in registers; the record is brought up to date
// around each call out of line and by release.
struct cursor {
    buffer_byte* ptr;
    short cnt;
};

inline cursor hold(const _iobuf* stream) { return {stream->_ptr, stream->_cnt}; }

inline void release(_iobuf* stream, cursor at) {
    stream->_ptr = at.ptr;
    stream->_cnt = at.cnt;
}

inline int getc(_iobuf* stream, cursor& at) {
    if (--at.cnt >= 0) [[likely]]
        return static_cast<int>(*at.ptr++);
    release(stream, at);
    int ch = _filbuf(stream);
    at = hold(stream);
    return ch;
}

// Gives false when it wrote out the buffer and the stream's error
// indicator is set: nothing written after that would be kept.
inline bool putc(int ch, _iobuf* stream, cursor& at) {
    if (--at.cnt >= 0) [[likely]] {
        *at.ptr++ = static_cast<buffer_byte>(ch);
        return true;
    }
    release(stream, at);
    _flsbuf(ch, stream);
    at = hold(stream);
    return ferror(stream) == 0;
}

// Moves a run of characters from one stream's buffer to another's, each
// from as to, in one pass: as many as the first holds and the second has
// room for.  Afterwards one of them is at its boundary.
inline void move_run(cursor& in, cursor& out, unsigned char from, unsigned char to) {
    const short run = in.cnt < out.cnt ? in.cnt : out.cnt;
    if (run <= 0) return;
    replace_block(reinterpret_cast<const unsigned char*>(in.ptr), static_cast<unsigned>(run),
                  reinterpret_cast<unsigned char*>(out.ptr), from, to);
    in.ptr += run;
    in.cnt = static_cast<short>(in.cnt - run);
    out.ptr += run;
    out.cnt = static_cast<short>(out.cnt - run);
}

// Writes out every stream and ends the process with the low 8 bits of
// status.
[[noreturn]] void exit(int status);

}  // namespace dos
