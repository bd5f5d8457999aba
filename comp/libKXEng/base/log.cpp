#include "comp/libKXEng/base/log.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/str_pair.h"
#include "platform/win/system.h"

namespace {
std::atomic<ZAVO_LogFunc> g_pfnLog{nullptr};
} // namespace

// Made at load: without memory for the buffer the log stays silent rather than failing the load.
CLog::CLog() : m_pBuffer(new (std::nothrow) char[kBufferSize])
{
    if (m_pBuffer) m_pBuffer[0] = 0;
}

CLog::~CLog()
{
    CAutoLock lock(&m_cs);
    m_pBuffer.reset();
}

void CLog::Print(const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    PrintV(pFormat, args);
    va_end(args);
}

void CLog::PrintV(const char* pFormat, va_list args)
{
    if (!pFormat) return;
    CAutoLock lock(&m_cs);
    if (!m_pBuffer) return;
    // vsnprintf cuts a longer line at kBufferSize - 1 bytes and terminates it.
    if (std::vsnprintf(m_pBuffer.get(), kBufferSize, pFormat, args) < 0) m_pBuffer[0] = 0;
    m_pBuffer[kBufferSize - 1] = 0;
    Output(m_pBuffer.get());
}

int CLog::Output(const char* pText)
{
    OutputDebugStringA(pText);
    return 0;
}

int CExtLog::Output(const char* pText)
{
    ZAVO_LogFunc pfnLog = g_pfnLog.load();
    if (!pfnLog) {
        DefaultLog().Print("[RTLOG] %s", pText);
        return 0;
    }
    // A conversion that runs out of memory passes an empty line.
    const CStrPair line{std::string_view(pText)};
    pfnLog(line.Wide().c_str());
    return 0;
}

void SetLogCallback(ZAVO_LogFunc pfnLog) { g_pfnLog.store(pfnLog); }

void KXLog(const char* pFormat, ...)
{
    va_list args;
    va_start(args, pFormat);
    ExtLog().PrintV(pFormat, args);
    va_end(args);
}
