// The library's exported functions.
#include "zavo_kx.h"

#include <new>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/queue/zavo_queue_impl.h"
#include "zavo_queue.h"

ZAVO_API int32_t ZAVO_SetLogFunc(ZAVO_LogFunc pfnLog)
{
    SetLogCallback(pfnLog);
    return 0;
}

ZAVO_API CZAVO_Queue* ZAVO_CreateQueue()
{
    return new (std::nothrow) CZAVO_QueueImpl();
}

ZAVO_API int32_t ZAVO_DestroyQueue(CZAVO_Queue* pQueue)
{
    delete pQueue;
    return 0;
}
