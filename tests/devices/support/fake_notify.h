// The graph neighbour of a device node under test: hands out standalone output and input buffers, records what
// the node delivers, and answers pulls from a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "comp/libKXEng/graph/parser.h"

namespace devtest {

// What a delivered (or recorded) buffer held.
struct BufRecord {
    int32_t nLength = 0;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    int64_t nTimestamp = 0;
    bool bHasBlock = false;
    int32_t nTypeRate = 0; // of the attached stream type, 0 without one
    int32_t nTypeChannels = 0;
    int32_t nUserLo = 0;
    int32_t nUserHi = 0;
    std::vector<int16_t> samples;
};
BufRecord Describe(const CDatBuf* pBuf);

// One scripted answer to a pull: nResult, then (for 0) nBytes of nSample with nFlags added and the reply words.
struct PullAnswer {
    int32_t nResult = 0;
    int32_t nBytes = 3840;
    int16_t nSample = 1000;
    uint32_t nFlags = 0;
    int32_t nReplyRate = 0;
    int32_t nReplyChannels = 0;
};

class CFakeNotify : public CParserNotify {
public:
    // Size of the memory block each output buffer gets; 0: a buffer without memory. -1 output: no buffer.
    std::atomic<int32_t> nOutputBlock{3840};
    // Pulls are answered from this script, then with pullDefault.
    std::deque<PullAnswer> pullScript;
    PullAnswer pullDefault{3, 0};
    // The input buffers a pull request gets; false: GetInputBuffer fails.
    bool bGiveInputBuffers = true;
    // Once the pull script is used up, pull requests get no buffer (the render loop's pass then ends).
    std::atomic<bool> bNoBufferAfterScript{false};

    int32_t DeliverOutput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf) override;
    int32_t GetInputBuffer(int32_t nPin, CDatBuf** ppBuf) override;
    int32_t PullInput(int32_t nPin, CDatBuf* pBuf, int32_t bProcess) override;
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return 0; }

    std::vector<BufRecord> Delivered() const;
    // The pull requests as they arrived: timestamp, flags and the two request words.
    std::vector<BufRecord> PullRequests() const;
    // Called with each delivered buffer (on the delivering thread).
    std::function<void(const CDatBuf*)> fnOnDeliver;

private:
    mutable std::mutex m_mutex;
    std::vector<BufRecord> m_delivered;
    std::vector<BufRecord> m_pulls;
};

// A standalone buffer with a block of nBytes (memory attached, length nBytes), one reference.
CDatBuf* NewBuffer(int32_t nBytes);

} // namespace devtest
