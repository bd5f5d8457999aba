// Cost of one 20 ms block through the voice-activity detector.
#include <benchmark/benchmark.h>

#include "bench/audiodsp/bench_util.h"

namespace {

// Feeds one prepared block to the same detector again and again, so object creation, signal
// synthesis and release stay outside the timed loop; any state the detector keeps carries over
// between iterations.
void RunVad(benchmark::State& state, int nRate, int nChannels)
{
    auto* p = dspbench::Make<audiodsp::IVad>(audiodsp::DSP_VAD);
    // nRate / 50 is 960 at 48000 Hz and 320 at 16000 Hz.
    const std::vector<int16_t> block = dspbench::VoiceLikeBlock(nRate / 50, nRate, nChannels);
    int nVoice = 0, nSpare = 0;
    float fMeasure = 0;
    for (auto _ : state) {
        p->Process(block.data(), static_cast<int>(block.size()), nRate, &nVoice, &nSpare, &fMeasure, nChannels, 0);
        benchmark::DoNotOptimize(nVoice);
    }
    p->Release();
}

void BM_Vad48kStereo(benchmark::State& state) { RunVad(state, 48000, 2); }
void BM_Vad16kMono(benchmark::State& state) { RunVad(state, 16000, 1); }
BENCHMARK(BM_Vad48kStereo);
BENCHMARK(BM_Vad16kMono);

} // namespace
