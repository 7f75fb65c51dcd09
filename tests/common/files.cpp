#include "tests/common/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace files {

void write_file(const std::string& path, const bytes& content, unsigned mode) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!f) throw std::runtime_error("cannot write " + path);
    }
#if !defined(_WIN32)
    // FAT keeps no mode bits: there the file is left as it was made.
    if (::chmod(path.c_str(), mode) != 0 && errno != EPERM && errno != ENOSYS &&
        errno != EOPNOTSUPP)
        throw std::runtime_error("cannot chmod " + path);
#else
    (void)mode;  // no permission bits: a Windows file is writable or read-only
#endif
}

bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
#if !defined(_WIN32)
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
#else
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
#endif
}

std::string show(const bytes& data, std::size_t limit) {
    std::string s = "\"";
    for (std::size_t i = 0; i < data.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '\r') s += "\\r";
        else if (c == '\n') s += "\\n";
        else if (c == '"' || c == '\\') s += std::string("\\") + static_cast<char>(c);
        else if (c >= 32 && c < 127) s += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    s += "\"";
    if (data.size() > limit) s += " ... (" + std::to_string(data.size()) + " bytes)";
    return s;
}

::testing::AssertionResult same_bytes(const bytes& expected, const bytes& got) {
    if (expected == got) return ::testing::AssertionSuccess();
    auto parted = std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
    const std::size_t at = static_cast<std::size_t>(parted.first - expected.begin());
    const std::size_t from = at > 24 ? at - 24 : 0;
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " bytes, got " << got.size()
           << "; they part at byte " << at << ".\n  expected from byte " << from << ": "
           << show(expected.substr(from, 64), 64) << "\n  got from byte " << from << ":      "
           << show(got.substr(std::min(from, got.size()), 64), 64);
}

}  // namespace files
