// The holder moved to the buffers; this name stays for the code that includes it from here.
#pragma once

#include "comp/libKXEng/buffers/ref_hold.h"
