// The per-program table, both columns side by side.
#include "common/frontend.h"

namespace dos {

// eolwiden: Macintosh source (binary side) to a new DOS file (text side).
const program eolwiden = {
    .source_is_text = false,
    .names_missing = "you didn't name the binary file to open on the command line",
    .source_mode = "rb",
    .destination_mode = "wx",
    .waits_for_key = true,
};

// eolnarrow: DOS source (text side) to a new Macintosh file (binary side).
const program eolnarrow = {
    .source_is_text = true,
    .names_missing = "you didn't name the text file to open on the command line",
    .source_mode = "r",
    .destination_mode = "wbx",
    .waits_for_key = false,
};

}  // namespace dos
