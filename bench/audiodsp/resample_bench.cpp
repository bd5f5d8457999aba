// Cost of one 20 ms stereo block through the IIR resampler, beside libspeexdsp's resampler on the same conversion.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include "bench/audiodsp/bench_util.h"

namespace {

// Sizes follow from 50 blocks a second: from 48000 to 16000 Hz, 960 frames go in as 1920
// interleaved samples and 320 come out as 640.
void RunResample(benchmark::State& state, int nSrc, int nDst)
{
    auto* p = dspbench::Make<audiodsp::IResample>(audiodsp::DSP_RESAMPLE);
    const std::vector<int16_t> in = dspbench::VoiceLikeBlock(nSrc / 50, nSrc, 2);
    std::vector<int16_t> out(nDst / 50 * 2);
    for (auto _ : state) {
        // Passed by pointer, so it is set back to the full capacity for each call. It counts
        // samples over both channels, as the input size does.
        int nOut = static_cast<int>(out.size());
        p->Process(in.data(), nSrc, out.data(), nDst, static_cast<int>(in.size()), 2, &nOut);
        benchmark::DoNotOptimize(out.data());
    }
    p->Release();
}

// Digital silence through a fresh converter, or through one that has just converted a second of signal: the
// second must cost no more than the first (filter states must not linger as subnormal values).
void RunResampleSilence(benchmark::State& state, int nSrc, int nDst, bool bAfterSignal)
{
    auto* p = dspbench::Make<audiodsp::IResample>(audiodsp::DSP_RESAMPLE);
    const std::vector<int16_t> signal = dspbench::VoiceLikeBlock(nSrc / 50, nSrc, 2);
    const std::vector<int16_t> silence(signal.size(), 0);
    std::vector<int16_t> out(nDst / 50 * 2);
    // Captures by reference, so the warm-up and the timed loop drive the same converter and its
    // filter state carries over between them.
    auto run = [&](const std::vector<int16_t>& in) {
        int nOut = static_cast<int>(out.size());
        p->Process(in.data(), nSrc, out.data(), nDst, static_cast<int>(in.size()), 2, &nOut);
    };
    // 50 blocks of 20 ms make the second of signal. Without bAfterSignal neither warm-up loop runs
    // and the timed loop meets an untouched converter.
    for (int i = 0; bAfterSignal && i < 50; ++i) run(signal);
    // Decaying feedback can leave values so small that arithmetic on them is far slower on many
    // processors. A second of silence brings the states to that point before timing starts.
    for (int i = 0; bAfterSignal && i < 50; ++i) run(silence); // let the signal's tail die away
    for (auto _ : state) {
        run(silence);
        benchmark::DoNotOptimize(out.data());
    }
    p->Release();
}

// Speex counts frames per channel, where Process above is given samples over both channels, hence
// the division of the output size by 2.
void RunSpeex(benchmark::State& state, int nSrc, int nDst)
{
    int nErr = 0;
    SpeexResamplerState* p = speex_resampler_init(2, nSrc, nDst, SPEEX_RESAMPLER_QUALITY_DEFAULT, &nErr);
    const std::vector<int16_t> in = dspbench::VoiceLikeBlock(nSrc / 50, nSrc, 2);
    // The 16 extra samples leave room for 8 more stereo frames than the nominal count: 328 instead
    // of 320 at 16000 Hz.
    std::vector<int16_t> out(nDst / 50 * 2 + 16);
    for (auto _ : state) {
        // The library overwrites both counts with the frames consumed and written, so they are set
        // anew for each block.
        spx_uint32_t nInFrames = nSrc / 50, nOutFrames = static_cast<spx_uint32_t>(out.size() / 2);
        speex_resampler_process_interleaved_int(p, in.data(), &nInFrames, out.data(), &nOutFrames);
        benchmark::DoNotOptimize(out.data());
    }
    speex_resampler_destroy(p);
}

void BM_IirResample48kTo16kStereo(benchmark::State& state) { RunResample(state, 48000, 16000); }
void BM_IirResample16kTo48kStereo(benchmark::State& state) { RunResample(state, 16000, 48000); }
void BM_IirResample48kTo16kStereoSilenceFresh(benchmark::State& state)
{
    RunResampleSilence(state, 48000, 16000, false);
}
// Meant to be read against the Fresh variant: the timed work is the same, and only the converter's
// past differs.
void BM_IirResample48kTo16kStereoSilenceAfterSignal(benchmark::State& state)
{
    RunResampleSilence(state, 48000, 16000, true);
}
void BM_SpeexResample48kTo16kStereo(benchmark::State& state) { RunSpeex(state, 48000, 16000); }
void BM_SpeexResample16kTo48kStereo(benchmark::State& state) { RunSpeex(state, 16000, 48000); }
BENCHMARK(BM_IirResample48kTo16kStereo);
BENCHMARK(BM_IirResample48kTo16kStereoSilenceFresh);
BENCHMARK(BM_IirResample48kTo16kStereoSilenceAfterSignal);
BENCHMARK(BM_SpeexResample48kTo16kStereo);
BENCHMARK(BM_IirResample16kTo48kStereo);
BENCHMARK(BM_SpeexResample16kTo48kStereo);

} // namespace
