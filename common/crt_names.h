// The names _iob, _doserrno and _fmode are this layer's own (dos::_iob and
// the rest).  Some C run-times, mingw-w64's among them, define the same
// names as macros in <stdio.h> and <stdlib.h>: then every use of ours would
// silently become the run-time's.  Their headers are taken in here, first,
// and the macros dropped, so that a later include of them changes nothing.
// Every header of the layer that declares one of the names includes this
// one before anything else.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <stdio.h>
#include <stdlib.h>

#undef _iob
#undef _doserrno
#undef _fmode
