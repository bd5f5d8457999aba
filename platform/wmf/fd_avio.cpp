/*
 * Puts FFmpeg's output into a file descriptor while hiding passing write faults from it. FFmpeg
 * calls WritePacket and Seek with the CFdAvio as the opaque pointer; both first retry m_pending,
 * so bytes reach the file in the order they were produced. Close drains FFmpeg's own buffer, then
 * m_pending, then closes the descriptor. The object takes no lock, so it belongs to one thread at
 * a time.
 */
#include "platform/wmf/fd_avio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferSize = 32768;

std::atomic<platform::FileWriteFn> g_pfnWrite{nullptr};

ssize_t WriteFd(int nFd, const void* pData, size_t nLen)
{
    platform::FileWriteFn pfn = g_pfnWrite.load();
    return pfn != nullptr ? pfn(nFd, pData, nLen) : ::write(nFd, pData, nLen);
}

} // namespace

namespace platform {
void SetFileWriteFunction(FileWriteFn pfnWrite) { g_pfnWrite.store(pfnWrite); }
} // namespace platform

CFdAvio::~CFdAvio() { Close(); }

HRESULT CFdAvio::Open(const std::string& strPath)
{
    Close();
    m_nFd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nFd < 0) return E_FAIL;
    auto* pBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (pBuffer != nullptr)
        m_pIo = avio_alloc_context(pBuffer, kIoBufferSize, 1, this, nullptr, &CFdAvio::WritePacket, &CFdAvio::Seek);
    if (m_pIo == nullptr) {
        av_free(pBuffer);
        ::close(m_nFd);
        m_nFd = -1;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CFdAvio::Close()
{
    if (m_nFd < 0) return S_OK;
    bool bOk = true;
    if (m_pIo != nullptr) {
        // Flushing goes through WritePacket and may add to m_pending, hence it comes before the
        // last FlushPending.
        avio_flush(m_pIo);
        bOk = m_pIo->error >= 0;
        // Read from the context because FFmpeg may have replaced the buffer given in Open.
        av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }
    // FlushPending stands first so that it runs even after an error.
    bOk = FlushPending() && bOk;
    m_pending.clear();
    ::close(m_nFd);
    m_nFd = -1;
    return bOk ? S_OK : E_FAIL;
}

size_t CFdAvio::WriteAll(const uint8_t* pData, size_t nLen)
{
    size_t nDone = 0;
    while (nDone < nLen) {
        ssize_t n = WriteFd(m_nFd, pData + nDone, nLen - nDone);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also ends the loop, which could otherwise spin forever.
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    return nDone;
}

bool CFdAvio::FlushPending()
{
    if (m_pending.empty()) return true;
    size_t nDone = WriteAll(m_pending.data(), m_pending.size());
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(nDone));
    return m_pending.empty();
}

int CFdAvio::WritePacket(void* pOpaque, uint8_t* pData, int nLen)
{
    auto* pThis = static_cast<CFdAvio*>(pOpaque);
    if (nLen <= 0) return 0;
    // While kept bytes remain, nothing new is written: with 100 bytes kept and 50 arriving, all
    // 150 wait if the retry writes nothing.
    size_t nDone = pThis->FlushPending() ? pThis->WriteAll(pData, static_cast<size_t>(nLen)) : 0;
    size_t nLeft = static_cast<size_t>(nLen) - nDone;
    if (nLeft == 0) return nLen;
    // Keep what did not reach the file, in order; FFmpeg stops writing for good once it sees an error, so
    // the error is reported only when the descriptor has kept too much.
    if (pThis->m_pending.size() + nLeft > kMaxPendingBytes) return AVERROR(EIO);
    // The caller is C code, so no exception may leave this function.
    try {
        pThis->m_pending.insert(pThis->m_pending.end(), pData + nDone, pData + nLen);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return nLen;
}

int64_t CFdAvio::Seek(void* pOpaque, int64_t nOffset, int nWhence)
{
    auto* pThis = static_cast<CFdAvio*>(pOpaque);
    // Kept bytes belong at the current offset: they must land before the position moves.
    if (!pThis->FlushPending()) return AVERROR(EIO);
    if (nWhence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(pThis->m_nFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is an FFmpeg flag that lseek does not know.
    off_t nPos = lseek(pThis->m_nFd, static_cast<off_t>(nOffset), nWhence & ~AVSEEK_FORCE);
    return nPos < 0 ? AVERROR(errno) : static_cast<int64_t>(nPos);
}
