// Names that a failure left in a folder and that could not be removed:
// recorded as they are met, said at the way out, so that no file stays
// behind unmentioned.
#include "common/host/posix/slot.h"

#include <csignal>
#include <cstddef>

namespace dos::host::posix {

namespace {

// Room for a few messages; one that does not fit is cut short.
char said[1024];
volatile std::sig_atomic_t length = 0;

void append(const char* text, std::size_t n) {
    std::size_t at = static_cast<std::size_t>(length);
    for (std::size_t i = 0; i < n && text[i] != '\0' && at < sizeof said; ++i) said[at++] = text[i];
    length = static_cast<std::sig_atomic_t>(at);
}

constexpr std::size_t whole = ~std::size_t{0};

}  // namespace

void record_unremoved(const char* what, const provisional& p, const char* in_folder) {
    append("\r\n", whole);
    append(what, whole);
    append(p.name, static_cast<std::size_t>(p.last - p.name));  // the folder, as given
    append(in_folder, whole);
    append(" could not be removed", whole);
}

void say_unremoved() {
    const std::sig_atomic_t n = length;
    if (n == 0) return;
    length = 0;
    (void)write_fd(1, said, static_cast<unsigned>(n));
}

}  // namespace dos::host::posix
