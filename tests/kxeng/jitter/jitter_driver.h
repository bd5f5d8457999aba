// Drives a CJitterEx directly, as the product decoder (pushes of pooled frame buffers) and the decoder node (pulls
// with the renderer's queue state) would, and checks what every run must hold: frames leave in increasing index
// order within a stream and carry their own data, the buffer and its lists stay within their caps, and every
// buffer goes back to its pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comp/libKXEng/jitter/jitter_ex.h"

namespace jittertest {

constexpr int64_t kIndexUnits = 200000;
constexpr int32_t kOpus = 0x1006;
constexpr int32_t kAacPlus = 0x100a;

struct FrameArgs {
    int64_t nIndex = 1;
    int64_t nKey = 1;
    int32_t nCodec = kOpus;
    int32_t nBitRate = 40000;
    int32_t nLevel = -1; // -1: the frame carries no level
    uint32_t nFlags = 0; // added to what the product decoder sets (DBF_ST | DBF_STAMP | DBF_TSO)
    bool bEos = false;   // an end-of-stream buffer instead of a frame
    int64_t nSeq = -1;   // the media time; -1: nIndex × 200000
    // The two user words as they are, in place of those of nLevel (a level is word 0 = 1, word 1 = the level).
    std::optional<std::pair<int32_t, int32_t>> userWords;
};

struct PullOut {
    int32_t nResult = 0;
    uint32_t nFlags = 0;
    int64_t nIndex = -1; // of a handed-out frame, else -1
    int32_t nLength = 0;
};

// The request flags a renderer sets: its clock is valid.
constexpr uint32_t kRequestFlags = DBF_TSO;

class CJitterDriver {
public:
    CJitterDriver();
    ~CJitterDriver();
    CJitterDriver(const CJitterDriver&) = delete;
    CJitterDriver& operator=(const CJitterDriver&) = delete;

    CJitterEx& Jitter() { return m_jitter; }
    int32_t Push(const FrameArgs& frame);
    PullOut Pull(int32_t nQueuedMs = 0, int32_t nSilentFrames = 0);
    PullOut PullNull();

    // What went wrong so far (empty when every invariant held); checks the caps of the current state too.
    const std::vector<std::string>& CheckState();
    const std::vector<std::string>& Failures() const { return m_failures; }
    // After Stop: whether every descriptor and memory block is back in its pool.
    bool AllReturned() const;
    int32_t HandedOut() const { return m_nHandedOut; }
    // The highest index pushed so far.
    int64_t NewestPushed() const { return m_nNewestPushed; }

private:
    CParStrmType* TypeFor(int32_t nCodec, int32_t nBitRate);
    void Fail(const std::string& strWhat);

    CJitterEx m_jitter;
    CDatBufAlloc* m_pBufs;
    CDatBlkAlloc* m_pBlks;
    int32_t m_nBufsMade = 0;
    int32_t m_nBlksMade = 0;
    std::map<std::pair<int32_t, int32_t>, CParStrmType*> m_types;
    int64_t m_nLastOut = -1;
    int64_t m_nNewestPushed = 0;
    int32_t m_nHandedOut = 0;
    std::vector<std::string> m_failures;
};

// A compact script of pushes and pulls, for scenario tables (see jitter_scenario_test.cpp for the words).
struct ScriptResult {
    std::vector<std::string> mismatches;
    JitterCounters counters;
};
ScriptResult RunScript(CJitterDriver* pDriver, const std::string& strScript,
                       const std::function<void(int64_t)>& fnAdvanceMs);

} // namespace jittertest
