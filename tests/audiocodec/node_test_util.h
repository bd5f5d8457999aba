// Helpers of the codec node tests: encoder and decoder tables whose rows make recording fake wrappers, buffers
// and stream types, and frames pushed into or pulled out of a node through fake neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "audiocodec/nodes/dec_table.h"
#include "audiocodec/nodes/enc_table.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/buffers/strm_type.h"
#include "comp/libKXEng/graph/topo.h"
#include "tests/audiocodec/wrapper_driver.h"
#include "tests/common/fake_node.h"

namespace nodetest {

using Bytes = std::vector<uint8_t>;

// What the fake wrappers did, as texts such as "enc.create(16000,2,0x1002,63200)", "enc.SetBitRate(20000)",
// "enc.SetInput(0x80)", "enc.Flush", "enc.delete"; and their scripts.
struct FakeCodecLog {
    std::vector<std::string> calls;
    std::vector<Bytes> inputs;    // the data of each frame an encoder was given, in order
    std::deque<int> encodedBytes; // GetEncoded answers these in order, then nEncodedDefault
    int nEncodedDefault = 10;
    std::deque<int> frameAnswers; // GetFrame answers these in order, then the held frame's PCM bytes
    int nDecInputResult = 0;      // a decoder's SetInput refuses the frame with it when not 0
    int nNullCodec = 0;           // create gives null for this codec

    int Count(const std::string& strPrefix) const;
    std::vector<std::string> Matching(const std::string& strPrefix) const;
};
FakeCodecLog& FakeLog();
void ResetFakeLog();

// The real tables with every row's create replaced by a fake wrapper of the row's format. A fake encoder
// writes nEncoded bytes of the codec's low byte; a fake decoder writes a full frame of 16-bit samples of value
// 1000.
std::array<EncTableEntry, kCodecTableRows> FakeEncTable();
std::array<DecTableEntry, kCodecTableRows> FakeDecTable();

CRefHolder<CParStrmType> PcmType(int32_t nRate, int32_t nChannels);
CRefHolder<CParStrmType> AudioType(int32_t nCodec, int32_t nRate, int32_t nChannels, int32_t nBitRate = 0);

// A standalone buffer with the bytes in a block of their size (no block for bMemory false).
CRefHolder<CDatBuf> NewBuffer(const Bytes& bytes, uint32_t nFlags = 0, int64_t nSeq = 0,
                            CParStrmType* pType = nullptr, bool bMemory = true);
// A standalone buffer with an empty block of nCapacity bytes, as an output pool gives it.
CRefHolder<CDatBuf> NewOutputBuffer(int32_t nCapacity);

// Initialises the topology, adds first -> node -> last, links them from the last end and starts them: every step
// is asserted to answer 0 (wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test at the first failure).
void StartChain(CTopo& topo, CParserBase& first, CParserBase& node, CParserBase& last);
// Makes the link from source to the node and the one from the node to renderer pull links, as on the render path.
void UsePullLinks(testkit::CFakeNode& source, testkit::CFakeNode& renderer);

// Fills a buffer from a pool as a source node does: the bytes (cut to its capacity) and their length, or no
// block for bMemory false; then the flags, the sequence value and the type (none when null).
void FillFrame(CDatBuf* pBuf, const Bytes& bytes, uint32_t nFlags, int64_t nSeq, CParStrmType* pType,
               bool bMemory = true);
// One frame handed down a source's output pin 0 from its pools: the delivery's result.
int32_t PushFrame(testkit::CFakeNode& src, const Bytes& bytes, uint32_t nFlags = 0, int64_t nSeq = 0,
                  CParStrmType* pType = nullptr);

// What a pull request brought back.
struct Pulled {
    int32_t nResult = -1;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    bool bMemory = false;
    int32_t nLength = 0;
    Bytes data;
    int32_t nUser1 = 0;
    int32_t nUser2 = 0;
    int32_t nSubType = 0; // of the attached type, 0 without
    int32_t nRate = 0;
    int32_t nChannels = 0;
};
// A pull on a renderer's input pin 0, as a render thread makes it (request flags DBF_TSO).
Pulled PullFrame(testkit::CFakeNode& renderer);
Pulled Describe(const CDatBuf* pBuf);

Bytes ToBytes(const std::vector<int16_t>& samples);
using codectest::Contains;
using codectest::ToSamples;

} // namespace nodetest
