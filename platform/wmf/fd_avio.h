// A local file as FFmpeg's output: open(2) of the path exactly as given (never a URL or protocol name), and an
// AVIOContext whose callbacks write and seek on that descriptor. A write that fails keeps its bytes and retries
// them before the next write or seek, so a passing fault loses nothing; only when the kept bytes pass a limit
// (the disk stays full) does FFmpeg see the error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/types.h"

struct AVIOContext;

namespace platform {

// The write(2) the file output uses; tests install one that fails. Null restores write(2).
using FileWriteFn = ssize_t (*)(int nFd, const void* pData, size_t nLen);
void SetFileWriteFunction(FileWriteFn pfnWrite);

} // namespace platform

class CFdAvio {
public:
    // Bytes a failing descriptor may keep before the output reports an error.
    static constexpr size_t kMaxPendingBytes = 1 << 20;

    CFdAvio() = default;
    ~CFdAvio();
    CFdAvio(const CFdAvio&) = delete;
    CFdAvio& operator=(const CFdAvio&) = delete;

    // Creates or truncates the local file (mode 0644): S_OK, E_FAIL (file), E_OUTOFMEMORY.
    HRESULT Open(const std::string& strPath);
    // Flushes FFmpeg's buffer and the kept bytes, then closes: S_OK, or E_FAIL when bytes were lost.
    HRESULT Close();

    AVIOContext* Io() const { return m_pIo; }
    bool IsOpen() const { return m_nFd >= 0; }

private:
    static int WritePacket(void* pOpaque, uint8_t* pData, int nLen);
    static int64_t Seek(void* pOpaque, int64_t nOffset, int nWhence);
    // Writes everything, retrying short writes and EINTR: the bytes written.
    size_t WriteAll(const uint8_t* pData, size_t nLen);
    // True when no kept bytes remain.
    bool FlushPending();

    int m_nFd = -1;
    AVIOContext* m_pIo = nullptr;
    std::vector<uint8_t> m_pending; // bytes that belong at the descriptor's current offset
};
