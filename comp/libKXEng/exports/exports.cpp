// The library's exported functions.
#include "zavo_kx.h"

#include <new>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/engine/engine.h"
#include "comp/libKXEng/queue/zavo_queue_impl.h"
#include "zavo_engine.h"
#include "zavo_queue.h"

ZAVO_API int32_t ZAVO_SetLogFunc(ZAVO_LogFunc pfnLog)
{
    SetLogCallback(pfnLog);
    return 0;
}

ZAVO_API CZAVO_Queue* ZAVO_CreateQueue()
{
    // When the allocation fails, the nothrow form yields null instead of throwing std::bad_alloc
    // into the host.
    return new (std::nothrow) CZAVO_QueueImpl();
}

ZAVO_API int32_t ZAVO_DestroyQueue(CZAVO_Queue* pQueue)
{
    // Deleting null does nothing, so a null queue also gives 0.
    delete pQueue;
    return 0;
}

ZAVO_API CSpeechEngine* ZAVO_CreateEngine() { return CEngine::Create(); }

ZAVO_API int32_t ZAVO_DestroyEngine(CSpeechEngine* pEngine)
{
    // Every engine handed out is a CEngine.
    delete static_cast<CEngine*>(pEngine);
    // Reached for a null engine too, whose delete does nothing.
    return 0;
}
