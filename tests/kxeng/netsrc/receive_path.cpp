/*
 * Builds a running receive graph for tests and checks what comes out of it. A packet given to the
 * source passes through the demultiplexer to the speakers' decoders, and their sinks write to one
 * log that they share under a mutex. The caller waits until nothing is pending, takes the frames
 * and compares them with the packet it sent. Taking them before the wait could leave late frames
 * to be checked against the next packet.
 */
#include "tests/kxeng/netsrc/receive_path.h"

#include <algorithm>
#include <thread>

#include "comp/libKXEng/base/net_limits.h"

namespace netsrctest {

int32_t CEventLog::OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2)
{
    EventRecord event{nCode, nValue1, nValue2};
    // Runs before the lock is taken, so the hook may call Take or raise another event without
    // deadlock; this event is not in the list yet.
    if (fnHook) fnHook(event);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.push_back(event);
    return RES_OK;
}

std::vector<EventRecord> CEventLog::Take()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<EventRecord> events;
    events.swap(m_events);
    return events;
}

FrameRecord Describe(int nSpeaker, const CDatBuf* pBuf)
{
    FrameRecord r;
    r.nSpeaker = nSpeaker;
    r.nOffset = pBuf->GetOffset();
    r.nLength = pBuf->GetLength();
    r.nFlags = pBuf->GetFlags();
    r.nSeq = pBuf->GetSeqValue();
    r.nTimestamp = pBuf->GetTimestamp();
    r.nKey = pBuf->GetStreamKey();
    pBuf->GetUID(&r.nUserLo, &r.nUserHi);
    CParStrmType* pType = nullptr;
    pBuf->GetStrmType(&pType);
    // Without a type the record keeps its zero defaults. GetStrmType hands over a reference,
    // released below once the fields are copied.
    if (pType != nullptr) {
        r.bHasType = true;
        r.nSubType = pType->GetSubType();
        r.nBitRate = pType->GetBitRate();
        PCMFormatRec format{};
        pType->GetPCMFormat(&format);
        r.nRate = format.nSampleRate;
        r.nChannels = format.nChannels;
        pType->Release();
    }
    uint8_t* pData = nullptr;
    int32_t nLen = 0;
    if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr) r.data.assign(pData, pData + nLen);
    return r;
}

const char* CheckFrames(const std::vector<FrameRecord>& frames, const Bytes& packet)
{
    const int32_t nPacket = std::min(static_cast<int32_t>(packet.size()), kMaxNetPacketBytes);
    for (const FrameRecord& f : frames) {
        if ((f.nFlags & DBF_EOS) != 0) {
            if (f.nFlags != DBF_EOS) return "an end of stream carries other flags";
            if (f.nLength != 0 || f.bHasType) return "an end of stream carries bytes or a type";
            continue;
        }
        // The bounds come first because the comparison below reads the packet at this offset. In a
        // 100-byte packet, offset 60 with length 40 passes and length 41 fails.
        if (f.nOffset < 0 || f.nLength <= 0 || f.nOffset + f.nLength > nPacket) return "a frame lies outside its packet";
        if (!std::equal(f.data.begin(), f.data.end(), packet.begin() + f.nOffset)) return "a frame's bytes differ";
        // All three bits must be set and others may be: 0x48C passes, 0x88 fails.
        if ((f.nFlags & 0x8Cu) != 0x8Cu) return "a frame lacks the decoder's flags";
        if (!f.bHasType || f.nRate == 0) return "a frame lacks a usable stream type";
    }
    return nullptr;
}

CFrameSink::CFrameSink(int nSpeaker, Log* pLog, bool bRecord)
    : CParserBase("FrameSink"), m_nSpeaker(nSpeaker), m_pLog(pLog), m_bRecord(bRecord)
{
}

int32_t CFrameSink::GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType)
{
    if (nPin != 0 || ppType == nullptr) return RES_INVALIDARG;
    if (nIndex != 0) return RES_NO_MORE_ITEMS;
    return CParStrmType::CreateAudio(ppType, 0x1006, 48000, 2, 16, STRM_FRAME_DURATION, 0);
}

int32_t CFrameSink::ProcessInput(int32_t, CDatBuf* pBuf)
{
    if (pBuf == nullptr) return RES_OK;
    if (m_bRecord) {
        FrameRecord r = Describe(m_nSpeaker, pBuf);
        std::lock_guard<std::mutex> guard(m_pLog->mutex);
        m_pLog->frames.push_back(std::move(r));
    }
    // Counted after the record is stored, so a thread that sees the count reach n knows the n-th
    // record is already there. Ends of stream count too.
    m_pLog->nCount.fetch_add(1);
    return RES_OK;
}

int32_t CFrameSink::GetInputBufferReq(int32_t nPin, BufferReq* pReq)
{
    if (nPin != 0 || pReq == nullptr) return RES_INVALIDARG;
    *pReq = BufferReq{1, 512, 0};
    return RES_OK;
}

CReceivePath::CReceivePath(int nSpeakers, bool bRecord)
    : m_pSrc(new CNetSrc()), m_pDmx(new CDmx())
{
    m_bBuilt = m_topo.Init() == RES_OK && m_pDmx->SetChannelCount(nSpeakers) == RES_OK;
    m_topo.SetEventSink(&m_events);
    CTopoNode* pSrc = m_topo.AddNode(m_pSrc.get());
    CTopoNode* pDmx = m_topo.AddNode(m_pDmx.get());
    // A failed step clears the flag, and the short circuit then skips the later links, so no null
    // node reaches a connect call.
    m_bBuilt = m_bBuilt && pSrc != nullptr && pDmx != nullptr &&
               m_topo.ConnectPin0(pSrc, pDmx, nullptr, 0) == RES_OK;
    for (int i = 0; i < nSpeakers; ++i) {
        m_decs.emplace_back(new CKXDec());
        m_sinks.emplace_back(new CFrameSink(i, &m_log, bRecord));
        CTopoNode* pDec = m_topo.AddNode(m_decs.back().get());
        CTopoNode* pSink = m_topo.AddNode(m_sinks.back().get());
        // Output i of the demultiplexer feeds decoder i, so the index given to sink i is its
        // speaker number.
        m_bBuilt = m_bBuilt && pDec != nullptr && pSink != nullptr &&
                   m_topo.ConnectPin0(pDec, pSink, nullptr, 0) == RES_OK &&
                   m_topo.Connect(pDmx, i, pDec, 0, nullptr, 0) == RES_OK;
    }
}

CReceivePath::~CReceivePath()
{
    // Unlinking still talks to the parsers, so the graph goes first; the context outlives them.
    m_topo.Uninit();
}

void CReceivePath::WaitDelivered() const
{
    while (m_pSrc->GetPendingCount() != 0) std::this_thread::yield();
}

std::vector<FrameRecord> CReceivePath::TakeFrames()
{
    // nCount is left alone, so FrameCount keeps the total over all takes.
    std::lock_guard<std::mutex> guard(m_log.mutex);
    std::vector<FrameRecord> frames;
    frames.swap(m_log.frames);
    return frames;
}

} // namespace netsrctest
