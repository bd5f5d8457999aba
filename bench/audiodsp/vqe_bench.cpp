// Cost of one 20 ms block through the speech-enhancement object.
#include <benchmark/benchmark.h>

#include "bench/audiodsp/bench_util.h"

namespace {

// Times the enhancement of a 320-sample block by one object that lives for the whole run.
void BM_Vqe16kMono(benchmark::State& state)
{
    auto* p = dspbench::Make<audiodsp::IVqe>(audiodsp::DSP_VQE);
    const std::vector<int16_t> in = dspbench::VoiceLikeBlock(320, 16000, 1);
    std::vector<int16_t> block;
    for (auto _ : state) {
        // ProcessInPlace works on this buffer, so the input is restored first; the copy is timed
        // too.
        block = in;
        p->ProcessInPlace(block.data(), 16000, 1, 320);
        benchmark::DoNotOptimize(block.data());
    }
    p->Release();
}
BENCHMARK(BM_Vqe16kMono);

} // namespace
