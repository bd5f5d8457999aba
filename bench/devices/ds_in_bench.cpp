// CPU per 20 ms frame of the DirectSound microphone's read (position, lock, copy, DC removal) on the virtual
// sound system, at 48000 Hz stereo and in the 48 kHz mode at 16000 Hz mono (read at 48000 Hz and converted),
// beside a bare copy of the frame. The process clock is a manual one, moved 20 ms outside the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/win/ds_in.h"
#include "platform/win/clock.h"

namespace {

class CClockScope {
public:
    CClockScope() { platform::SetProcessClock(&m_clock); }
    ~CClockScope() { platform::SetProcessClock(nullptr); }
    void AdvanceMs(int64_t nMs) { m_clock.AdvanceMs(nMs); }

private:
    platform::CManualClock m_clock{10000000};
};

std::unique_ptr<CDSIn> OpenDevice(int32_t nRate, int32_t nChannels, bool b48kMode, CClockScope* pClock)
{
    auto p = std::make_unique<CDSIn>();
    p->SetOutputFormat(nRate, nChannels);
    if (p->InitCapture() != 0 || p->StartCapture() != 0) return nullptr;
    if (b48kMode) {
        // Six overruns in the process switch the device to the 48 kHz mode; it is then opened again.
        CDSIn::ResetOverrunsForTests();
        std::vector<uint8_t> frame(48000 * 80 / 1000);
        const int32_t nFrame = nRate / 50 * nChannels * 2;
        int32_t nBacklog = 0;
        for (int i = 0; i < 6; ++i) {
            pClock->AdvanceMs(600);
            while (p->FillBuffer(frame.data(), nFrame, &nBacklog) > 0) {
            }
        }
        p->StopCapture();
        p->UninitCapture();
        if (!p->In48kMode() || p->InitCapture() != 0 || p->StartCapture() != 0) return nullptr;
    }
    return p;
}

void RunFillBuffer(benchmark::State& state, int32_t nRate, int32_t nChannels, bool b48kMode)
{
    CClockScope clock;
    auto pDevice = OpenDevice(nRate, nChannels, b48kMode, &clock);
    if (!pDevice) {
        state.SkipWithError("device did not open");
        return;
    }
    const int32_t nFrame = nRate / 50 * nChannels * 2;
    std::vector<uint8_t> frame(static_cast<size_t>(nFrame));
    int32_t nBacklog = 0;
    clock.AdvanceMs(1);
    for (auto _ : state) {
        state.PauseTiming();
        clock.AdvanceMs(20);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pDevice->FillBuffer(frame.data(), nFrame, &nBacklog));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * nFrame);
}

void BM_DSInFillBuffer48kStereo(benchmark::State& state) { RunFillBuffer(state, 48000, 2, false); }
void BM_DSInFillBuffer48kMode16kMono(benchmark::State& state) { RunFillBuffer(state, 16000, 1, true); }

void BM_FrameMemcpy48kStereo(benchmark::State& state)
{
    std::vector<uint8_t> src(3840, 1), dst(3840);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3840);
}

BENCHMARK(BM_DSInFillBuffer48kStereo);
BENCHMARK(BM_DSInFillBuffer48kMode16kMono);
BENCHMARK(BM_FrameMemcpy48kStereo);

} // namespace
