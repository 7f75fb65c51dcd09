// The frame both programs run around their copy loop: the two names, the
// refusal to overwrite, opening, closing and the sign-off.
#pragma once

#include "common/console.h"

namespace dos {

constexpr int name_size = 80;  // a name of at most 79 characters and its NUL

// Where the two programs differ.  The text side is the DOS-format file,
// read or written through a text-mode stream; the binary side is the
// Macintosh-format file.
struct program {
    bool source_is_text;          // which side the first name is
    const char* names_missing;    // said when the command line lacks them
    const char* source_mode;
    const char* destination_mode;
    bool waits_for_key;           // after the banner
};

extern const program eolwiden;
extern const program eolnarrow;

// Copies the source to the destination, a character at a time.
using copy_loop = void (*)(_iobuf* bin, _iobuf* txt);

// The program's run from start-up to exit.
[[noreturn]] void main(const program& self, copy_loop copy, int argc, char** argv);

// Prints the banner, waits for a key where the program does; gives 0.
int signoff(const program& self);

}  // namespace dos
