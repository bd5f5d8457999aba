// Gain control per 20 ms block: the digital object at the send chain's 48000 Hz stereo, at 16000 Hz mono (which
// adds the two conversions to and from 48000 Hz), and the bare core on one channel.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "audiodsp/agc/agc_core.h"
#include "audiodsp/base/dsp_interfaces.h"

namespace {

using namespace audiodsp;

// Speech-like test signal: a tone keyed on and off every 200 ms at -30 dBFS, interleaved over the channels.
std::vector<int16_t> Signal(int nRate, int nChannels, int nSeconds)
{
    std::vector<int16_t> v;
    for (int i = 0; i < nRate * nSeconds; ++i) {
        const bool bOn = (i / (nRate / 5)) % 2 == 0;
        const int16_t x = bOn ? int16_t(1036.0 * std::sin(2 * M_PI * 300.0 * i / nRate)) : 0;
        v.insert(v.end(), nChannels, x);
    }
    return v;
}

void BM_AgcBlock(benchmark::State& state)
{
    const int nRate = int(state.range(0));
    const int nChannels = int(state.range(1));
    const int nFrames = nRate / 50;
    IDsp* pDsp = nullptr;
    if (CreateDsp(DSP_AGC, &pDsp) != 0) {
        state.SkipWithError("no gain control");
        return;
    }
    IAgc* pAgc = dynamic_cast<IAgc*>(pDsp);
    const auto in = Signal(nRate, nChannels, 2);
    std::vector<int16_t> out(size_t(nFrames) * nChannels);
    size_t nPos = 0;
    for (auto _ : state) {
        int nOut = nFrames;
        pAgc->Process(&in[nPos], nRate, nChannels, nFrames, out.data(), &nOut);
        benchmark::DoNotOptimize(out.data());
        nPos = (nPos + out.size()) % in.size();
    }
    state.SetItemsProcessed(state.iterations());
    pDsp->Release();
}
BENCHMARK(BM_AgcBlock)->Args({48000, 2})->Args({16000, 1})->ArgNames({"rate", "channels"});

void BM_AgcCoreBlock(benchmark::State& state)
{
    AgcCore core;
    agc_init(&core, 0, 255, AGC_MODE_ADAPTIVE_DIGITAL);
    agc_set_config(&core, AgcConfig{4, 40, 1});
    const auto in = Signal(AGC_RATE, 1, 2);
    std::vector<int16_t> out(AGC_BLOCK_LEN);
    int32_t nLevel = 0;
    size_t nPos = 0;
    for (auto _ : state) {
        bool bSat = false;
        agc_process(&core, &in[nPos], out.data(), nLevel, &nLevel, false, &bSat);
        benchmark::DoNotOptimize(out.data());
        nPos = (nPos + AGC_BLOCK_LEN) % in.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgcCoreBlock);

}  // namespace
