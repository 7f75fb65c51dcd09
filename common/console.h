// The console: formatted output and lines on standard output, lines and
// the key test on standard input.
#pragma once

#include "common/stream.h"

namespace dos {

// Only "%s" (a name) is understood; anything else is printed as it stands.
int printf(const char* format, ...);
int puts(const char* text);

// What made gets give no line, or cut one short.
struct line_fault {
    bool too_long;    // the line did not fit; the whole line has been read
    bool holds_nul;   // a NUL byte, so the stored text reads shorter
    bool holds_ctrl_z;  // a Ctrl-Z before the line end ended the input
};

// Reads a line of standard input without its line end into buffer, which
// holds capacity characters.  A null result: the input ended before any
// character, reading failed, or the line did not fit.  *fault, when given,
// says what was wrong with the line.
char* gets(char* buffer, int capacity, line_fault* fault = nullptr);

// 255 when a character is waiting on standard input, or none can ever come
// (so a wait on it ends); 0 otherwise.  Nothing is read.
int kbhit();

}  // namespace dos
