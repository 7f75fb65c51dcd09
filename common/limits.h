// What every layer shares: how many handles a process may hold, and the
// bytes that end a line or the data.
#pragma once

namespace dos {

constexpr int _nfile = 20;            // handles a process may hold
constexpr int first_file_handle = 3;  // 0, 1, 2: standard input, output, error

constexpr unsigned char cr = 13;      // carriage return: the Macintosh line end
constexpr unsigned char lf = 10;      // line feed: follows 13 in a DOS line end
constexpr unsigned char ctrl_z = 26;  // ends the data of a DOS text file

}  // namespace dos
