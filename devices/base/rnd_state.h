// The states of a render device and their log names (the blanks belong to the names).
#pragma once

#include <cstdint>

enum ERndState : int32_t {
    RND_STOPPED = 0,
    RND_STARTING = 1,
    RND_STARTED = 2,
    RND_STOPPING = 3,
    RND_PAUSE = 4,
    RND_READY = 5,
};

// "STOPPED ", "STARTING", "STARTED ", "STOPPING", "PAUSE", "READY"; "UNKNOWN" outside 0..5.
const char* RenderStateName(int32_t nState);
