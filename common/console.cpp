// Console text: formatted output, lines, the key test.
#include <cstdarg>

#include "common/console.h"

namespace dos {

namespace {

// On the console every call's output shows before it returns; redirected
// output is written out in whole blocks.
void show_if_console() {
    if (_osfile[std_out->_file] & os_device) fflush(std_out);
}

// Gives the characters written, or -1 when a write-out failed.
int put_text(const char* text) {
    int count = 0;
    for (; *text; ++text, ++count)
        if (putc(static_cast<unsigned char>(*text), std_out) == eof) return -1;
    return count;
}

}  // namespace

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = 0;
    bool failed = false;
    for (const char* f = format; *f; ++f) {
        if (f[0] == '%' && f[1] == 's') {
            int n = put_text(va_arg(args, const char*));
            failed |= n < 0;
            count += n < 0 ? 0 : n;
            ++f;
            continue;
        }
        failed |= putc(static_cast<unsigned char>(*f), std_out) == eof;
        ++count;
    }
    va_end(args);
    show_if_console();
    return failed ? -1 : count;
}

int puts(const char* text) {
    int status = put_text(text) < 0 ? -1 : 0;
    putc('\n', std_out);
    show_if_console();
    return status;
}

char* gets(char* buffer, int capacity, line_fault* fault) {
    line_fault seen{};
    if (fault) *fault = seen;
    int stored = 0;
    bool any = false;
    for (;;) {
        int ch = getc(std_in);
        if (ch == eof) {
            if (ferror(std_in) || !any) return nullptr;
            // Text ended by a Ctrl-Z in the middle of the line.
            seen.holds_ctrl_z = (_osfile[std_in->_file] & os_ctrlz) != 0;
            break;
        }
        any = true;
        if (ch == '\n') break;
        if (ch == '\0') seen.holds_nul = true;
        if (stored < capacity - 1)
            buffer[stored++] = static_cast<char>(ch);
        else
            seen.too_long = true;  // read on to the line end, store nothing more
    }
    buffer[stored] = '\0';
    if (fault) *fault = seen;
    return seen.too_long ? nullptr : buffer;
}

int kbhit() {
    if (std_in->_cnt > 0) return 255;
    return input_ready(std_in->_file) ? 255 : 0;
}

}  // namespace dos
