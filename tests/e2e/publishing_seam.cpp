// Linked into test builds of the programs: a new file is published as on a
// weaker file system, starting at the way EOL_TEST_PUBLISHING names
// (named_at_once when not given: a file system without unnamed files,
// links or renames, where the file has its name from the start).
#include "common/host/host.h"

#ifndef EOL_TEST_PUBLISHING
#define EOL_TEST_PUBLISHING named_at_once
#endif

dos::host::publishing dos::host::strongest_publishing() {
    return dos::host::publishing::EOL_TEST_PUBLISHING;
}
