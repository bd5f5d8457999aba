// The network source: receive operations, the queue and the delivery thread.
#include "comp/libKXEng/netsrc/net_src.h"

#include <cstring>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/base/autolock.h"
#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/net_limits.h"
#include "comp/libKXEng/netsrc/arrival_clock.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/netsrc/voice_type.h"
#include "platform/win/thread.h"

namespace {

// A release of the semaphore ends the wait early; the timeout only bounds how long an idle thread
// sleeps.
constexpr DWORD kDeliveryWaitMs = 6000;
constexpr uint8_t kEosOptionsStream = FMT_V3_LEN | FMT_V3_SID; // 0x41: 1-byte prefixes, stream identifier
constexpr uint8_t kEosOptionsUser = FMT_V3_LEN;                // 0x40: the user id travels in the buffer
constexpr uint32_t kUserFlags = DBF_STAMP | DBF_UID | DBF_UIDPKT;

} // namespace

CNetSrc::CNetSrc()
    : CPushSrcParserBase("NetSrc"), m_hQueueSem(CreateSemaphoreW(nullptr, 0, 0x7fffffff, nullptr))
{
    InitializeCriticalSection(&m_csRecv);
}

// The order matters: the test sound that feeds a node ends first, then the delivery thread is
// waited for, and only then do the semaphore and the lock they use go away.
CNetSrc::~CNetSrc()
{
    StopTestSound();
    BeforeStopParser();
    if (m_hQueueSem != nullptr) CloseHandle(m_hQueueSem);
    DeleteCriticalSection(&m_csRecv);
}

int32_t CNetSrc::GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0) return RES_INVALIDARG;
    return OfferVoiceType(nIndex, ppType);
}

int32_t CNetSrc::SetOutputType(int32_t, const CParStrmType*)
{
    return RES_OK;
}

int32_t CNetSrc::GetOutputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, kMaxNetPacketBytes, 0};
    return RES_OK;
}

int32_t CNetSrc::AfterStartParser()
{
    CAutoLock lock(&m_csRecv);
    // A second start while running changes nothing and reports success.
    if (m_bRunning.load()) return RES_OK;
    if (m_hQueueSem == nullptr) return RES_FAIL;
    // This must be cleared before the thread starts, or after an earlier stop the delivery loop
    // would end without delivering anything.
    m_bStop.store(false);
    // Packets are accepted only once a thread is there to deliver them.
    if (m_thread.StartThread(&CNetSrc::DeliveryThreadProc, this) != 0) return RES_FAIL;
    SetThreadPriority(m_thread.GetThreadHandle(), THREAD_PRIORITY_TIME_CRITICAL);
    m_bRunning.store(true);
    return RES_OK;
}

int32_t CNetSrc::BeforeStopParser()
{
    {
        CAutoLock lock(&m_csRecv);
        m_bRunning.store(false);
        m_bStop.store(true);
        // This wakes a waiting delivery thread, which then sees m_bStop instead of sleeping out
        // its timeout. The lock lets a receive operation already under way finish its push first,
        // so the Clear below catches that packet too.
        if (m_hQueueSem != nullptr) ReleaseSemaphore(m_hQueueSem, 1, nullptr);
    }
    // Waited for outside the receive lock: the delivery thread raises the host's events, and a handler may call
    // a receive operation, which takes that lock.
    m_thread.StopThread();
    m_queue.Clear();
    m_nPending.store(0);
    return RES_OK;
}

int32_t CNetSrc::ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nType)
{
    // Only type 1 is marked; every other value is treated like 0.
    const uint32_t nFlags = nType == 1 ? DBF_STAMP | DBF_TYPE1 : DBF_STAMP;
    return Receive(Arrival{pBuf, nLen, 0, 0, nFlags, 0, 0});
}

int32_t CNetSrc::ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi)
{
    return Receive(Arrival{pBuf, nLen, 0, 0, kUserFlags, nUIDLo, nUIDHi});
}

int32_t CNetSrc::ReceiveEOS(uint32_t nStreamId)
{
    // Null bytes with a length of 0 pass the argument check in Receive. The options, being
    // nonzero, make FillBuffer write the packet itself.
    return Receive(Arrival{nullptr, 0, kEosOptionsStream, nStreamId, DBF_STAMP, 0, 0});
}

int32_t CNetSrc::ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi)
{
    return Receive(Arrival{nullptr, 0, kEosOptionsUser, 0, kUserFlags, nUIDLo, nUIDHi});
}

// Bad arguments fail even while the node is stopped; a valid packet is then dropped with success.
// The lock is held to the end, so packets enter the queue in the order they are stamped.
int32_t CNetSrc::Receive(const Arrival& arrival)
{
    if (arrival.nLen < 0 || (arrival.pBytes == nullptr && arrival.nLen > 0)) return RES_FAIL;
    CAutoLock lock(&m_csRecv);
    if (!m_bRunning.load()) return RES_OK;
    // The count includes the packet being delivered, since DeliveryLoop subtracts it only after
    // DeliverOutput returns. With 999 pending one more is taken; at 1000 it is refused.
    if (m_nPending.load() >= kMaxQueuedPackets) {
        const int32_t nDrops = m_nQueueDrops.fetch_add(1) + 1;
        // Logs the 1st, 1000th, 2000th drop and so on, so a long stall does not flood the log.
        if (nDrops == 1 || nDrops % 1000 == 0)
            KXLog("[Warn][CNetSrc][ReceiveNetPacket] queue full, %d packets dropped\n", nDrops);
        return RES_FAIL;
    }
    CDatBuf* pFresh = nullptr;
    if (GetOutputBuffer(0, &pFresh) != RES_OK || pFresh == nullptr) return RES_FAIL;
    auto pBuf = CRefHolder<CDatBuf>::Adopt(pFresh);
    const int32_t nBytes = FillBuffer(arrival, pBuf.Get());
    pBuf->SetTimestamp(NextArrivalTime100ns());
    pBuf->SetFlags(arrival.nFlags);
    if ((arrival.nFlags & DBF_UID) != 0) pBuf->SetUID(arrival.nUIDLo, arrival.nUIDHi);
    pBuf->SetLength(nBytes);
    if (m_queue.Push(pBuf.Get()) != RES_OK) return RES_FAIL;
    m_nPending.fetch_add(1);
    // Released after the push, so the thread wakes to a packet that is already queued.
    ReleaseSemaphore(m_hQueueSem, 1, nullptr);
    return RES_OK;
}

// Returns 0 when the buffer has no memory. Host bytes are cut to the room: 1200 bytes into room
// for 1000 give 1000, and Receive sets that as the buffer's length.
int32_t CNetSrc::FillBuffer(const Arrival& arrival, CDatBuf* pBuf)
{
    uint8_t* pData = nullptr;
    pBuf->GetData(nullptr, &pData);
    const int32_t nRoom = pBuf->GetCapacity();
    if (pData == nullptr || nRoom <= 0) return 0;
    if (arrival.cEosOptions == 0) {
        const int32_t nCopy = arrival.nLen < nRoom ? arrival.nLen : nRoom;
        if (nCopy > 0) std::memcpy(pData, arrival.pBytes, static_cast<size_t>(nCopy));
        return nCopy;
    }
    fmt_info_t info{};
    info.nSize = sizeof(fmt_info_t);
    info.cOptions = arrival.cEosOptions;
    info.cType = FMT_TYPE_CMD;
    info.nStreamId = arrival.nStreamId;
    int nLen = 0;
    // nLen starts at 0, so the buffer counts as empty unless the encoder reports a length.
    fmt_enc_eos_v3(&info, pData, nRoom, &nLen);
    return nLen;
}

DWORD CNetSrc::DeliveryThreadProc(void* pArg)
{
    static_cast<CNetSrc*>(pArg)->DeliveryLoop();
    return 0;
}

// Each wake or timeout takes at most one packet, matching the one release per push. Semaphore
// counts left over from an earlier run only cause passes that find the queue empty. Once m_bStop
// is seen, the remaining packets stay queued for BeforeStopParser to drop.
void CNetSrc::DeliveryLoop()
{
    WaitForSingleObject(m_hQueueSem, kDeliveryWaitMs);
    while (!m_bStop.load()) {
        CDatBuf* pTaken = nullptr;
        m_queue.Pop(&pTaken);
        if (pTaken != nullptr) {
            auto pBuf = CRefHolder<CDatBuf>::Adopt(pTaken);
            if (CParserNotify* pNotify = GetNotify()) pNotify->DeliverOutput(0, pBuf.Get());
            // The packet is counted off even when there was no receiver to deliver it to, so the
            // count cannot fill up and block Receive.
            m_nPending.fetch_sub(1);
        }
        WaitForSingleObject(m_hQueueSem, kDeliveryWaitMs);
    }
}
