// The temporary name a new file has in its folder until it gets its own:
// ".NAME.XXXXXX", plainly a temporary of NAME to anyone who sees it.  Pure,
// so that every host makes the same names, in its own characters.
#pragma once

#include <cstddef>

namespace dos::host {

constexpr std::size_t temporary_suffix = 6;

// The characters of the temporary of a last part of length characters,
// the NUL not counted.
constexpr std::size_t temporary_length(std::size_t length) {
    return length + 2 + temporary_suffix;
}

// Writes the temporary of last[0 .. length) and a NUL into out, which has
// room for temporary_length(length) + 1 characters.  The suffix is the
// seed in base 62.
template <class Char>
void temporary_name(const Char* last, std::size_t length, unsigned long long seed, Char* out) {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    *out++ = Char('.');
    for (std::size_t i = 0; i < length; ++i) *out++ = last[i];
    *out++ = Char('.');
    for (std::size_t i = 0; i < temporary_suffix; ++i) {
        *out++ = Char(letters[seed % 62]);
        seed /= 62;
    }
    *out = Char('\0');
}

}  // namespace dos::host
