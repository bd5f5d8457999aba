#include "tools/demo/engine_figures.h"

#include <chrono>
#include <cmath>

#include "tools/demo/analysis.h"

namespace zavo_demo {

namespace {

// The render queue moves by a frame in 20 ms, and a talk spurt may play on speaker 0 for a fraction of a second: a
// reading a frame. The jitter buffers' figures come once a second, with the status line (each GetStat logs a line
// per reporting speaker).
constexpr int kReadingMs = 20;
constexpr int kReadingsPerStat = 50;

int32_t MedianMs(const std::vector<double>& v) { return int32_t(std::lround(Median(v))); }

} // namespace

CFigureSampler::CFigureSampler(CSpeechEngine* pEngine) : m_pEngine(pEngine), m_thread([this] { Run(); }) {}

void CFigureSampler::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

SFiguresNow CFigureSampler::Now() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_now;
}

SStageShares CFigureSampler::Shares() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    SStageShares s;
    s.nRenderSamples = int32_t(m_renderQueue.size());
    s.nRenderQueueMs = MedianMs(m_renderQueue);
    s.nJitterSamples = int32_t(m_jitterLen.size());
    s.nJitterLenMs = MedianMs(m_jitterLen);
    s.nBufferedSamples = int32_t(m_buffered.size());
    s.nBufferedMs = MedianMs(m_buffered);
    return s;
}

void CFigureSampler::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    for (int n = 0; !m_bStop; ++n) {
        hold.unlock();
        Sample(n % kReadingsPerStat == 0);
        hold.lock();
        m_wake.wait_for(hold, std::chrono::milliseconds(kReadingMs), [this] { return m_bStop; });
    }
}

void CFigureSampler::Sample(bool bWithStat)
{
    // The engine's calls are made without the sampler's lock: they wait for the engine.
    RenderStat render{};
    m_pEngine->GetRenderStat(&render);
    SP_ENG_STAT stat{};
    if (bWithStat) m_pEngine->GetStat(&stat);

    std::lock_guard<std::mutex> hold(m_lock);
    // Speaker 0's queue says something only while speaker 0 plays the call's frames: each talk spurt may play on
    // another speaker, and after one a speaker pads silence for a second before it stops.
    const int32_t nReal = render.nFramesRendered - render.nSilentFrames;
    const bool bPlaying = m_nRealFrames >= 0 && nReal > m_nRealFrames;
    m_nRealFrames = nReal;
    m_now.nRenderQueueMs = bPlaying ? render.nFullness * 10 : -1;
    if (bPlaying) m_renderQueue.push_back(m_now.nRenderQueueMs);
    if (!bWithStat) return;
    m_now.stat = stat;
    for (int i = 0; i < stat.nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i)
        if (stat.anJitterLenMs[i] > 0) m_jitterLen.push_back(stat.anJitterLenMs[i]);
    if (bPlaying && stat.nSpeakers > 0 && stat.anJitterLenMs[0] > 0)
        m_buffered.push_back(stat.anJitterLenMs[0] - m_now.nRenderQueueMs);
}

} // namespace zavo_demo
