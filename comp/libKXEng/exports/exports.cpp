// The library's exported functions.
#include "zavo_kx.h"

#include "comp/libKXEng/base/log.h"

ZAVO_API int32_t ZAVO_SetLogFunc(ZAVO_LogFunc pfnLog)
{
    SetLogCallback(pfnLog);
    return 0;
}
