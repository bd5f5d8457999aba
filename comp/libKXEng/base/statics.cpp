#include "comp/libKXEng/base/statics.h"

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/mms_timer.h"

CMMSTimer& TestSoundTimer()
{
    static CMMSTimer s_timer;
    return s_timer;
}

CLog& DefaultLog()
{
    static CLog s_log;
    return s_log;
}

CExtLog& ExtLog()
{
    static CExtLog s_log;
    return s_log;
}

namespace {

// Makes the objects at load in their order; function-local statics are destroyed in the reverse order of their
// construction, which gives the unload order. The shared timer's map and lock are process-lifetime objects of
// the timer itself.
struct LoadOrder {
    LoadOrder()
    {
        TestSoundTimer();
        DefaultLog();
        ExtLog();
    }
};

const LoadOrder g_loadOrder;

} // namespace
