// File and byte helpers that the unit tests and the end-to-end tests share:
// whole-file reads and writes, a printable form of bytes, and a comparison
// that tells where two byte strings part.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace files {

using bytes = std::string;

// Writes content to path, replacing what was there, and gives the file
// mode; throws when the file cannot be written.
void write_file(const std::string& path, const bytes& content, unsigned mode = 0644);
// All of a file; throws when it cannot be read.
bytes read_file(const std::string& path);
// Is there an entry of that name?  A final symbolic link is not followed.
bool exists(const std::string& path);

// Printable form of bytes for messages: C escapes for CR, LF, quotes and
// backslashes, hexadecimal for the rest that does not print; at most limit
// bytes are shown, then the full length.
std::string show(const bytes& data, std::size_t limit = bytes::npos);

// Equal bytes; otherwise says where they part, with the bytes from a
// little before that place, instead of printing megabytes.
::testing::AssertionResult same_bytes(const bytes& expected, const bytes& got);

}  // namespace files
