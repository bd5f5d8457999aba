#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/audiodsp/dsp_test_util.h"
#include "tests/common/testkit.h"

namespace {

using audiodsp::DSP_VAD;
using audiodsp::IVad;

struct Call {
    int nVoice = -7;
    int nSpare = -7;
    float fMeasure = -7.f;
    int nResult = 0;
};

Call Detect(IVad* p, const std::vector<int16_t>& block, int nRate, int nChannels, int nMode)
{
    Call c;
    c.nResult = p->Process(block.data(), static_cast<int>(block.size()), nRate, &c.nVoice, &c.nSpare, &c.fMeasure,
                           nChannels, nMode);
    return c;
}

// The mono fixture at nRate, led and followed by nPadMs of quiet, with white noise of about 40 rms throughout and
// the same signal on both channels of a stereo copy.
std::vector<int16_t> SpeechWithNoise(int nRate, int nChannels, int nPadMs, std::vector<double>* pPower = nullptr)
{
    const testkit::WavData wav = testkit::ReadWav(testkit::DataPath("speech_" + std::to_string(nRate) + "_mono.wav"));
    EXPECT_EQ(wav.nSampleRate, nRate);
    std::vector<int16_t> mono(nRate * nPadMs / 1000, 0);
    mono.insert(mono.end(), wav.samples.begin(), wav.samples.end());
    mono.resize(mono.size() + nRate * nPadMs / 1000, 0);
    uint32_t state = 1;
    for (int16_t& x : mono) {
        state = state * 1664525u + 1013904223u;
        const int nNoise = static_cast<int>(state >> 25) - 64;
        x = static_cast<int16_t>(std::max(-32768, std::min(32767, x + nNoise)));
    }
    if (pPower) { // mean square per 20 ms
        const int n = nRate / 50;
        for (size_t nPos = 0; nPos + n <= mono.size(); nPos += n) {
            double dSum = 0;
            for (int i = 0; i < n; ++i) dSum += static_cast<double>(mono[nPos + i]) * mono[nPos + i];
            pPower->push_back(dSum / n);
        }
    }
    std::vector<int16_t> out;
    for (int16_t x : mono)
        for (int c = 0; c < nChannels; ++c) out.push_back(x);
    return out;
}

// The decisions of consecutive blocks of nBlockFrames frames.
std::vector<int> Decisions(IVad* p, const std::vector<int16_t>& signal, int nRate, int nChannels, int nMode,
                           int nBlockFrames)
{
    std::vector<int> out;
    const size_t nBlock = static_cast<size_t>(nBlockFrames) * nChannels;
    for (size_t nPos = 0; nPos + nBlock <= signal.size(); nPos += nBlock) {
        const std::vector<int16_t> block(signal.begin() + nPos, signal.begin() + nPos + nBlock);
        const Call c = Detect(p, block, nRate, nChannels, nMode);
        EXPECT_EQ(c.nResult, 0);
        EXPECT_EQ(c.nSpare, -7); // never written
        EXPECT_TRUE(c.nVoice == 0 || c.nVoice == 1 || (nMode == 1 && c.nVoice == 2)) << c.nVoice;
        out.push_back(c.nVoice);
    }
    return out;
}

TEST(Vad, Validation)
{
    struct Case {
        int nSamples, nRate, nChannels, nMode, nResult;
    };
    const Case cases[] = {
        {1920, 48000, 2, 0, 0}, {1919, 48000, 2, 0, -2}, {960, 48000, 1, 1, 0},  {320, 16000, 1, 0, 0},
        {640, 16000, 2, 0, 0},  {160, 8000, 1, 0, 0},    {320, 8000, 2, 1, 0},   {882, 44100, 1, 0, 0},
        {1764, 44100, 2, 0, 0}, {441, 22050, 1, 0, -2},  {640, 32000, 1, 0, -2}, {960, 48000, 1, 2, -2},
        {960, 48000, 1, -1, -2}, {2880, 48000, 3, 0, -2}, {0, 48000, 0, 0, -2},  {2048, 48000, 1, 0, 0},
        {4096, 48000, 2, 0, 0}, {2048, 16000, 1, 1, 0},  {2048, 48000, 2, 0, -2}, {4096, 48000, 1, 0, -2},
        {0, 16000, 1, 0, -2},   {-320, 16000, 1, 0, -2},
    };
    for (const Case& c : cases) {
        auto p = dsptest::Make<IVad>(DSP_VAD);
        const std::vector<int16_t> block(c.nSamples > 0 ? c.nSamples : 1, 1000);
        int nVoice = -7, nSpare = -7;
        float fMeasure = -7.f;
        EXPECT_EQ(p->Process(block.data(), c.nSamples, c.nRate, &nVoice, &nSpare, &fMeasure, c.nChannels, c.nMode),
                  c.nResult)
            << c.nSamples << " samples " << c.nRate << " Hz " << c.nChannels << " ch mode " << c.nMode;
        EXPECT_EQ(p->GetResult(), c.nResult == 0);
        EXPECT_EQ(nVoice, c.nResult == 0 ? 0 : -7); // start-up blocks report no speech
        EXPECT_EQ(nSpare, -7);
    }
}

TEST(Vad, NullPointersDisabledAndPlaceholders)
{
    auto p = dsptest::Make<IVad>(DSP_VAD);
    std::vector<int16_t> block(320, 100);
    int nVoice = 0, nSpare = 0;
    float fMeasure = 0;
    EXPECT_EQ(p->Process(nullptr, 320, 16000, &nVoice, &nSpare, &fMeasure, 1, 0), -1);
    EXPECT_EQ(p->Process(block.data(), 320, 16000, nullptr, &nSpare, &fMeasure, 1, 0), -1);
    EXPECT_EQ(p->Process(block.data(), 320, 16000, &nVoice, nullptr, &fMeasure, 1, 0), -1);
    EXPECT_EQ(p->Process(block.data(), 320, 16000, &nVoice, &nSpare, nullptr, 1, 0), -1);
    EXPECT_FALSE(p->GetResult());
    EXPECT_EQ(p->ProcessInPlace(block.data(), 16000, 1, 320), 0);
    p->Enable(false);
    nVoice = -7;
    EXPECT_EQ(p->Process(nullptr, 5, 1, &nVoice, nullptr, nullptr, 9, 9), 0);
    EXPECT_EQ(nVoice, -7);
}

// The first 25 blocks after the state is made, and after every change of rate, channels or mode, report no
// speech, even while speech plays.
TEST(Vad, StartupBlocksReportNoSpeech)
{
    auto p = dsptest::Make<IVad>(DSP_VAD);
    struct Format {
        int nRate, nChannels, nMode;
    };
    for (const Format& f : {Format{16000, 1, 0}, Format{16000, 2, 0}, Format{16000, 2, 1}, Format{48000, 2, 1}}) {
        const std::vector<int16_t> speech = SpeechWithNoise(f.nRate, f.nChannels, 0);
        const std::vector<int> voice = Decisions(p.p, speech, f.nRate, f.nChannels, f.nMode, f.nRate / 50);
        for (int i = 0; i < 25; ++i) EXPECT_EQ(voice[i], 0) << "block " << i << " at " << f.nRate;
        int nLater = 0;
        for (int i = 25; i < 35; ++i) nLater += voice[i] != 0;
        EXPECT_GT(nLater, 5) << f.nRate << " Hz " << f.nChannels << " ch mode " << f.nMode;
    }
    // Reset keeps the state: the same format again has no start-up blocks.
    p->Reset();
    const std::vector<int> again = Decisions(p.p, SpeechWithNoise(48000, 2, 0), 48000, 2, 1, 960);
    int nEarly = 0;
    for (int i = 0; i < 10; ++i) nEarly += again[i] != 0;
    EXPECT_GT(nEarly, 5);
}

TEST(Vad, SilenceIsNeverSpeech)
{
    for (int nRate : {8000, 16000, 44100, 48000}) {
        for (int nChannels : {1, 2}) {
            auto p = dsptest::Make<IVad>(DSP_VAD);
            const std::vector<int16_t> silence(nRate * nChannels * 3, 0);
            for (int v : Decisions(p.p, silence, nRate, nChannels, 0, nRate / 50)) EXPECT_EQ(v, 0) << nRate;
        }
    }
}

// Speech in light noise is detected in nearly every loud block after start-up at every rate, mono and stereo, in
// both modes and in the long-block form; detection ends within a few blocks after the last audible speech.
TEST(Vad, DetectsSpeechAndEndsAfterIt)
{
    struct Case {
        int nRate, nChannels, nMode, nBlockFrames;
    };
    const Case cases[] = {
        {8000, 1, 0, 160},   {8000, 2, 0, 160},   {16000, 1, 0, 320},  {16000, 2, 0, 320},
        {44100, 1, 0, 882},  {44100, 2, 0, 882},  {48000, 1, 0, 960},  {48000, 2, 0, 960},
        {16000, 1, 1, 320},  {48000, 2, 1, 960},  {48000, 1, 0, 2048}, {48000, 2, 0, 2048},
    };
    constexpr int kPadMs = 1000;
    for (const Case& c : cases) {
        std::vector<double> power;
        const std::vector<int16_t> signal = SpeechWithNoise(c.nRate, c.nChannels, kPadMs, &power);
        auto p = dsptest::Make<IVad>(DSP_VAD);
        const std::vector<int> voice = Decisions(p.p, signal, c.nRate, c.nChannels, c.nMode, c.nBlockFrames);
        // Map each 20 ms block to the detector block that covers its start.
        const double dPerBlock = c.nBlockFrames / (c.nRate / 50.0);
        int nLoud = 0, nDetected = 0, nLastAudible = 0;
        for (size_t i = 0; i < power.size(); ++i) {
            const size_t k = static_cast<size_t>(i / dPerBlock);
            if (k >= voice.size()) break;
            if (power[i] > 1e4) nLastAudible = static_cast<int>(k); // the noise alone is about 1.4e3
            if (power[i] <= 1e5 || k < 25) continue;
            ++nLoud;
            nDetected += voice[k] != 0;
        }
        const std::string what = std::to_string(c.nRate) + " Hz " + std::to_string(c.nChannels) + " ch mode " +
                                 std::to_string(c.nMode) + " block " + std::to_string(c.nBlockFrames);
        ASSERT_GT(nLoud, 50) << what;
        EXPECT_GE(nDetected, nLoud * 9 / 10) << what;
        int nLastVoice = 0;
        for (size_t k = 0; k < voice.size(); ++k)
            if (voice[k]) nLastVoice = static_cast<int>(k);
        EXPECT_LE(nLastVoice, nLastAudible + 8) << what; // the hangover, at most a few blocks here
        EXPECT_LT(nLastVoice + 10, static_cast<int>(voice.size())) << what;
    }
}


// A steady tone repeats the same band levels frame after frame: no spectral change, so the speech measure is 0.
TEST(Vad, SteadyToneHasNoSpeechMeasure)
{
    auto p = dsptest::Make<IVad>(DSP_VAD);
    std::vector<int16_t> block(320);
    for (int i = 0; i < 320; ++i) block[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / 40)); // 400 Hz
    for (int b = 0; b < 60; ++b) {
        const Call c = Detect(p.p, block, 16000, 1, 0);
        ASSERT_EQ(c.nResult, 0);
        if (b >= 50) {
            EXPECT_EQ(c.fMeasure, 0.f) << "block " << b;
        }
    }
}

} // namespace
