// The oracle of the whole programs: one table of source files, and what
// eolwiden and eolnarrow must make of each, from the byte model.  Every
// build runs both real programs on them: the POSIX builds natively or under
// qemu and the Windows builds under wine (the tests e2e.oracle.*), and a
// machine the tests cannot drive takes them as files (eol_oracle_files
// writes them into a folder and checks what the programs made there).
//
// Each case is a line end, a Ctrl-Z or a CR at the end of the file at one
// of the edges where the programs' reading and writing turns: the first
// byte, the 512-byte stream buffer, a 4 KiB page and a 256 KiB gather
// (one byte before each, on it and after it); then a first line that is
// empty, every byte value and every pair of them, and runs of line ends
// that cross every edge.  A case's file names are its id and an extension
// of three letters, as MS-DOS needs them:
//
//   ID.src  the source, given to both programs
//   ID.wid  what eolwiden must make of it     (the run's copy: ID.ow)
//   ID.nar  what eolnarrow must make of it    (the run's copy: ID.on)
//   cases.txt  one line a case: its id and what it holds
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/model/line_ends.h"

namespace oracle_cases {

using bytes = std::string;

struct file_case {
    std::string id;    // c000 on: the first part of its file names
    std::string what;  // what it holds, for a person
    bytes source;
};

// What each program must make.
inline bytes widened(const bytes& source) { return model::eolwiden_copy(source); }
inline bytes narrowed(const bytes& source) { return model::eolnarrow_copy(source); }

// The edges where the programs turn, whatever the build's own sizes.
inline constexpr unsigned stream_buffer = 512;
inline constexpr unsigned page = 4096;
inline constexpr unsigned gather = 64 * page;

// Text that shows a byte gained or lost: no two neighbours alike.
inline bytes filler(std::size_t n) {
    bytes b;
    for (std::size_t i = 0; i < n; ++i) b += static_cast<char>('a' + i % 26);
    return b;
}

inline std::vector<file_case> all_cases() {
    std::vector<file_case> all;
    auto add = [&](std::string what, bytes source) {
        char id[8];
        std::snprintf(id, sizeof id, "c%03u", static_cast<unsigned>(all.size()));
        all.push_back({id, std::move(what), std::move(source)});
    };
    add("an empty file", "");
    const bytes cr(1, '\r'), lf(1, '\n'), z(1, '\x1a');
    // What each case puts at the edge, with the filler before it and after.
    const struct {
        const char* what;
        bytes at;
        bool last;  // the file ends there
    } kinds[] = {
        {"a CR", cr, false},
        {"an LF", lf, false},
        {"a CR LF", cr + lf, false},
        {"a Ctrl-Z", z, false},
        {"a CR and a Ctrl-Z", cr + z, false},
        {"a CR as the last byte", cr, true},
    };
    for (unsigned edge : {0u, stream_buffer, page, gather}) {
        for (unsigned at = edge == 0 ? 0 : edge - 1; at <= edge + 1; ++at) {
            for (const auto& k : kinds) {
                add(std::string(k.what) + " at byte " + std::to_string(at),
                    filler(at) + k.at + (k.last ? "" : filler(64)));
            }
        }
    }
    add("a first line that is empty, in DOS text", "\r\nsecond\r\nthird\r\n");
    add("a first line that is empty, in Macintosh text", "\rsecond\rthird\r");
    add("an LF alone as the first line", "\nsecond\n");
    add("CR CR LF", "one\r\r\ntwo\r\r\n");
    add("text ended by a Ctrl-Z, as DOS ends it", "one\r\ntwo\r\n\x1a");
    bytes every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    add("every byte value", every);
    bytes pairs, pairs_but_z;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            pairs += {static_cast<char>(a), static_cast<char>(b)};
            if (a != 26 && b != 26) pairs_but_z += {static_cast<char>(a), static_cast<char>(b)};
        }
    }
    add("every pair of byte values", pairs);
    add("every pair of byte values but those with a Ctrl-Z", pairs_but_z);
    // Line ends every byte or two over a gather and more: each edge falls
    // inside a line end, in the source or in the copy.
    add("CRs over a gather and more, after one other byte", "x" + bytes(gather + 7, '\r'));
    add("LFs over a gather and more", bytes(gather + 7, '\n'));
    bytes crlf;
    for (unsigned i = 0; i < gather / 2 + 7; ++i) crlf += "\r\n";
    add("CR LFs over a gather and more, after one other byte", "x" + crlf);
    return all;
}

// --- the cases as files ------------------------------------------------------

inline bool put(const std::string& path, const bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

inline bool get(const std::string& path, bytes* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes the case's source and the two copies it must give into folder;
// false when a file could not be written.
inline bool write_case(const std::string& folder, const file_case& c) {
    const std::string base = folder + "/" + c.id;
    return put(base + ".src", c.source) && put(base + ".wid", widened(c.source)) &&
           put(base + ".nar", narrowed(c.source));
}

// Every case, and cases.txt.
inline bool write_folder(const std::string& folder) {
    std::string list;
    for (const file_case& c : all_cases()) {
        if (!write_case(folder, c)) return false;
        list += c.id + " " + c.what + "\n";
    }
    return put(folder + "/cases.txt", list);
}

// The programs' copies of each case: ID.ow of eolwiden, ID.on of eolnarrow.
struct copy_kind {
    const char* program;
    const char* made;      // the extension of the run's copy
    const char* expected;  // the extension of what it must hold
};
inline constexpr copy_kind copies[] = {{"eolwiden", "ow", "wid"}, {"eolnarrow", "on", "nar"}};

// Where the copy first differs from what it must hold, or "".
inline std::string difference(const bytes& expected, const bytes& got) {
    if (expected == got) return "";
    std::size_t at = 0;
    while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
    auto near = [at](const bytes& b) {
        std::string s;
        for (std::size_t i = at < 8 ? 0 : at - 8; i < b.size() && i < at + 8; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(b[i]));
            s.append(hex);
        }
        return s.empty() ? s : s.substr(1);
    };
    return "size " + std::to_string(got.size()) + " for " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at) + ": [" + near(got) +
           "] for [" + near(expected) + "]";
}

// Checks the copy of the case that k's program made in folder: "" when
// it holds what it must, else what is wrong.
inline std::string check_case(const std::string& folder, const file_case& c, const copy_kind& k) {
    const std::string base = folder + "/" + c.id + ".";
    bytes expected, got;
    std::string wrong;
    if (!get(base + k.expected, &expected))
        wrong = "no " + base + k.expected;
    else if (!get(base + k.made, &got))
        wrong = "no copy " + base + k.made;
    else
        wrong = difference(expected, got);
    return wrong.empty() ? "" : c.id + " (" + c.what + "), " + k.program + ": " + wrong;
}

inline const copy_kind& copy_of(const std::string& program) {
    return program == copies[0].program ? copies[0] : copies[1];
}

// Checks the copies in folder that program (eolwiden, eolnarrow, or ""
// for both) made of every case: one line for each that is missing or wrong.
inline std::vector<std::string> check_folder(const std::string& folder,
                                             const std::string& program = "") {
    std::vector<std::string> problems;
    for (const file_case& c : all_cases()) {
        for (const copy_kind& k : copies) {
            if (!program.empty() && program != k.program) continue;
            if (std::string wrong = check_case(folder, c, k); !wrong.empty())
                problems.push_back(std::move(wrong));
        }
    }
    return problems;
}

}  // namespace oracle_cases
