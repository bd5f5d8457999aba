/*
 * Logs a nonzero result and hands it back, so a call's outcome can be checked inline.
 */
#include "comp/libKXEng/engine/engine_log.h"

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/result.h"

int32_t LogTopoFailure(int32_t nResult, const char* pszCall)
{
    if (nResult != 0) KXLog("[ERROR] Engine -- %s return error [%s]\n", pszCall, GetResultString(nResult));
    return nResult;
}
