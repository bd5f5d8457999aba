// Calls at 44100 Hz between two real engines (the demo's call harness, one call per process): the host's rate is
// accepted, so B must hear A, whatever codec A was asked for. The packets carry 48000 Hz (the packet format has no
// rate code for 44100 Hz), so B decodes every frame.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tools/demo/call.h"

namespace {

struct S44kCase {
    const char* pszName;
    int32_t nCodec;
    int32_t nChannels;
};

void PrintTo(const S44kCase& c, std::ostream* pOs) { *pOs << c.pszName; }

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A call at 44100 Hz must sound as one at 48000 Hz does. Measured on the plain build with every core busy (median
// window, three calls each): Opus 0.947-0.948, CELT 0.933, enhanced aacPlus 0.864 (0.884 at 48000 Hz).
constexpr double kMinCorrelation = 0.8;
// A sanitizer build runs every engine thread several times slower and meets stalls that move the delay within the
// call: there the call runs for races and leaks, and only B's output carrying sound and every frame decoded at
// the rate sent are judged.
#ifdef ZAVO_INSTRUMENTED_BUILD
constexpr bool kJudgeCorrelation = false;
#else
constexpr bool kJudgeCorrelation = true;
#endif

class Call44k : public testing::TestWithParam<S44kCase> {};

TEST_P(Call44k, BHearsA)
{
    const S44kCase& c = GetParam();
    zavo_demo::SCallOptions o;
    o.dSeconds = 8;
    o.nCodec = c.nCodec;
    o.nRate = 44100;
    o.nChannels = c.nChannels;
    o.input = ZAVO_TEST_DATA_DIR "/speech_44100_mono.wav";
    o.outDir = std::string(ZAVO_TEST_OUT_DIR) + "/call44k_" + c.pszName;
    const zavo_demo::SCallResult r = zavo_demo::RunCall(o, nullptr);
    ASSERT_EQ(r.nError, 0) << r.error;
    ASSERT_TRUE(r.analysis.bValid) << "B's output is silent";
    if (kJudgeCorrelation) {
        EXPECT_GE(r.analysis.dCorrelation, kMinCorrelation) << zavo_demo::FormatReport(r);
    }

    const std::string log = ReadFile(r.log);
    EXPECT_EQ(CountOf(log, "decoder is null"), 0) << "B dropped frames it had no decoder for";
    EXPECT_GE(CountOf(log, "samplerate: 48000, ch: " + std::to_string(c.nChannels)), 1)
        << "B's product decoder took the stream for another rate";
    EXPECT_EQ(CountOf(log, "samplerate: 8000"), 0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Call44k,
                         // Speex has no 48000 Hz row: the first row of the format, CELT, as the automatic choice
                         // gives (the demo host never asks for that choice itself).
                         testing::Values(S44kCase{"OpusMono", 0x1006, 1}, S44kCase{"OpusStereo", 0x1006, 2},
                                         S44kCase{"EnhancedAacPlus", 0x100a, 2},
                                         S44kCase{"FirstRowOfTheFormat", 0x1002, 2}),
                         [](const testing::TestParamInfo<S44kCase>& info) { return info.param.pszName; });

} // namespace
