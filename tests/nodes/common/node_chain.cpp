/*
 * Runs blocks through a small topology and turns what comes out into plain values a test can
 * compare. Build wires the nodes and must come first, because Push and Feed take their buffers
 * from the sources it creates. Push gives the filled buffer to the source's notify and lets the
 * topology carry it on, while Feed calls the parser itself and reads its results. On both paths
 * the sink's callback copies what reaches it into m_seen under m_mutex, where Seen reads it.
 */
#include "tests/nodes/common/node_chain.h"

#include <algorithm>
#include <cstring>

namespace nodetest {

int32_t CEventRecorder::OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({nCode, nValue1, nValue2});
    return 0;
}

// Returns a copy made under the lock, so a test can go through it while further events are
// recorded.
std::vector<std::array<int32_t, 3>> CEventRecorder::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void CEventRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

// The value rises per frame, not per sample: Ramp(3, 2, 1) gives 1, 1, 2, 2, 3, 3.
std::vector<int16_t> Ramp(int32_t nFrames, int32_t nChannels, int16_t nStart)
{
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < nFrames; ++i)
        for (int32_t c = 0; c < nChannels; ++c) samples.push_back(static_cast<int16_t>(nStart + i));
    return samples;
}

std::vector<int16_t> Noise(size_t nSamples, int32_t nAmplitude, uint32_t nSeed)
{
    std::vector<int16_t> samples(nSamples);
    uint32_t nState = nSeed;
    for (int16_t& s : samples) {
        nState = nState * 1664525u + 1013904223u;
        // The upper 16 bits of the state, 0 to 65535, are scaled to 0 .. 2 * nAmplitude and then
        // centred on zero. With nAmplitude 100, 0 gives -100 and 65535 gives 65535 * 201 / 65536 -
        // 100 = 100. The product is taken in 64 bits because large amplitudes take it past 32.
        s = static_cast<int16_t>(static_cast<int64_t>(nState >> 16) * (2 * nAmplitude + 1) / 65536 - nAmplitude);
    }
    return samples;
}

SeenBlock SeenOf(const CDatBuf* pBuf)
{
    SeenBlock seen;
    seen.nLength = pBuf->GetLength();
    seen.nFlags = pBuf->GetFlags();
    seen.nSeq = pBuf->GetSeqValue();
    seen.nTimestamp = pBuf->GetTimestamp();
    seen.nStreamKey = pBuf->GetStreamKey();
    pBuf->GetUID(&seen.nUserLo, &seen.nUserHi);
    CRefHolder<CParStrmType> type;
    pBuf->GetStrmType(type.Put());
    seen.pType = type.Get();
    if (type) {
        PCMFormatRec fmt{};
        type->GetPCMFormat(&fmt);
        seen.nRate = fmt.nSampleRate;
        seen.nChannels = fmt.nChannels;
    }
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    // nLen counts bytes, so 3840 bytes give 1920 samples; without data the vector stays empty.
    if (pBuf->GetData(&nLen, &pData) == RES_OK && pData != nullptr)
        seen.samples.assign(reinterpret_cast<int16_t*>(pData), reinterpret_cast<int16_t*>(pData) + nLen / 2);
    return seen;
}

void NodeChainTest::SetUp()
{
    ASSERT_EQ(m_topo.Init(), 0);
    m_topo.SetEventSink(&m_events);
}

void NodeChainTest::TearDown()
{
    // Done here rather than left to the destructors: members are destroyed in reverse order of
    // declaration, so the parsers from Own and the event sink go before m_topo does.
    m_topo.Uninit();
}

void NodeChainTest::Build(CParserBase* pNode, const testkit::FakeType* pLinkType, bool bRefSource,
                          int32_t nSrcBytes, bool bStart)
{
    const uint32_t nSourceFlags = PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD;
    m_pSource = Own<testkit::CFakeNode>("source", 0, 1, nSourceFlags);
    m_pSink = Own<testkit::CFakeNode>("sink", 1, 0, PARSER_FLAG_RENDERER);
    m_pSource->out.req = BufferReq{1, nSrcBytes, 0};
    m_pSink->fnProcessInput = [this](int32_t, CDatBuf* pBuf) {
        // The copy is made before the lock is taken, so Seen and ClearSeen wait just for the
        // push_back.
        SeenBlock seen = SeenOf(pBuf);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back(std::move(seen));
        return RES_OK;
    };
    m_pParser = pNode;
    CTopoNode* pSrc = m_topo.AddNode(m_pSource);
    m_pNode = m_topo.AddNode(pNode);
    CTopoNode* pSink = m_topo.AddNode(m_pSink);
    // A failed ASSERT returns from Build alone; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_NE(m_pNode, nullptr);
    CRefHolder<CParStrmType> type;
    if (pLinkType != nullptr) type.Attach(pLinkType->Create());
    ASSERT_EQ(m_topo.Connect(pSrc, 0, m_pNode, 0, type.Get(), 0), 0);
    ASSERT_EQ(m_topo.Connect(m_pNode, 0, pSink, 0, type.Get(), 0), 0);
    if (bRefSource) {
        m_pRefSource = Own<testkit::CFakeNode>("reference", 0, 1, nSourceFlags);
        m_pRefSource->out.req = BufferReq{1, nSrcBytes, 0};
        ASSERT_EQ(m_topo.Connect(m_topo.AddNode(m_pRefSource), 0, m_pNode, 1, type.Get(), 0), 0);
    }
    if (bStart) {
        ASSERT_EQ(m_topo.Start(), 0);
    }
}

int32_t NodeChainTest::MakeBlock(const Block& block, int32_t nPin, CRefHolder<CDatBuf>* pBuf)
{
    testkit::CFakeNode* pSource = nPin == 0 ? m_pSource : m_pRefSource;
    CParserNotify* pNotify = pSource != nullptr ? pSource->GetNotify() : nullptr;
    // Also the way out for a block aimed at input 1 when Build was called without bRefSource.
    if (pNotify == nullptr) return RES_FAIL;
    CRefHolder<CDatBuf>& buf = *pBuf;
    int32_t nRes = pNotify->GetOutputBuffer(0, buf.Put());
    if (nRes != RES_OK) return nRes;
    int32_t nBytes = static_cast<int32_t>(block.samples.size() * sizeof(int16_t));
    EXPECT_LE(nBytes, buf->GetCapacity());
    // EXPECT_LE marks the test as failed but does not stop it, so the size is cut here to keep
    // memcpy inside the buffer.
    nBytes = std::min(nBytes, buf->GetCapacity());
    uint8_t* pData = nullptr;
    buf->GetData(nullptr, &pData);
    if (nBytes > 0) memcpy(pData, block.samples.data(), static_cast<size_t>(nBytes));
    buf->SetLength(nBytes);
    buf->SetFlags(block.nFlags);
    buf->SetSeqValue(block.nSeq);
    buf->SetTimestamp(block.nTimestamp);
    buf->SetStreamKey(block.nStreamKey);
    buf->SetUID(block.nUserLo, block.nUserHi);
    if (block.bHasType) {
        CRefHolder<CParStrmType> type;
        type.Attach(block.type.Create());
        buf->SetStrmType(type.Get());
    }
    return RES_OK;
}

int32_t NodeChainTest::Push(const Block& block, int32_t nPin, CRefHolder<CDatBuf>* pKeep)
{
    CRefHolder<CDatBuf> buf;
    int32_t nRes = MakeBlock(block, nPin, &buf);
    if (nRes != RES_OK) return nRes;
    testkit::CFakeNode* pSource = nPin == 0 ? m_pSource : m_pRefSource;
    nRes = pSource->GetNotify()->DeliverOutput(0, buf.Get());
    // Moved out after the delivery, so the caller sees the buffer as the node left it. If
    // MakeBlock fails, pKeep is not touched.
    if (pKeep != nullptr) *pKeep = std::move(buf);
    return nRes;
}

FeedResult NodeChainTest::Feed(const Block& block, int32_t nPin, CRefHolder<CDatBuf>* pKeep)
{
    FeedResult result;
    CRefHolder<CDatBuf> buf;
    result.nInput = MakeBlock(block, nPin, &buf);
    if (result.nInput != RES_OK) return result;
    result.nInput = m_pParser->ProcessInput(nPin, buf.Get());
    // Drains even when ProcessInput failed. The result that ends the loop is recorded too, so a
    // node that fills two buffers and then has nothing gives three entries; running out of output
    // buffers adds none.
    for (;;) {
        CRefHolder<CDatBuf> out;
        if (m_pNode->GetOutputBuffer(0, out.Put()) != RES_OK) break;
        int32_t nRes = m_pParser->ProcessOutput(0, out.Get());
        result.outputs.push_back(nRes);
        if (nRes != RES_OK) break;
        m_pNode->DeliverOutput(0, out.Get());
    }
    if (pKeep != nullptr) *pKeep = std::move(buf);
    return result;
}

std::vector<SeenBlock> NodeChainTest::Seen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

void NodeChainTest::ClearSeen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.clear();
}

} // namespace nodetest
