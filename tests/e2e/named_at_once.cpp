// Linked into test builds of the programs: exclusive creation acts as on a
// file system without unnamed files and names the file from the start.
#include "common/host.h"

bool dos::host::unnamed_files_allowed() { return false; }
