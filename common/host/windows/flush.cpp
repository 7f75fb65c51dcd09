// A file's data and what names it, written to the disk.  Alone in its file
// so that a test build can link one of its own that fails.
#include "common/host/windows/slot.h"

namespace dos::host::windows {

bool flush(HANDLE h) { return ::FlushFileBuffers(h) != 0; }

}  // namespace dos::host::windows
