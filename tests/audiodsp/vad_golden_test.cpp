// Golden decision sequences of the voice-activity detector, recorded once from the current detector after
// independent checks of its behaviour: the speech fixtures clean and in white noise at 10 dB SNR (decisions and
// speech measures), the exact hangover after speech bursts, also right after the start-up blocks, and quiet speech
// after a long stretch of background only (hiss, rumble, a steady or beeping hum, a loud hiss).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/audiodsp/dsp_test_util.h"
#include "tests/common/testkit.h"

namespace {

using audiodsp::DSP_VAD;
using audiodsp::IVad;

std::vector<int16_t> Fixture(int nRate)
{
    const testkit::WavData wav = testkit::ReadWav(testkit::DataPath("speech_" + std::to_string(nRate) + "_mono.wav"));
    EXPECT_EQ(wav.nSampleRate, nRate);
    return wav.samples;
}

// Uniform white noise (from a fixed linear congruential sequence) added at nSnrDb below the signal's power.
std::vector<int16_t> WithNoise(std::vector<int16_t> v, double dSnrDb)
{
    double dPower = 0;
    for (int16_t x : v) dPower += double(x) * x;
    dPower /= double(v.size());
    const double dAmplitude = std::sqrt(3.0 * dPower / std::pow(10.0, dSnrDb / 10.0)); // uniform: power A^2 / 3
    uint32_t nState = 7;
    for (int16_t& x : v) {
        nState = nState * 1664525u + 1013904223u;
        const double dNoise = (double(nState >> 8) / double(1u << 24) * 2.0 - 1.0) * dAmplitude;
        x = int16_t(std::lround(std::clamp(x + dNoise, -32768.0, 32767.0)));
    }
    return v;
}

std::vector<int16_t> Stereo(const std::vector<int16_t>& mono)
{
    std::vector<int16_t> out;
    for (int16_t x : mono) out.insert(out.end(), {x, x});
    return out;
}

uint64_t Fnv(uint64_t nHash, const void* pData, size_t nBytes)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < nBytes; ++i) nHash = (nHash ^ p[i]) * 1099511628211ull;
    return nHash;
}

std::string Hex(uint64_t n)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

// One character per 20 ms block: the detector's *voice. *pMeasureHash (may be null) receives a hash of the
// blocks' speech measures, exact to the bit: the detector runs in IEEE single and double precision.
std::string Decisions(const std::vector<int16_t>& signal, int nRate, int nChannels, int nMode,
                      std::string* pMeasureHash = nullptr)
{
    uint64_t nHash = 1469598103934665603ull;
    auto p = dsptest::Make<IVad>(DSP_VAD);
    std::string out;
    const size_t nBlock = size_t(nRate / 50) * nChannels;
    for (size_t nPos = 0; nPos + nBlock <= signal.size(); nPos += nBlock) {
        int nVoice = -1, nSpare = 0;
        float fMeasure = 0;
        EXPECT_EQ(p->Process(&signal[nPos], int(nBlock), nRate, &nVoice, &nSpare, &fMeasure, nChannels, nMode), 0);
        out += char('0' + nVoice);
        nHash = Fnv(nHash, &fMeasure, sizeof fMeasure);
    }
    if (pMeasureHash) *pMeasureHash = Hex(nHash);
    return out;
}

TEST(VadGolden, FixtureDecisions)
{
    const struct Case {
        const char* pName;
        int nRate, nChannels, nMode;
        bool bNoise;
        const char* pDecisions;
        const char* pMeasureHash;
    } cases[] = {
        {"16000 Hz", 16000, 1, 0, false,
         "0000000000000000000000000111111111111111111111111111111001111111111111111111111111111111111111111111"
         "111111111111111111111111111111111111111111111100000000000000000001111111111",
         "81ae1f7b1cadbc60"},
        {"16000 Hz in noise", 16000, 1, 0, true,
         "0000000000000000000000000111111111111111111111111111111111111111111111111111111111111111111111111111"
         "111111111111111111111111111111111111111111111111111111111111111111111111111",
         "47ed802f9b7b7566"},
        {"16000 Hz classes", 16000, 1, 1, false,
         "0000000000000000000000000122222111112222222221112112222001112221122211222122112222122221111111122222"
         "221122222222222222222222222211222222222222122200000000000000000001222221112",
         "81ae1f7b1cadbc60"},
        {"48000 Hz stereo", 48000, 2, 0, false,
         "0000000000000000000000000110111111111111111111111111111011111111111111111111111111111111111111111111"
         "111111111111111111111111111111111111111111111110000000000000000001111111111",
         "6ab485ebac18b17b"},
        {"48000 Hz stereo in noise", 48000, 2, 0, true,
         "0000000000000000000000000111111111111111111111111111111111111111111111111111111111111111111111111111"
         "111111111111111111111111111111111111111111111111111111111111111111111111111",
         "b48c62a64f6e4af0"},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> mono = Fixture(c.nRate);
        if (c.bNoise) mono = WithNoise(mono, 10.0);
        const std::vector<int16_t> signal = c.nChannels == 2 ? Stereo(mono) : mono;
        std::string strMeasures;
        EXPECT_EQ(Decisions(signal, c.nRate, c.nChannels, c.nMode, &strMeasures), c.pDecisions) << c.pName;
        EXPECT_EQ(strMeasures, c.pMeasureHash) << c.pName;
    }
}

// Speech bursts of the fixture in quiet noise: nLeadMs of noise, nBurstMs of speech, then noise. The hangover is
// the run of speech decisions after the burst's last block (one of them the front end's delay).
TEST(VadGolden, HangoverAfterBursts)
{
    const struct Case {
        const char* pName;
        int nLeadMs, nBurstMs;
        const char* pDecisions;
        int nHangover;
        const char* pMeasureHash;
    } cases[] = {
        {"burst after start-up", 1000, 600,
         "0000000000000000000000000000000000000000000000000011111111111111111111111111111111111111000000000000"
         "000000000000000000000000000000",
         8, "41e457ea977b8f2c"},
        {"burst shorter than the burst length", 1000, 40,
         "0000000000000000000000000000000000000000000000000011100000000000000000000000000000000000000000000000"
         "00",
         1, "749578b97262d55b"},
        {"burst of the burst length", 1000, 60,
         "0000000000000000000000000000000000000000000000000011111111111000000000000000000000000000000000000000"
         "000",
         8, "1e89af8fa0a61318"},
        {"burst from the first block", 0, 800,
         "000000000000000000000000011111111111111111111111000000000000000000000000000000000000000000",
         8, "a5a4fc7ed47166ea"},
    };
    constexpr int kRate = 16000;
    const std::vector<int16_t> speech = Fixture(kRate);
    // The fixture's first block well above the noise.
    size_t nStart = 0;
    for (size_t n = 0; n + 320 <= speech.size(); n += 320) {
        double dPower = 0;
        for (size_t i = n; i < n + 320; ++i) dPower += double(speech[i]) * speech[i];
        if (dPower / 320 > 1e6) {
            nStart = n;
            break;
        }
    }
    for (const Case& c : cases) {
        std::vector<int16_t> signal(size_t(kRate) * (c.nLeadMs + c.nBurstMs + 1000) / 1000, 0);
        const size_t nLead = size_t(kRate) * c.nLeadMs / 1000, nBurst = size_t(kRate) * c.nBurstMs / 1000;
        std::copy(speech.begin() + nStart, speech.begin() + nStart + nBurst, signal.begin() + nLead);
        signal = WithNoise(signal, 30.0);
        std::string strMeasures;
        const std::string decisions = Decisions(signal, kRate, 1, 0, &strMeasures);
        EXPECT_EQ(strMeasures, c.pMeasureHash) << c.pName;
        EXPECT_EQ(decisions, c.pDecisions) << c.pName;
        const size_t nAfter = (nLead + nBurst) / 320;
        const size_t nEnd = decisions.find('0', nAfter);
        EXPECT_EQ(int((nEnd == std::string::npos ? decisions.size() : nEnd) - nAfter), c.nHangover) << c.pName;
    }
}

// Runs of equal decisions, "0*412 1*37 ...": long fixtures in a line that shows where speech was found.
std::string Runs(const std::string& decisions)
{
    std::string out;
    for (size_t i = 0; i < decisions.size();) {
        size_t j = i;
        while (j < decisions.size() && decisions[j] == decisions[i]) ++j;
        out += (out.empty() ? "" : " ") + std::string(1, decisions[i]) + "*" + std::to_string(j - i);
        i = j;
    }
    return out;
}

// The backgrounds of the long fixtures: uniform noise from a fixed sequence (a hiss), the same through a one-pole
// low-pass (a rumble, scaled back to about the same power), a steady two-tone hum, which is stationary band by
// band and crosses zero at a steady rate, or that hum beeping 400 ms on and 400 ms off over a faint hiss.
enum class Background { kHiss, kRumble, kHum, kBeep };

std::vector<int16_t> Noise(Background kind, size_t nSamples, double dAmplitude, uint32_t nSeed)
{
    std::vector<int16_t> v(nSamples);
    uint32_t nState = nSeed;
    double dState = 0;
    constexpr double kPole = 0.95;
    const double dGain = std::sqrt((1 + kPole) / (1 - kPole));
    for (size_t i = 0; i < nSamples; ++i) {
        nState = nState * 1664525u + 1013904223u;
        double d = (double(nState >> 8) / double(1u << 24) * 2.0 - 1.0) * dAmplitude;
        if (kind == Background::kRumble) d = dState = kPole * dState + (1 - kPole) * d * dGain;
        const double dT = double(i) / 16000;
        const double dHum = dAmplitude * 0.5 * (std::sin(2 * M_PI * 150.0 * dT) + std::sin(2 * M_PI * 1150.0 * dT));
        if (kind == Background::kHum) d = dHum;
        if (kind == Background::kBeep) d = (i / 6400) % 2 == 0 ? dHum : d / 50;
        v[i] = int16_t(std::lround(std::clamp(d, -32768.0, 32767.0)));
    }
    return v;
}

// 8 s of background only, then the speech fixture scaled by 1 / nSpeechDiv over the same background, then 2 s of
// background again: the noise estimates settle on the background before quiet speech has to stand out of it; a
// steady hum runs the stationarity count down, and a loud hiss lifts the speech level to the noise level.
TEST(VadGolden, QuietSpeechAfterALongNoiseOnlyStretch)
{
    const struct Case {
        const char* pName;
        Background kind;
        double dAmplitude;     // peak amplitude of the background
        double dStepAmplitude; // the background from half the stretch on (0: no step)
        int nSpeechDiv;
        const char* pRuns;
        const char* pMeasureHash;
    } cases[] = {
        {"hiss, speech 24 dB down", Background::kHiss, 120, 0, 16,
         "0*405 1*2 0*10 1*12 0*2 1*15 0*3 1*12 0*7 1*3 0*16 1*14 0*5 1*1 0*4 1*16 0*6 1*14 0*23 1*12 0*93",
         "35b48ba96a563028"},
        {"faint hiss, speech 18 dB down", Background::kHiss, 20, 0, 8,
         "0*404 1*25 0*1 1*17 0*2 1*30 0*4 1*20 0*2 1*3 0*2 1*38 0*18 1*17 0*92",
         "210faf07563c0fbb"},
        {"faint hiss, speech 30 dB down", Background::kHiss, 20, 0, 32,
         "0*433 1*1 0*17 1*1 0*120 1*1 0*102",
         "1f180114019ba9ca"},
        {"faint hiss, speech 36 dB down", Background::kHiss, 8, 0, 64,
         "0*675",
         "0b2173b4012d8c1a"},
        {"hiss stepping up 12 dB, speech 24 dB down", Background::kHiss, 60, 240, 16,
         "0*201 1*15 0*189 1*2 0*9 1*14 0*1 1*16 0*2 1*14 0*4 1*13 0*7 1*15 0*3 1*2 0*4 1*15 0*7 1*15 0*22 "
         "1*14 0*91",
         "bde1fcf5e77f0de4"},
        {"rumble, speech 30 dB down", Background::kRumble, 400, 0, 32,
         "0*419 1*1 0*13 1*2 0*16 1*1 0*36 1*1 0*82 1*2 0*102",
         "1485f55e8d43a430"},
        {"hum, speech 24 dB down", Background::kHum, 1000, 0, 16,
         "0*25 1*16 0*364 1*2 0*11 1*3 0*11 1*16 0*2 1*3 0*7 1*3 0*5 1*3 0*12 1*3 0*1 1*3 0*21 1*17 0*6 "
         "1*14 0*19 1*2 0*1 1*14 0*91",
         "d0eb20a0802ea909"},
        {"hum starting after 4 s, speech 24 dB down", Background::kHum, 0, 1000, 16,
         "0*200 1*44 0*161 1*2 0*11 1*3 0*11 1*16 0*2 1*3 0*7 1*3 0*5 1*3 0*12 1*3 0*1 1*3 0*21 1*17 0*6 "
         "1*14 0*19 1*2 0*1 1*14 0*91",
         "d57749bd7fc38649"},
        {"hum, speech 12 dB down", Background::kHum, 1000, 0, 4,
         "0*25 1*16 0*363 1*146 0*15 1*20 0*90",
         "813d87c07b8bdd51"},
        {"beeping hum, speech 24 dB down", Background::kBeep, 1000, 0, 16,
         "0*25 1*4 0*11 1*28 0*12 1*28 0*12 1*28 0*12 1*28 0*12 1*28 0*12 1*28 0*12 1*28 0*12 1*28 0*12 "
         "1*28 0*12 1*28 0*4 1*42 0*6 1*30 0*1 1*38 0*11 1*29 0*11 1*29 0*11 1*29 0*6",
         "b6f2832c761844a6"},
        {"loud hiss, speech at its own level", Background::kHiss, 3000, 0, 1,
         "0*25 1*30 0*348 1*149 0*17 1*18 0*88",
         "d963e7dcddd47454"},
        {"loud hiss dropping to a faint one, speech 24 dB down", Background::kHiss, 3000, 20, 16,
         "0*25 1*30 0*350 1*2 0*11 1*3 0*11 1*11 0*7 1*3 0*15 1*2 0*17 1*3 0*22 1*3 0*8 1*2 0*9 1*10 0*27 "
         "1*3 0*101",
         "54aa2a0e4293dc42"},
    };
    constexpr int kRate = 16000;
    constexpr size_t kLead = size_t(kRate) * 8;
    const std::vector<int16_t> speech = Fixture(kRate);
    for (const Case& c : cases) {
        const size_t nTotal = kLead + speech.size() + size_t(kRate) * 2;
        std::vector<int16_t> signal = Noise(c.kind, nTotal, c.dAmplitude, 11);
        if (c.dStepAmplitude > 0) {
            const std::vector<int16_t> step = Noise(c.kind, nTotal, c.dStepAmplitude, 13);
            std::copy(step.begin() + kLead / 2, step.end(), signal.begin() + kLead / 2);
        }
        for (size_t i = 0; i < speech.size(); ++i)
            signal[kLead + i] = int16_t(std::clamp(signal[kLead + i] + speech[i] / c.nSpeechDiv, -32768, 32767));
        std::string strMeasures;
        EXPECT_EQ(Runs(Decisions(signal, kRate, 1, 0, &strMeasures)), c.pRuns) << c.pName;
        EXPECT_EQ(strMeasures, c.pMeasureHash) << c.pName;
    }
}

} // namespace
