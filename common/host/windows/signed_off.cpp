// The banner is out: an interrupt held since the new file got its name
// takes effect from here.
#include "common/host/windows/slot.h"

namespace dos::host {

using namespace windows;

void signed_off() {
    named_before_sign_off = 0;
    // An interrupt that came ends the program now, with its own status: the
    // main thread goes no further.
    if (interrupt_came != 0) ::Sleep(INFINITE);
}

}  // namespace dos::host
