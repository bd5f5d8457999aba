#include "devices/base/rnd_state.h"

const char* RenderStateName(int32_t nState)
{
    static const char* const kNames[] = {"STOPPED ", "STARTING", "STARTED ", "STOPPING", "PAUSE", "READY"};
    if (nState < 0 || nState > RND_READY) return "UNKNOWN";
    return kNames[nState];
}
