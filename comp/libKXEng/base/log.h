// The process-wide log. All engine code writes through the extended log (KXLog); each call is one line that
// carries its own level tag and origin, for example "[Error][CMMSTimer::Register]: m_mapEvent insert error!\n".
// With a host callback installed the line reaches it as UTF-16; without one it goes to the debugger output as
// "[RTLOG] <line>".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "platform/win/sync.h"
#include "zavo_kx.h"

#if defined(__GNUC__)
#define KX_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KX_PRINTF_FORMAT(f, a)
#endif

// The plain log: formats into its 2048-byte buffer and writes the text to the debugger output. A log whose
// buffer could not be allocated drops its lines.
class CLog {
public:
    static constexpr int kBufferSize = 2048;

    CLog();
    virtual ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Formats one line, cut at 2047 bytes, and passes it to Output, all under the log's lock.
    void Print(const char* pFormat, ...) KX_PRINTF_FORMAT(2, 3);
    void PrintV(const char* pFormat, va_list args);

    // Always returns 0.
    virtual int Output(const char* pText);

private:
    std::unique_ptr<char[]> m_pBuffer;
    // Recursive: a host callback that logs back into the engine re-enters on the same thread.
    CRITICAL_SECTION m_cs;
};

// The log that the engine writes through: to the host's callback when one is installed, else to the plain log.
class CExtLog : public CLog {
public:
    int Output(const char* pText) override;
};

// The two log objects of the process (constructed at load, in this order).
CLog& DefaultLog();
CExtLog& ExtLog();

// Stores the host's callback (null: back to the debugger output).
void SetLogCallback(ZAVO_LogFunc pfnLog);

// One line on the extended log.
void KXLog(const char* pFormat, ...) KX_PRINTF_FORMAT(1, 2);

// The low 32 bits of an address, as the log lines print it ("%.8X", "0x%x").
inline unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }
