#include "devices/sources/wave_ipc_bridge.h"

#include <chrono>
#include <mutex>
#include <new>
#include <random>

#include "comp/libKXEng/base/log.h"
#include "devices/base/log_limit.h"
#include "platform/win/thread.h"

namespace {

constexpr uint32_t kFormatBytes = 18;

} // namespace

HookItemPtr HookItemFromRecord(const hookring::SRecord& rec, bool* pbWanted)
{
    *pbWanted = true;
    switch (rec.kind) {
    case hookring::EKind::Audio:
        return NewHookItem(1, rec.pPayload, rec.nPayload, rec.nPayload);
    case hookring::EKind::Format: // a short format record gives zeros
        return NewHookItem(0, rec.pPayload, rec.nPayload >= kFormatBytes ? kFormatBytes : 0, kFormatBytes);
    case hookring::EKind::Volume:
        *pbWanted = rec.nPayload == 4;
        return *pbWanted ? NewHookItem(2, rec.pPayload, 4, 4) : nullptr;
    case hookring::EKind::Events:
        *pbWanted = rec.nPayload >= 4;
        return *pbWanted ? NewHookItem(3, rec.pPayload, 4, 4) : nullptr;
    case hookring::EKind::None:
        break;
    }
    *pbWanted = false;
    return nullptr;
}

int NewCommunicateId()
{
    static std::mutex s_lock;
    static std::mt19937 s_gen = [] {
        std::random_device device;
        std::seed_seq seed{device(), static_cast<unsigned>(GetCurrentProcessId()),
                           static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        return std::mt19937(seed);
    }();
    std::lock_guard<std::mutex> guard(s_lock);
    return std::uniform_int_distribution<int>(1, 65535)(s_gen);
}

int CWaveIpcDecoder::Open()
{
    m_pReceive.reset(new (std::nothrow) uint8_t[kReceiveSize]());
    m_pReader.reset(new (std::nothrow) CWaveBufShareMemReader(m_nId));
    if (!m_pReceive || !m_pReader || m_pReader->Open() != 0) {
        m_pReader.reset();
        return -1;
    }
    return 0;
}

int CWaveIpcDecoder::ReadRecord(hookring::SRecord* pRecord)
{
    *pRecord = hookring::SRecord();
    CSharedMemStaticQueue* pQueue = m_pReader ? m_pReader->Queue() : nullptr;
    if (!pQueue || pQueue->Pop(m_pReceive.get(), kReceiveSize) != 0) return -1;
    const uint32_t nLength = hookring::ReadU32(m_pReceive.get());
    *pRecord = hookring::ParseRecord(m_pReceive.get(), nLength);
    m_nLastBufferId = pRecord->nBufferId;
    return 0;
}

CWaveIpcBridgeThread::CWaveIpcBridgeThread() : m_thread(this, &CWaveIpcBridgeThread::Run) {}

CWaveIpcBridgeThread::~CWaveIpcBridgeThread()
{
    Stop();
    Join();
    Close();
}

int CWaveIpcBridgeThread::Init(int nId)
{
    m_nId = nId == -1 ? NewCommunicateId() : nId;
    m_pQueue.reset(new (std::nothrow) CHookItemQueue());
    if (!m_pQueue || !m_pQueue->IsValid()) {
        m_pQueue.reset();
        KXLog("[Error][CWaveIpcBridgeThread]: Create Data-Queue Failed!\n");
        return -1;
    }
    m_pDecoder.reset(new (std::nothrow) CWaveIpcDecoder(m_nId));
    if (!m_pDecoder) {
        m_pQueue.reset();
        KXLog("[Error][CWaveIpcBridgeThread]: Create IPC-Decoder Failed!\n");
        return -1;
    }
    if (m_pDecoder->Open() != 0) {
        KXLog("[Error][CWaveIpcBridgeThread]: Open IPC-Decoder Failed!\n");
        m_pDecoder.reset();
        m_pQueue.reset();
        return -1;
    }
    return 0;
}

int CWaveIpcBridgeThread::Start()
{
    KXLog("[Info][CWaveIpcBridgeThread]: Start\n");
    m_bStop = false;
    return m_thread.Start() == 0 ? 0 : -1;
}

int CWaveIpcBridgeThread::Stop()
{
    if (m_bStop.exchange(true)) return 0;
    KXLog("[Info][CWaveIpcBridgeThread]: Stop\n");
    if (m_pQueue) SetEvent(m_pQueue->StopEvent());
    CWaveBufShareMemReader* pReader = m_pDecoder ? m_pDecoder->Reader() : nullptr;
    if (pReader) {
        pReader->SignalNamedStop();
        pReader->SignalOwnStop();
        if (pReader->Queue()) pReader->Queue()->StopWrite(true);
    }
    return 0;
}

void CWaveIpcBridgeThread::Join() { m_thread.Join(); }

void CWaveIpcBridgeThread::Close()
{
    if (m_pQueue) m_pQueue->Clear();
    m_pDecoder.reset();
}

void CWaveIpcBridgeThread::Run()
{
    KXLog("[Info][CWaveIpcBridgeThread]: Start Getting Data\n");
    CWaveBufShareMemReader* pReader = m_pDecoder ? m_pDecoder->Reader() : nullptr;
    if (!pReader || !m_pQueue) {
        KXLog("[Error][CWaveIpcBridgeThread]: Thread for Getting Data Run Error!\n");
        if (!pReader) KXLog("[Error][CWaveIpcBridgeThread]: Invalid IPC-Decoder!\n");
        if (!m_pQueue) KXLog("[Error][CWaveIpcBridgeThread]: Invalid Data-Queue!\n");
        return;
    }
    uint32_t nExpectedId = 0;
    // A failed pop, or a ring's worth of bytes since the last wait, makes the next round wait for a signal, so a
    // malformed ring, a record that stays or one that wraps onto itself cannot keep the thread busy.
    bool bMustWait = false;
    uint64_t nSinceWait = 0;
    while (!m_bStop.load()) {
        bool bWaited = false;
        if (pReader->WaitForData(bMustWait || nSinceWait >= hookring::kDataCapacity, &bWaited) != 0) break;
        if (bWaited) nSinceWait = 0;
        if (m_bStop.load()) break;
        hookring::SRecord rec;
        bMustWait = m_pDecoder->ReadRecord(&rec) != 0;
        if (!bMustWait) nSinceWait += rec.nPayload + hookring::kRecordHead;
        const uint32_t nLastId = m_pDecoder->LastBufferId();
        if (nLastId != nExpectedId)
            KXLOG_FIRST(100, "[Warning][CWaveIpcBridgeThread]: Required buf ID:%u, but it now is %u\n", nExpectedId,
                        nLastId);
        nExpectedId = nLastId + 1;

        switch (rec.kind) {
        case hookring::EKind::Format:
            KXLOG_FIRST(100, "[Info][CWaveIpcBridgeThread]: Audio_Data_Format\n");
            for (int nTry = 0; nTry < 3 && pReader->Queue()->ReceiveFormatConfirm() != 0; ++nTry) {
            }
            break;
        case hookring::EKind::Volume:
            KXLOG_FIRST(100, "[Info][CWaveIpcBridgeThread]: Audio_Data_Volume\n");
            break;
        case hookring::EKind::Events:
            KXLOG_FIRST(100, "[Info][CWaveIpcBridgeThread]: Audio_Data_Events\n");
            break;
        default:
            break;
        }
        bool bWanted = false;
        HookItemPtr pItem = HookItemFromRecord(rec, &bWanted);
        if (!bWanted) continue;
        if (!pItem) {
            KXLOG_FIRST(100, "[Error][CWaveIpcBridgeThread]: Alloc Failed!\n");
            continue;
        }
        m_pQueue->Push(std::move(pItem));
    }
    KXLog("[Info][CWaveIpcBridgeThread]: Stop, Exit Thread!\n");
}
