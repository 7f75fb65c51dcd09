// The split of a command line into words.
#include "common/command_line.h"

namespace dos {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int split_command_line(const char* line, char* text, char** words) {
    int count = 0;
    const char* p = line;
    // The program's own name: no quoting rules but the one pair.
    words[count++] = text;
    if (*p == '"') {
        for (++p; *p != '\0' && *p != '"'; ++p) *text++ = *p;
        if (*p == '"') ++p;
    } else {
        for (; *p != '\0' && !is_blank(*p); ++p) *text++ = *p;
    }
    *text++ = '\0';

    for (;;) {
        while (is_blank(*p)) ++p;
        if (*p == '\0') break;
        // Any other character, a quote included, begins a word.
        words[count++] = text;
        bool quoted = false;
        while (*p != '\0' && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                unsigned run = 0;
                while (*p == '\\') {
                    ++run;
                    ++p;
                }
                const unsigned kept = *p == '"' ? run / 2 : run;
                for (unsigned i = 0; i < kept; ++i) *text++ = '\\';
                if (*p == '"' && run % 2 == 1) *text++ = *p++;  // \" is a quote
                continue;
            }
            if (*p == '"')
                quoted = !quoted;
            else
                *text++ = *p;
            ++p;
        }
        *text++ = '\0';
    }
    words[count] = nullptr;
    return count;
}

}  // namespace dos
