// Golden vectors of the digital gain control, recorded once from the fixed-point core after independent checks of
// its behaviour: every constant of the envelope decay, far-end mixing, attack, gate and gain ramp shows in the
// exact output and in the gain reached after each block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audiodsp/agc/agc_core.h"
#include "audiodsp/agc/agc_gain_table.h"
#include "tests/common/testkit.h"

using namespace audiodsp;

namespace {

uint64_t Fnv(uint64_t nHash, const void* pData, size_t nBytes)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < nBytes; ++i) nHash = (nHash ^ p[i]) * 1099511628211ull;
    return nHash;
}
constexpr uint64_t kFnvStart = 1469598103934665603ull;

std::string Hex(uint64_t n)
{
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(n));
    return text;
}

// The 16000 Hz speech fixture, scaled by nNum / nDen, brought to the core's 48000 Hz by linear interpolation in
// integers (so that the vectors depend on nothing but the core), twice over; louder scales clip.
std::vector<int16_t> Speech48k(int nNum, int nDen)
{
    const testkit::WavData wav = testkit::ReadWav(testkit::DataPath("speech_16000_mono.wav"));
    EXPECT_EQ(wav.nSampleRate, 16000);
    std::vector<int16_t> out;
    for (int nRepeat = 0; nRepeat < 2; ++nRepeat) {
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            const int a = std::clamp(wav.samples[i] * nNum / nDen, -32768, 32767);
            const int nNext = i + 1 < wav.samples.size() ? wav.samples[i + 1] : 0;
            const int b = std::clamp(nNext * nNum / nDen, -32768, 32767);
            out.push_back(static_cast<int16_t>(a));
            out.push_back(static_cast<int16_t>((2 * a + b) / 3));
            out.push_back(static_cast<int16_t>((a + 2 * b) / 3));
        }
    }
    return out;
}

struct GoldenCase {
    const char* pName;
    int nMode;
    AgcConfig stConfig;
    int nNum, nDen;  // input scale
    bool bFarEnd;    // from 1.2 s on, the far-end detector hears the same speech, half a second later
    const char* pOutputHash;
    const char* pGainHash; // of the gain reached after each 20 ms block
    int32_t nLastGain;
};

TEST(AgcGolden, SpeechThroughTheCore)
{
    const GoldenCase cases[] = {
        {"adaptive, normal level", AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 1}, 1, 1, false,
         "2a6ca714d3493f33", "628e3d20f874cfcd", 108115},
        {"adaptive, 24 dB down", AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 1}, 1, 16, false,
         "89bb61fe7f1d212f", "0ccd317c1a89cb26", 299237},
        {"adaptive, 24 dB down, far-end talking", AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 1}, 1, 16, true,
         "b37ec452f69dcccf", "b34758e391f4aba2", 291839},
        {"adaptive, 12 dB up", AGC_MODE_ADAPTIVE_DIGITAL, {4, 40, 1}, 4, 1, false,
         "41ed86c83aeed2dd", "295cfd78a1949b73", 48712},
        {"fixed, normal level", AGC_MODE_FIXED_DIGITAL, {3, 9, 1}, 1, 1, false,
         "7d0e14d18ae77a23", "460074e23ee35f30", 120080},
        {"fixed, 24 dB down", AGC_MODE_FIXED_DIGITAL, {3, 9, 1}, 1, 16, false,
         "f287ddae78071d7e", "cf96c45d0f189516", 181990},
    };
    const testkit::WavData far = testkit::ReadWav(testkit::DataPath("speech_16000_mono.wav"));
    for (const GoldenCase& c : cases) {
        AgcCore core;
        ASSERT_EQ(agc_init(&core, 0, 255, c.nMode), 0) << c.pName;
        ASSERT_EQ(agc_set_config(&core, c.stConfig), 0) << c.pName;
        const std::vector<int16_t> in = Speech48k(c.nNum, c.nDen);
        std::vector<int16_t> out(AGC_BLOCK_LEN);
        uint64_t nOutHash = kFnvStart, nGainHash = kFnvStart;
        int32_t nLevel = 0;
        for (size_t n = 0; n + AGC_BLOCK_LEN <= in.size(); n += AGC_BLOCK_LEN) {
            if (c.bFarEnd && n >= 60 * AGC_BLOCK_LEN) {
                // Two 10 ms pieces of 16000 Hz far-end speech per block.
                const size_t nFar = (n / 3 + 8000) % (far.samples.size() - 320);
                agc_digital_add_farend(&core.stDigital, &far.samples[nFar], 160);
                agc_digital_add_farend(&core.stDigital, &far.samples[nFar + 160], 160);
            }
            bool bSaturated = false;
            ASSERT_EQ(agc_process(&core, &in[n], out.data(), nLevel, &nLevel, false, &bSaturated), 0) << c.pName;
            nOutHash = Fnv(nOutHash, out.data(), out.size() * sizeof(int16_t));
            nGainHash = Fnv(nGainHash, &core.stDigital.nGain, sizeof core.stDigital.nGain);
        }
        EXPECT_EQ(Hex(nOutHash), c.pOutputHash) << c.pName;
        EXPECT_EQ(Hex(nGainHash), c.pGainHash) << c.pName;
        EXPECT_EQ(core.stDigital.nGain, c.nLastGain) << c.pName;
    }
}

// The compressor curve of a setting with the limiter on and a non-zero analog target, entry by entry (Q16).
TEST(AgcGolden, GainTableEntries)
{
    const struct Case {
        int nCompGain, nTarget, nAnalogTarget;
        std::vector<int32_t> table;
    } cases[] = {
        {40, 4, 22,
         {29501, 41406, 59000, 82804, 117984, 165600, 235960, 331248,
          471968, 592128, 729440, 941120, 1183360, 1451328, 1809280, 2012864,
          2065792, 2074048, 2075136, 2075328, 2075136, 2075328, 2075328, 2075136,
          2075328, 2075328, 2075136, 2075328, 2075328, 2075136, 2075328, 2075328}},
        {9, 3, 7,
         {32814, 45708, 65620, 91416, 108524, 115916, 117352, 117548,
          117560, 117580, 117580, 117560, 117580, 117580, 117560, 117580,
          117580, 117560, 117580, 117580, 117560, 117580, 117580, 117560,
          117580, 117580, 117560, 117580, 117580, 117580, 117580, 117580}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> table(AGC_GAIN_TABLE_SIZE);
        ASSERT_EQ(agc_gain_table(table.data(), c.nCompGain, c.nTarget, true, c.nAnalogTarget), 0);
        EXPECT_EQ(table, c.table) << c.nCompGain << "/" << c.nTarget << "/" << c.nAnalogTarget;
    }
}

} // namespace
