// The DOS build's own <stdio.h>: empty, as <cstdio>.
#pragma once
