// The DOS build's own <stdlib.h>: as <cstdlib>.
#pragma once

#include <cstdlib>
