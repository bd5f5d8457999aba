// What the receiving engine reports of its own share of the delay, sampled while the call runs: speaker 0's
// render queue (GetRenderStat) and the jitter buffers' length (GetStat), which a speaker reports only once it has
// received a minute of frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zavo_engine.h"

namespace zavo_demo {

// The medians of what was sampled; a count of 0 means the engine reported nothing of that kind. Plain record: it
// crosses between the two processes of a call as is.
struct SStageShares {
    int32_t nRenderSamples = 0, nRenderQueueMs = 0;  // speaker 0's device queue while it played real frames
    int32_t nJitterSamples = 0, nJitterLenMs = 0;    // a reporting speaker's jitter buffer and device queue
    int32_t nBufferedSamples = 0, nBufferedMs = 0;   // speaker 0's jitter buffer alone: the two above subtracted
};

// One reading, for the status line.
struct SFiguresNow {
    SP_ENG_STAT stat{};
    int32_t nRenderQueueMs = -1; // -1: speaker 0 played no real frame since the reading before
};

// Samples pEngine on a thread of its own from construction until Stop (or destruction).
class CFigureSampler {
public:
    explicit CFigureSampler(CSpeechEngine* pEngine);
    ~CFigureSampler() { Stop(); }
    CFigureSampler(const CFigureSampler&) = delete;
    CFigureSampler& operator=(const CFigureSampler&) = delete;

    void Stop();
    SFiguresNow Now() const;
    SStageShares Shares() const;

private:
    void Run();
    void Sample(bool bWithStat);

    CSpeechEngine* m_pEngine;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bStop = false;
    SFiguresNow m_now;
    int32_t m_nRealFrames = -1; // speaker 0's rendered minus silent frames at the reading before
    std::vector<double> m_renderQueue, m_jitterLen, m_buffered;
    std::thread m_thread;
};

} // namespace zavo_demo
