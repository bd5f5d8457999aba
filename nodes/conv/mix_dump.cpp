/*
 * Writes queued audio buffers to numbered files on a thread of its own, so that callers don't do
 * the disk work. Callers record requests, names and format under one lock and raise a semaphore;
 * the thread then takes a snapshot and does the file work without that lock. The open file, its
 * buffer count and the open flag belong to the thread alone.
 */
#include "nodes/conv/mix_dump.h"

#include "comp/libKXEng/base/autolock.h"

namespace {

constexpr LONG kMaxWakes = 0x7fffffff;

bool EndsWithSeparator(const std::string& strDir)
{
    return !strDir.empty() && (strDir.back() == '/' || strDir.back() == '\\');
}

} // namespace

CMixDump::CMixDump() : m_hSem(CreateSemaphoreW(nullptr, 0, kMaxWakes, nullptr))
{
    InitializeCriticalSection(&m_cs);
    CDatBlk* pBlk = nullptr;
    if (CDatBuf::Create(m_silence.Put()) && CDatBlk::Create(&pBlk, kSilenceBytes) == 0)
        m_silence->AttachDatBlk(pBlk, 0, kSilenceBytes);
    // Without a semaphore the thread could not be woken to stop: it is not started then.
    if (m_hSem != nullptr) StartThread();
}

CMixDump::~CMixDump()
{
    {
        // The stop request must be in place before the wake, and the semaphore and the lock can go
        // only after the thread has ended, because its loop uses both.
        CAutoLock lock(&m_cs);
        m_requests.bStop = true;
    }
    Wake();
    StopThread();
    if (m_hSem != nullptr) CloseHandle(m_hSem);
    DeleteCriticalSection(&m_cs);
}

void CMixDump::Wake()
{
    if (m_hSem != nullptr) ReleaseSemaphore(m_hSem, 1, nullptr);
}

void CMixDump::SetFormat(int32_t nRate, int32_t nChannels)
{
    CAutoLock lock(&m_cs);
    m_nRate = nRate;
    m_nChannels = nChannels;
}

void CMixDump::SetNames(const std::string& strDir, const std::string& strPrefix, const std::string& strSuffix)
{
    CAutoLock lock(&m_cs);
    m_strDir = strDir;
    m_strPrefix = strPrefix;
    m_strSuffix = strSuffix;
    // There is no wake here: a closed dump reads the names at its next enable, an open one acts on
    // the flag at the next queued buffer or request.
    m_requests.bPathChanged = true;
    m_bSetUp.store(true);
}

void CMixDump::RequestEnable(bool bEnable)
{
    {
        CAutoLock lock(&m_cs);
        m_requests.bEnable = bEnable;
        m_requests.bDisable = !bEnable;
    }
    Wake();
}

void CMixDump::Queue(CDatBuf* pBuf)
{
    if (pBuf == nullptr || m_queue.Push(pBuf) != RES_OK) return;
    Wake();
}

std::string CMixDump::NextFileName()
{
    // This platform's separator is "/"; a directory already ending in "/" or "\" gets none, and an empty one
    // names the current directory.
    std::string strName = m_strDir;
    if (!strName.empty() && !EndsWithSeparator(strName)) strName += '/';
    // Directory "out", prefix "mix" and suffix ".wav" give out/mix0.wav, then out/mix1.wav; new
    // names don't restart the count.
    strName += m_strPrefix + std::to_string(m_nFileCounter++) + m_strSuffix;
    return strName;
}

void CMixDump::WriteQueued()
{
    for (;;) {
        CRefHolder<CDatBuf> buf;
        m_queue.Pop(buf.Put());
        if (!buf) return;
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        if (buf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen <= 0) continue;
        m_wave.Append(pData, nLen);
        ++m_nBuffersInFile;
    }
}

DWORD CMixDump::SysThreadProc()
{
    for (;;) {
        WaitForSingleObject(m_hSem, INFINITE);
        Requests req;
        std::string strName;
        int32_t nRate = 0;
        int32_t nChannels = 0;
        {
            CAutoLock lock(&m_cs);
            // Taken and cleared in one locked step, so a request made later stays for the next
            // wake.
            req = m_requests;
            m_requests = Requests{};
            nRate = m_nRate;
            nChannels = m_nChannels;
        }
        const bool bNewFile = m_bFileOpen && (req.bPathChanged || m_nBuffersInFile >= kBuffersPerFile);
        if (m_bFileOpen && (bNewFile || req.bStop || req.bDisable)) {
            // Buffers queued before the switch-off or the change still belong to this file.
            if (!bNewFile) WriteQueued();
            m_wave.Close();
            m_bFileOpen = false;
        }
        if (req.bStop) {
            m_queue.Clear();
            return 0;
        }
        if (bNewFile || req.bEnable) {
            {
                CAutoLock lock(&m_cs);
                strName = NextFileName();
            }
            m_bFileOpen = m_wave.Open(static_cast<int16_t>(nChannels), nRate, strName) == 0;
            m_nBuffersInFile = 0;
        }
        // Without an open file, because the dump is off or Open failed, the queue is emptied so
        // that it doesn't keep buffers alive.
        if (!m_bFileOpen)
            m_queue.Clear();
        else
            WriteQueued();
    }
}
