// The network sink node and its send thread.
#include "comp/libKXEng/netsink/net_sink.h"

#include <algorithm>

#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/buffers/strm_type_make.h"
#include "comp/libKXEng/graph/topo_ctx.h"
#include "platform/win/thread.h"

namespace {

constexpr int32_t kInputBytes = 512;
constexpr int32_t kQueueLogAbove = 3;
constexpr LONG kSemMax = 0x7fffffff;
constexpr int32_t kFecNone = 0;
constexpr int32_t kFecDouble = 1;
constexpr int32_t kResendCount = 2;

bool IsEos(const CDatBuf* pBuf)
{
    return (pBuf->GetFlags() & DBF_EOS) != 0;
}

} // namespace

// A position in m_aFec is also the mode number SetFEC takes: 0 none, 1 double. The resend
// algorithm sits third so that the loops over the array reach it, but ApplyPendingFec lets no mode
// select it.
CNetSink::CNetSink()
    : CRndBase("NetSink"), m_hSendSem(CreateSemaphoreW(nullptr, 0, kSemMax, nullptr)),
      m_aFec{&m_fecNone, &m_fecDouble, &m_fecResend}
{
    InitializeCriticalSection(&m_csFec);
    // The algorithms share the one history that SendAudio and SendEndOfStream fill, so they can
    // find packets already sent.
    for (CFECAlgo* pAlgo : m_aFec) pAlgo->SetHistory(&m_history);
}

CNetSink::~CNetSink()
{
    // The thread waits on the semaphore and takes the lock, so it has to be gone before either is
    // destroyed.
    EndThread();
    if (m_hSendSem != nullptr) CloseHandle(m_hSendSem);
    DeleteCriticalSection(&m_csFec);
}

int32_t CNetSink::GetConstructResult() const
{
    return m_hSendSem != nullptr ? RES_OK : RES_OUTOFMEMORY;
}

int32_t CNetSink::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0 || ppType == nullptr) return RES_INVALIDARG;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return MakeStrmType(STRM_MAJOR_VOICE, STRM_SUBTYPE_VOICE, ppType);
}

int32_t CNetSink::SetInputType(int32_t nPin, const CParStrmType* pType)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pType == nullptr) return RES_OK;
    bool bVoice = pType->GetMajorType() == STRM_MAJOR_VOICE && pType->GetSubType() == STRM_SUBTYPE_VOICE;
    return bVoice ? RES_OK : RES_FAIL;
}

int32_t CNetSink::GetInputId(int32_t nPin, int64_t* pnId)
{
    if (nPin != 0 || pnId == nullptr) return RES_INVALIDARG;
    *pnId = 0;
    return RES_OK;
}

int32_t CNetSink::SetInputId(int32_t nPin, const int64_t*)
{
    return nPin != 0 ? RES_INVALIDARG : RES_OK;
}

int32_t CNetSink::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kInputBytes, 0};
    return RES_OK;
}

int32_t CNetSink::ProcessInput(int32_t nPin, CDatBuf* pBuf)
{
    if (nPin != 0) return RES_INVALIDARG;
    if (pBuf == nullptr) return RES_NULLPOINTER;
    // Read under the same lock as the push, so the count includes this packet and no other
    // thread's change in between.
    int32_t nCount = 0;
    {
        CAutoLock lock(m_sendQueue.GetLock());
        int32_t nRes = m_sendQueue.PushNoLock(pBuf);
        if (nRes != RES_OK) return nRes;
        nCount = m_sendQueue.GetCountNoLock();
    }
    if (nCount > kQueueLogAbove) KXLog("[INFO] NetSink -- Queue Size [%d]\n", nCount);
    // Released after the push, so the woken thread finds the packet. One wake may drain several
    // packets; the wakes left over find an empty queue and go back to waiting.
    ReleaseSemaphore(m_hSendSem, 1, nullptr);

    if (IsEos(pBuf)) {
        m_nQueueMax.store(0, std::memory_order_relaxed);
    } else {
        // The cast rounds down, so the maximum does reach 0: with short queues 10 becomes 9, then
        // 8, and at last 1 becomes 0.
        int32_t nDecayed = static_cast<int32_t>(m_nQueueMax.load(std::memory_order_relaxed) * 0.97);
        m_nQueueMax.store(std::max(nCount, nDecayed), std::memory_order_relaxed);
    }
    m_nIn.fetch_add(1, std::memory_order_relaxed);
    return RES_OK;
}

// An earlier send thread is ended first, because the history and the algorithms are used without a
// lock and may be reset only while no thread runs. The stop flag is cleared after that and before
// the new thread starts, which would otherwise leave at its first wake.
int32_t CNetSink::StartParser()
{
    EndThread();
    m_history.Clear();
    m_nIn = m_nOut = m_nFec = m_nEosOut = 0;
    for (CFECAlgo* pAlgo : m_aFec) pAlgo->Restart();
    m_bStop.store(false);
    m_bLoopRender.store(false);
    if (m_hSendSem == nullptr || m_thread.StartThread(&CNetSink::SendThreadProc, this) != 0) return RES_FAIL;
    SetThreadPriority(m_thread.GetThreadHandle(), THREAD_PRIORITY_TIME_CRITICAL);
    m_nQueueMax.store(0, std::memory_order_relaxed);
    return RES_OK;
}

int32_t CNetSink::StopParser()
{
    m_bLoopRender.store(false);
    KXLog("[Info][CNetSink][StopParser] in: %d, out: %d, fec: %d, eosout: %d\n", m_nIn.load(), m_nOut.load(),
          m_nFec.load(), m_nEosOut.load());
    // The queue and the history are cleared only after the thread has gone, since it may still be
    // storing and sending a packet until then.
    EndThread();
    m_sendQueue.Clear();
    m_nQueueMax.store(0, std::memory_order_relaxed);
    m_history.Clear();
    return RES_OK;
}

// Returns at once when there is no thread, so start, stop and destructor can each call it. The
// flag is set before the semaphore is released: the other way round, the thread could wake, miss
// the flag and wait again.
void CNetSink::EndThread()
{
    HANDLE hThread = m_thread.GetThreadHandle();
    if (hThread == nullptr) return;
    m_bStop.store(true);
    ReleaseSemaphore(m_hSendSem, 1, nullptr);
    WaitForSingleObject(hThread, INFINITE);
    m_thread.StopThread();
}

// Just one change is kept. Two calls before the next packet leave the later one, and a refused
// mode shows only in ApplyPendingFec, not in the result here.
int32_t CNetSink::SetFEC(int32_t, int32_t nMode, int32_t nCount, int32_t nBack)
{
    CAutoLock lock(&m_csFec);
    m_fecChange.bPending = true;
    m_fecChange.nMode = nMode;
    m_fecChange.nCount = nCount;
    m_fecChange.nBack = nBack;
    return RES_OK;
}

void CNetSink::SetNetworkSink(CNetworkSink* pSink, CNetLoopTarget* pLoopTarget)
{
    // The release stores pair with the acquire loads in SendLoop, so the send thread sees a sink
    // or target as it was set up before this call.
    m_pHostSink.store(pSink, std::memory_order_release);
    m_pLoopTarget.store(pLoopTarget, std::memory_order_release);
}

void CNetSink::EnableLoopRender(bool bLoop)
{
    m_bLoopRender.store(bLoop, std::memory_order_release);
}

NetSinkCounters CNetSink::GetCounters() const
{
    return NetSinkCounters{m_nIn.load(), m_nOut.load(), m_nFec.load(), m_nEosOut.load()};
}

DWORD CNetSink::SendThreadProc(void* pArg)
{
    return static_cast<CNetSink*>(pArg)->SendLoop();
}

DWORD CNetSink::SendLoop()
{
    for (;;) {
        WaitForSingleObject(m_hSendSem, INFINITE);
        // Looked at only after a wake: a drain under way empties the queue first, while packets
        // still queued at a wake with the flag set are not sent.
        if (m_bStop.load()) return 0;
        // Drain without waiting between packets; wait again once the queue is empty.
        for (;;) {
            // Runs before the packet is taken, so a change already holds for the extras that
            // follow that packet.
            ApplyPendingFec();
            CDatBuf* pPacket = nullptr;
            m_sendQueue.Pop(&pPacket);
            if (pPacket == nullptr) break;
            auto pHeld = CRefHolder<CDatBuf>::Adopt(pPacket);
            // Loaded once per packet: a sink cleared meanwhile is never called through null.
            CNetworkSink* pSink = m_pHostSink.load(std::memory_order_acquire);
            bool bLoop = m_bLoopRender.load(std::memory_order_acquire);
            CNetLoopTarget* pLoop = m_pLoopTarget.load(std::memory_order_acquire);
            if (IsEos(pPacket))
                SendEndOfStream(pSink, bLoop);
            else
                SendAudio(pPacket, pSink, pLoop, bLoop);
            // Comes after the packet itself, which by now is numbered and in the history the
            // algorithms look into.
            SendExtras(pSink);
        }
    }
}

void CNetSink::ApplyPendingFec()
{
    CAutoLock lock(&m_csFec);
    if (!m_fecChange.bPending) return;
    // Cleared before the mode is checked, so an unknown mode is dropped once and not tried again
    // at each packet.
    m_fecChange.bPending = false;
    const FecChange& change = m_fecChange;
    if (change.nMode != kFecNone && change.nMode != kFecDouble) return;
    // Going from 0 to 1 stops the old algorithm and configures the new one. The same mode with
    // other values goes to OnConfigure, and the algorithm is not stopped.
    if (change.nMode != m_nFecIndex) {
        m_aFec[m_nFecIndex]->Stop();
        m_nFecIndex = change.nMode;
        m_aFec[m_nFecIndex]->Configure(change.nStart, m_nFecIndex, change.nCount, change.nBack);
    } else {
        m_aFec[m_nFecIndex]->OnConfigure(change.nStart, m_nFecIndex, change.nCount, change.nBack);
    }
    m_fecResend.Configure(change.nStart, m_nFecIndex, kResendCount, 0);
}

void CNetSink::SendAudio(CDatBuf* pPacket, CNetworkSink* pSink, CNetLoopTarget* pLoop, bool bLoop)
{
    // Stored before the sink is tested, so numbers advance and the history fills even while no
    // host sink is set.
    int32_t nNumber = m_history.Store(pPacket);
    if (pSink == nullptr) return;
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pPacket->GetData(&nLen, &pData) != RES_OK) return;
    m_nOut.fetch_add(1, std::memory_order_relaxed);
    if (!bLoop)
        pSink->SendPacket(pData, nLen, nNumber);
    else if (pLoop != nullptr)
        pLoop->ReceiveNetPacket(pData, nLen, 0);
}

// The end of stream travels as a fresh empty buffer with a packet number of its own. Without a
// pool or a buffer it returns before Store, so no number is used up.
void CNetSink::SendEndOfStream(CNetworkSink* pSink, bool bLoop)
{
    CTopoCtx* pCtx = GetOwner();
    CDatBufAlloc* pPool = pCtx != nullptr ? pCtx->GetBufPool() : nullptr;
    CDatBuf* pFresh = nullptr;
    if (pPool == nullptr || pPool->Alloc(&pFresh) != RES_OK || pFresh == nullptr) return;
    auto pHeld = CRefHolder<CDatBuf>::Adopt(pFresh);
    pFresh->SetLength(0);
    // Flagged before it is stored, because SendExtras recognises the marker by this flag and does
    // not repeat it.
    pFresh->SetFlags(DBF_EOS);
    int32_t nNumber = m_history.Store(pFresh);
    if (pSink == nullptr) return;
    m_nEosOut.fetch_add(1, std::memory_order_relaxed);
    if (!bLoop) pSink->SendEOS(nNumber);
}

void CNetSink::SendExtras(CNetworkSink* pSink)
{
    // Resend goes first, then the algorithm of the current mode. Each gives at most one packet per
    // round, so at most two extras follow a packet.
    CFECAlgo* const apAlgos[] = {&m_fecResend, m_aFec[m_nFecIndex]};
    for (CFECAlgo* pAlgo : apAlgos) {
        CDatBuf* pExtra = nullptr;
        if (pAlgo->GetPacket(&pExtra) != FEC_PACKET || pExtra == nullptr || IsEos(pExtra)) continue;
        int32_t nLen = 0;
        uint8_t* pData = nullptr;
        if (pSink == nullptr || pExtra->GetData(&nLen, &pData) != RES_OK || nLen <= 0) continue;
        // An extra keeps the number it was stored under and takes no new one.
        pSink->SendPacket(pData, nLen, static_cast<int32_t>(pExtra->GetSeqValue() & 0xFFFF));
        m_nFec.fetch_add(1, std::memory_order_relaxed);
    }
}
