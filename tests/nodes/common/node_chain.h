// The chain that node tests put around a node under test: a push source (two for a node with a second input),
// the node, and a recording sink, all in one topology whose context records the engine events; the log is
// captured. Blocks are pushed with chosen bytes, flags, attributes and stream type, and the sink keeps what
// reached it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "tests/common/fake_node.h"
#include "tests/common/testkit.h"

namespace nodetest {

// What a test pushes.
struct Block {
    std::vector<int16_t> samples;
    uint32_t nFlags = 0;
    bool bHasType = true;
    testkit::FakeType type = testkit::FakeType::Pcm(48000, 2);
    int64_t nSeq = 0;
    int64_t nTimestamp = 0;
    int64_t nStreamKey = 0;
    int32_t nUserLo = 0;
    int32_t nUserHi = 0;
};

// What reached the sink.
struct SeenBlock {
    int32_t nLength = 0;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    int64_t nTimestamp = 0;
    int64_t nStreamKey = 0;
    int32_t nUserLo = 0;
    int32_t nUserHi = 0;
    const CParStrmType* pType = nullptr; // identity only: the sink keeps no reference
    int32_t nRate = 0;
    int32_t nChannels = 0;
    std::vector<int16_t> samples;
};

// What a buffer carries, as the sink records it.
SeenBlock SeenOf(const CDatBuf* pBuf);

// The results of one block fed straight to the node: its ProcessInput and each ProcessOutput until one did not
// fill its buffer (the filled buffers went on to the sink).
struct FeedResult {
    int32_t nInput = 0;
    std::vector<int32_t> outputs;
};

// The engine events fired through the context: (code, value 1, value 2).
class CEventRecorder : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override;
    std::vector<std::array<int32_t, 3>> Events() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::array<int32_t, 3>> m_events;
};

// nFrames frames of 16-bit samples, every channel the same ramp from nStart.
std::vector<int16_t> Ramp(int32_t nFrames, int32_t nChannels, int16_t nStart = 1);
// Deterministic white noise of the given amplitude.
std::vector<int16_t> Noise(size_t nSamples, int32_t nAmplitude, uint32_t nSeed = 1);
using testkit::CountOf;

class NodeChainTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A parser that lives as long as the fixture.
    template <class T, class... Args>
    T* Own(Args&&... args)
    {
        T* pParser = new T(std::forward<Args>(args)...);
        m_parsers.emplace_back(pParser);
        return pParser;
    }

    // source -> pNode -> sink (and, with bRefSource, a second source into input 1), linked in data-flow order
    // with the fixed type given (none when null), then started unless bStart is false. The source's link
    // carries up to nSrcBytes per block, so that tests can push blocks longer than the node's own buffers.
    void Build(CParserBase* pNode, const testkit::FakeType* pLinkType, bool bRefSource = false,
               int32_t nSrcBytes = 8192, bool bStart = true);
    // Pushes one block from the source of input nPin: the delivery's result. pKeep (may be null) keeps the
    // pushed buffer, to look at after the node has seen it.
    int32_t Push(const Block& block, int32_t nPin = 0, CRefHolder<CDatBuf>* pKeep = nullptr);

    // The same block handed to the node's ProcessInput directly, then its output drained to the sink as the graph
    // node would, so that the node's own results can be read.
    FeedResult Feed(const Block& block, int32_t nPin = 0, CRefHolder<CDatBuf>* pKeep = nullptr);

    std::vector<SeenBlock> Seen() const;
    void ClearSeen();
    std::string Log() const { return m_log.Joined(); }

    CTopo m_topo;
    CEventRecorder m_events;
    testkit::CDebugOutputCapture m_log;
    std::vector<std::unique_ptr<CParserBase>> m_parsers;
    testkit::CFakeNode* m_pSource = nullptr;
    testkit::CFakeNode* m_pRefSource = nullptr;
    testkit::CFakeNode* m_pSink = nullptr;
    CTopoNode* m_pNode = nullptr;

private:
    // A source buffer holding the block.
    int32_t MakeBlock(const Block& block, int32_t nPin, CRefHolder<CDatBuf>* pBuf);

    CParserBase* m_pParser = nullptr;
    mutable std::mutex m_mutex;
    std::vector<SeenBlock> m_seen;
};

} // namespace nodetest
