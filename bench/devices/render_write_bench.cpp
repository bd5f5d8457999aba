// CPU per 20 ms frame written to the two Windows render devices over the virtual sound system (DirectSound
// buffer lock and copy; waveOut header fill and driver write), beside a bare copy of the frame. The devices play
// on a manual clock moved 20 ms per frame outside the timing, so every write is a real one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "devices/win/ds_out.h"
#include "devices/win/wave_out_rnd.h"
#include "platform/vsound/vsound.h"
#include "platform/win/clock.h"

namespace {

constexpr int32_t kFrame = 3840; // 20 ms, 48000 Hz stereo 16-bit

class CBenchDSOut : public CDSOut {
public:
    using CDSOut::m_nFramesWritten;
};

template <class TDevice>
void RunWrites(benchmark::State& state, TDevice& dev, bool bResume)
{
    platform::CManualClock clock(10000000);
    platform::SetProcessClock(&clock);
    std::vector<uint8_t> frame(kFrame, 0x11);
    if (dev.InitDevice() != 0 || dev.StartDevice() != 0) {
        state.SkipWithError("device did not open");
    } else {
        if (bResume) dev.Resume();
        for (auto _ : state) {
            int32_t nWritten = 0;
            benchmark::DoNotOptimize(dev.WriteToDevice(frame.data(), kFrame, &nWritten, 0));
            if (nWritten != kFrame) state.SkipWithError("write refused");
            state.PauseTiming();
            clock.AdvanceMs(20);
            state.ResumeTiming();
        }
        dev.StopDevice();
    }
    dev.UninitDevice();
    platform::SetProcessClock(nullptr);
}

void BM_DSOutWrite(benchmark::State& state)
{
    vsound::Reset();
    CBenchDSOut dev;
    dev.m_nFramesWritten = 2; // past the stream's first frame
    RunWrites(state, dev, true);
}
BENCHMARK(BM_DSOutWrite);

void BM_WaveOutWrite(benchmark::State& state)
{
    vsound::Reset();
    CWaveOutRnd dev;
    RunWrites(state, dev, false);
}
BENCHMARK(BM_WaveOutWrite);

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> src(kFrame, 0x11), dst(kFrame);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrame);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameMemcpy);

} // namespace
