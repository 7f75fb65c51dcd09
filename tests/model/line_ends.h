// The line-end rules taken byte by byte: the model that the unit tests, the
// end-to-end tests and the fuzz target hold the translations to.  Bytes is any sequence of char
// or unsigned char.
#pragma once

#include <cstddef>

#include "common/limits.h"

namespace model {

// What a text-mode read delivers: the data end at the first 26, and 13 10
// is 10.
template <class Bytes>
Bytes narrowed(const Bytes& raw) {
    Bytes out;
    for (std::size_t i = 0; i < raw.size() && raw[i] != dos::ctrl_z; ++i)
        if (!(raw[i] == dos::cr && i + 1 < raw.size() && raw[i + 1] == dos::lf))
            out.push_back(raw[i]);
    return out;
}

// What a text-mode write stores: every 10 as 13 10.
template <class Bytes>
Bytes widened(const Bytes& data) {
    Bytes out;
    for (auto b : data) {
        if (b == dos::lf) out.push_back(dos::cr);
        out.push_back(b);
    }
    return out;
}

// Each byte from as to, the others as they are: what a copy loop does
// between the two streams.
template <class Bytes>
Bytes replaced(const Bytes& data, unsigned char from, unsigned char to) {
    Bytes out = data;
    for (auto& b : out)
        if (static_cast<unsigned char>(b) == from) b = static_cast<typename Bytes::value_type>(to);
    return out;
}

// What each program makes of a file, as its copy loop between a binary
// and a text-mode stream does: eolwiden's CR becomes an LF on its way into
// the text-mode write; a text-mode read's LF becomes eolnarrow's CR.
template <class Bytes>
Bytes eolwiden_copy(const Bytes& source) {
    return widened(replaced(source, dos::cr, dos::lf));
}
template <class Bytes>
Bytes eolnarrow_copy(const Bytes& source) {
    return replaced(narrowed(source), dos::lf, dos::cr);
}

// What the block narrowing gives of all[0, end), the bytes after end only
// looked at: those before the first 26, less each 13 that a 10 follows; a
// 13 with no byte known after it stops the copy, as the next byte decides.
// *stop tells where it stopped.
template <class Bytes>
Bytes narrowed_block(const Bytes& all, std::size_t end, std::size_t* stop) {
    Bytes out;
    std::size_t i = 0;
    for (; i < end; ++i) {
        if (all[i] == dos::ctrl_z) break;
        if (all[i] == dos::cr) {
            if (i + 1 == all.size()) break;
            if (all[i + 1] == dos::lf) continue;
        }
        out.push_back(all[i]);
    }
    *stop = i;
    return out;
}

}  // namespace model
