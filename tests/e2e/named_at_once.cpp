// Linked into test builds of the programs: exclusive creation acts as on a
// file system without unnamed files and names the file from the start.
#include "common/host/host.h"

dos::host::publishing dos::host::strongest_publishing() {
    return dos::host::publishing::named_at_once;
}
