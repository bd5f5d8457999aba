/*
 * Joins two sides that meet at one queue per input. ProcessInput checks and queues buffers on the
 * callers' threads and releases the semaphore when a speaker queue is deep enough; SysThreadProc
 * answers by popping a buffer from each queue, mixing them and passing the frame to the WMA sink.
 * StartRecorder opens the sink before it raises m_bRecording and starts the thread, and
 * StopRecorder ends the thread before it closes the sink. m_csStartStop serialises these two and
 * guards the file path, m_csType guards the input types and m_csInput the silence buffer.
 */
#include "nodes/rec/rec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "nodes/common/pcm_match.h"
#include "platform/wmf/wmf_system.h"

namespace {

constexpr char16_t kDirSeparator = u'/';

bool IsValidPin(int32_t nPin) { return nPin >= 0 && nPin < CRec::kInputCount; }

} // namespace

CRec::CRec() : CParserBase("rec")
{
    CPCMStrmType::Create(m_silenceType.Put(), CRecMixer::kMixRate, 2, 16, STRM_FRAME_DURATION);
    // Starts at zero, so the writer sleeps until the first release.
    m_hFrameSem = CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr);
}

int32_t CRec::GetConstructResult() const
{
    return m_hFrameSem != nullptr && m_silenceType && m_mixer.HasResamplers() ? RES_OK : RES_OUTOFMEMORY;
}

CRec::~CRec()
{
    // The writer thread uses the sink, the queues and the semaphore, so it has to end before they
    // are torn down.
    if (IsRecording()) StopRecorder();
    m_pWmaSink.reset();
    ClearQueues();
    if (m_hFrameSem != nullptr) CloseHandle(m_hFrameSem);
}

int32_t CRec::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (!IsValidPin(nPin)) return RES_INVALIDARG;
    if (ppType == nullptr) return RES_NULLPOINTER;
    *ppType = nullptr;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    CAutoLock lock(&m_csType);
    if (!m_aTypes[nPin]) return RES_NO_MORE_ITEMS;
    return m_aTypes[nPin]->Clone(ppType);
}

int32_t CRec::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (!IsValidPin(nPin) || pType == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_csType);
    CRefHolder<CPCMStrmType> copy;
    // Both sides of the comparison below must be PCM types, so the copy comes first. When a type
    // is already stored, the copy is only compared and then dropped.
    if (CPCMStrmType::CreateCopy(copy.Put(), pType) != RES_OK || !copy) return RES_OUTOFMEMORY;
    CRefHolder<CPCMStrmType>& stored = m_aTypes[nPin];
    if (!stored) {
        stored = std::move(copy);
        return RES_OK;
    }
    return SameRateBitsAndChannels(stored.Get(), copy.Get()) ? RES_OK : RES_FAIL;
}

int32_t CRec::EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode)
{
    if (!IsValidPin(nPin)) return RES_INVALIDARG;
    if (pnMode == nullptr) return RES_NULLPOINTER;
    *pnMode = LINK_MODE_NONE;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    if (nPin <= kLocalPin) *pnMode = LINK_MODE_PUSH;
    return RES_OK;
}

int32_t CRec::SetInputMode(int32_t nPin, int32_t nMode)
{
    if (!IsValidPin(nPin)) return RES_INVALIDARG;
    if (nPin <= kLocalPin) return nMode == LINK_MODE_PUSH ? RES_OK : RES_FAIL;
    return RES_OK;
}

int32_t CRec::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (!IsValidPin(nPin)) return RES_INVALIDARG;
    if (pReq == nullptr) return RES_NULLPOINTER;
    CAutoLock lock(&m_csType);
    if (!m_aTypes[nPin]) return RES_FAIL;
    *pReq = BufferReq{1, m_aTypes[nPin]->GetFrameBytes(), 0};
    return RES_OK;
}

int32_t CRec::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0) return RES_INVALIDARG;
    // The output answers from the type of input 0, which nothing sets.
    return GetInputBufferReq(0, pReq);
}

int32_t CRec::StopParser()
{
    int32_t nRes = IsRecording() ? StopRecorder() : RES_OK;
    ClearQueues();
    return nRes;
}

int32_t CRec::MakeSilenceBuffer()
{
    // The lock keeps two render threads that arrive together from each making a buffer. Once made,
    // it is kept and shared by later gaps on every speaker input.
    CAutoLock lock(&m_csInput);
    if (m_silence) return RES_OK;
    CRefHolder<CDatBuf> buf;
    // The unlinked output pin's stub pool gives memory blocks without bytes: a buffer that carries no samples.
    int32_t nRes = GetOutputBuffer(0, buf.Put());
    if (nRes != RES_OK) return nRes;
    if (!buf) return RES_FAIL;
    buf->SetStrmType(m_silenceType.Get());
    buf->SetFlags(DBF_SILENT);
    m_silence = std::move(buf);
    return RES_OK;
}

int32_t CRec::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    // Outside a recording a push is accepted and dropped, so callers need not follow the
    // recorder's state. This test comes before the range check: a bad pin also gets RES_OK while
    // nothing is recorded.
    if (!IsRecording() || nPin == 0) return RES_OK;
    if (nPin < 0 || nPin >= kInputCount) return RES_NO_MORE_ITEMS;
    const bool bLocal = nPin == kLocalPin;
    // The speaker switch drops a push before any check of the buffer. The microphone switch is
    // read only at the end, so a local buffer without data is reported even while the microphone
    // is off.
    if (!bLocal && !m_bRemoteSide.load()) return RES_OK;
    int32_t nRes = MakeSilenceBuffer();
    if (nRes != RES_OK) return nRes;
    if (pBuf == nullptr) {
        if (bLocal) return RES_NEED_INPUT;
        // A gap takes a place in the queue like any other buffer. Without it, the later buffers of
        // this speaker would move forward in time, and the push would not count towards the
        // pacing.
        CAutoLock lock(&m_csInput);
        pBuf = m_silence.Get();
    }
    if ((pBuf->GetFlags() & DBF_EOS) != 0) return RES_OK;
    // A silent buffer carries no samples, so only the others must show a data block with a length
    // above zero.
    if ((pBuf->GetFlags() & DBF_SILENT) == 0) {
        uint8_t* pData = nullptr;
        int32_t nLen = 0;
        if (!pBuf->HasDatBlk() || pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr || nLen <= 0)
            return RES_NEED_INPUT;
    }
    if (bLocal) {
        if (m_bLocalSide.load()) Enqueue(nPin, pBuf);
        return RES_OK;
    }
    // The push that brings a queue to 51 releases one frame; 50 buffers of 20 ms are the second of
    // delay. Several speakers do not multiply the pace, because a frame takes one buffer from
    // every queue. With two queues at 50, a push to the first makes 51 and releases; once the
    // writer has run they hold 50 and 49, and the second speaker's push makes 50 and releases
    // nothing.
    if (Enqueue(nPin, pBuf) > kPaceDepth) ReleaseSemaphore(m_hFrameSem, 1, nullptr);
    return RES_OK;
}

int32_t CRec::Enqueue(int32_t nPin, CDatBuf* pBuf)
{
    int32_t nCount = 0;
    m_aQueues[nPin].PushCapped(pBuf, kQueueCap, &nCount);
    return nCount;
}

void CRec::ClearQueues()
{
    for (CRefQueue& queue : m_aQueues) queue.Clear();
}

int32_t CRec::GetQueueCount(int32_t nPin) const
{
    return IsValidPin(nPin) ? m_aQueues[nPin].GetCount() : 0;
}

bool CRec::MixFrame()
{
    // The holders keep the popped buffers referenced until Mix has read them. An input whose queue
    // was empty stays null, which the mixer takes as absent, and so does input 0.
    CRefHolder<CDatBuf> aBufs[kInputCount];
    const CDatBuf* apBufs[kInputCount] = {};
    for (int32_t nPin = kLocalPin; nPin < kInputCount; ++nPin) {
        {
            // Held for the pop alone, so the threads that push do not wait for conversion and
            // mixing.
            CAutoLock lock(m_aQueues[nPin].GetLock());
            m_aQueues[nPin].PopNoLock(aBufs[nPin].Put());
        }
        apBufs[nPin] = aBufs[nPin].Get();
    }
    return m_mixer.Mix(apBufs);
}

void CRec::WriteFrame()
{
    // MixFrame comes first in the test, so the queues move on by one buffer even when there is no
    // sink to write to.
    if (!MixFrame() || !m_pWmaSink || !m_pWmaSink->IsWriting()) return;
    try {
        // A failed write is not retried: the recording goes on with the next frame.
        m_pWmaSink->WriteSample(reinterpret_cast<const uint8_t*>(m_mixer.GetMix()), kFrameBytes);
    } catch (...) {
        KXLog("[Error][CRec][SysThreadProc]: Failed to write!\n");
    }
}

DWORD CRec::SysThreadProc()
{
    if (!m_pWmaSink || m_hFrameSem == nullptr) return static_cast<DWORD>(-1);
    do {
        // When no speaker queue is deep enough, nothing else releases the semaphore, so the
        // release in StopRecorder is what ends this wait.
        WaitForSingleObject(m_hFrameSem, INFINITE);
        WriteFrame();
    } while (IsRecording());
    // What the speakers queued in the last second still goes into the file.
    int32_t nDrain = 0;
    // The deepest speaker queue sets the number of frames: depths of 50 and 48 give 50 more, the
    // last two without the second speaker. The local queue is emptied alongside but does not
    // lengthen the drain; StopRecorder clears what is left in it.
    for (int32_t nPin = kFirstSpeakerPin; nPin < kInputCount; ++nPin)
        nDrain = std::max(nDrain, m_aQueues[nPin].GetCount());
    for (int32_t i = 0; i < nDrain; ++i) WriteFrame();
    return 0;
}

// Called with m_csStartStop held and no writer thread running, so the sink can be freed here.
// Freeing it also closes whatever part of its setup was done.
int32_t CRec::FailStart(int32_t nRes)
{
    m_pWmaSink.reset();
    m_bRecording.store(false);
    ClearQueues();
    return nRes;
}

bool CRec::GetModuleDirectory(std::u16string* pstrDir)
{
    HMODULE hModule = GetModuleHandleW(u"zavo_kx.dll");
    if (hModule == nullptr) {
        KXLog("[Error][CRec][GetModuleDirectory]: Failed to get mod handle!\n");
        return false;
    }
    char16_t szPath[MAX_PATH];
    DWORD nLen = GetModuleFileNameW(hModule, szPath, MAX_PATH);
    if (nLen == 0) {
        KXLog("[Error][CRec][GetModuleDirectory]: Failed to get mod file path!\n");
        return false;
    }
    std::u16string strPath(szPath, nLen);
    // The separator is kept, because the sink appends library names directly: a/b/x.dll gives
    // a/b/. A path without one gives an empty string, and so false.
    size_t nSlash = strPath.rfind(kDirSeparator);
    *pstrDir = nSlash == std::u16string::npos ? std::u16string() : strPath.substr(0, nSlash + 1);
    return !pstrDir->empty();
}

int32_t CRec::StartRecorder()
{
    CAutoLock lock(&m_csStartStop);
    if (IsRecording()) return RES_OK;
    // Freed before the new one is made; a single reset would construct the new sink while the old
    // one still held its file and libraries.
    m_pWmaSink.reset();
    m_pWmaSink.reset(new (std::nothrow) CWmaSink());
    if (!m_pWmaSink) {
        KXLog("[info][StartRecorder] new CWmaSink error\n");
        return FailStart(RES_NULLPOINTER);
    }

    char16_t szSystemDir[MAX_PATH];
    UINT nDirLen = GetSystemDirectoryW(szSystemDir, MAX_PATH);
    // Two more characters are needed, the separator and the terminating zero.
    if (nDirLen == 0 || nDirLen + 2 > MAX_PATH) {
        KXLog("[info][StartRecorder] Failed to get system directory\n");
        return FailStart(RES_FAIL);
    }
    std::u16string strDir(szSystemDir, nDirLen);
    strDir += kDirSeparator;
    // A failed attempt undoes its own loading, so the same sink can try again with the module's
    // directory.
    if (FAILED(m_pWmaSink->InitComAndLibs(strDir))) {
        std::u16string strModuleDir;
        if (!GetModuleDirectory(&strModuleDir) || strModuleDir.size() + 1 > MAX_PATH) {
            KXLog("[info][StartRecorder] Failed to get DLL directory\n");
            return FailStart(RES_FAIL);
        }
        if (FAILED(m_pWmaSink->InitComAndLibs(strModuleDir))) {
            KXLog("[info][StartRecorder] Failed to initialize com and libs\n");
            return FailStart(RES_FAIL);
        }
    }

    if (FAILED(m_pWmaSink->SetProfileIndex(CWmaSink::kRecorderProfile)) || FAILED(m_pWmaSink->SetInputFormat())) {
        KXLog("[info][StartRecorder] Set codec & format error\n");
        return FailStart(RES_INVALIDARG);
    }
    if (FAILED(m_pWmaSink->SetTags())) {
        KXLog("[info][StartRecorder] Set tags error\n");
        return FailStart(RES_INVALIDARG);
    }
    try {
        HRESULT hr = m_pWmaSink->Open(m_strFilePath.c_str());
        // The earlier steps return S_FALSE while others are outstanding, and FAILED lets that
        // pass. Open is the last step, so here S_FALSE means that writing has not begun.
        if (FAILED(hr) || hr == S_FALSE) {
            KXLog("[info][StartRecorder] m_pWmaSink open error\n");
            return FailStart(RES_FAIL);
        }
    } catch (...) {
        KXLog("[info][StartRecorder] catch open error\n");
        return FailStart(RES_FAIL);
    }

    ClearQueues();
    // Releases left from the last recording's final second would let the writer run ahead of the speakers.
    while (WaitForSingleObject(m_hFrameSem, 0) == WAIT_OBJECT_0) {
    }
    // Raised before the thread starts: the loop tests the flag after each frame and would end
    // after the first if it were still down.
    m_bRecording.store(true);
    if (StartWriterThread() != 0) {
        KXLog("[info][StartRecorder] SysThread_Create error\n");
        return FailStart(RES_FAIL);
    }
    return RES_OK;
}

int32_t CRec::StopRecorder()
{
    CAutoLock lock(&m_csStartStop);
    if (!IsRecording()) return RES_OK;
    // Cleared before the release: the writer wakes, mixes one more frame, sees the flag and drains.
    m_bRecording.store(false);
    ReleaseSemaphore(m_hFrameSem, 1, nullptr);
    // Waits for the drain; past 30000 ms it logs an error and keeps waiting, so the writer is never freed under
    // its thread.
    StopThread();
    if (!m_pWmaSink) {
        KXLog("[error] Failed to close file\n");
        return RES_FAIL;
    }
    try {
        // The sink has no lock of its own, so it is closed only after the thread that writes to it
        // has ended.
        m_pWmaSink->Close();
        m_pWmaSink.reset();
    } catch (...) {
        KXLog("[error] Exception ocur when closing file\n");
        return RES_FAIL;
    }
    ClearQueues();
    return RES_OK;
}

int32_t CRec::SetFilePath(const char16_t* pszPath)
{
    if (pszPath == nullptr) return RES_INVALIDARG;
    CAutoLock lock(&m_csStartStop);
    // The sink copies the path when it opens, so a change made during a recording applies to the
    // next one.
    if (m_strFilePath == pszPath) return RES_OK;
    try {
        m_strFilePath = std::u16string(pszPath);
    } catch (const std::bad_alloc&) {
        return RES_NULLPOINTER;
    }
    return RES_OK;
}

std::u16string CRec::GetFilePath()
{
    CAutoLock lock(&m_csStartStop);
    return m_strFilePath;
}
