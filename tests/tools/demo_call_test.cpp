// Real calls through the demo host: each case runs zavo_demo in its own process (the sound system reads its
// configuration once per process) and judges the received output by the demo's own analysis line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

struct SOutcome {
    int nExit = -1;
    std::string text;
    bool bParsed = false;
    double dDelayMs = 0, dLevelDb = 0, dCorrelation = 0;
};

SOutcome RunDemo(const std::string& args)
{
    SOutcome o;
    const std::string command = std::string(ZAVO_DEMO_EXE) + " " + args + " 2>&1";
    std::FILE* pPipe = popen(command.c_str(), "r");
    if (!pPipe) return o;
    char sz[1024];
    while (std::fgets(sz, sizeof sz, pPipe)) o.text += sz;
    const int nStatus = pclose(pPipe);
    o.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    const size_t nAt = o.text.find("output against input: delay");
    o.bParsed = nAt != std::string::npos &&
                std::sscanf(o.text.c_str() + nAt, "output against input: delay %lf ms, level %lf dB, correlation %lf",
                            &o.dDelayMs, &o.dLevelDb, &o.dCorrelation) == 3;
    return o;
}

struct SCallCase {
    const char* pszName;
    const char* pszArgs;
    double dMinDelayMs, dMaxDelayMs;
    double dMaxLevelDb; // |level| at most
    double dMinCorrelation;
};

// Floors measured on the plain build; the median 1 s window sits well above them on a quiet machine
// (PCM 0.95-0.99 in steady windows, Opus 0.94-0.97).
const SCallCase kCases[] = {
    {"Pcm8kClean", "--codec 0x1001 --rate 8000 --input " ZAVO_TEST_DATA_DIR "/speech_8000_mono.wav", 60, 500, 3.0,
     0.90},
    {"OpusClean", "--codec 0x1006 --rate 16000 --input " ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav", 60, 500, 3.0,
     0.88},
    {"TwoProcesses",
     "--two-process --codec 0x1006 --rate 16000 --input " ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav", 60, 500,
     3.0, 0.88},
};

void PrintTo(const SCallCase& c, std::ostream* pOs) { *pOs << c.pszName; }

class DemoCall : public testing::TestWithParam<SCallCase> {};

TEST_P(DemoCall, OutputFollowsInput)
{
    const SCallCase& c = GetParam();
    const std::string out = std::string(ZAVO_TEST_OUT_DIR) + "/" + c.pszName;
    const SOutcome o = RunDemo(std::string("--seconds 8 --record --out ") + out + " " + c.pszArgs);
    ASSERT_EQ(o.nExit, 0) << o.text;
    ASSERT_TRUE(o.bParsed) << o.text;
    EXPECT_GE(o.dDelayMs, c.dMinDelayMs) << o.text;
    EXPECT_LE(o.dDelayMs, c.dMaxDelayMs) << o.text;
    EXPECT_LE(std::abs(o.dLevelDb), c.dMaxLevelDb) << o.text;
    EXPECT_GE(o.dCorrelation, c.dMinCorrelation) << o.text;
    EXPECT_TRUE(std::ifstream(out + "/received.wav").good());
    EXPECT_TRUE(std::ifstream(out + "/call.wma").good());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DemoCall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SCallCase>& info) { return info.param.pszName; });

// Bad options and unreadable input files end with one line and exit code 2.
TEST(DemoCommandLine, RefusesBadOptionsWithExitCode2)
{
    const char* apszArgs[] = {"--bogus", "--seconds x", "--rate 22050", "--channels 3", "--fec 1,2",
                              "--input /nonexistent/input.wav", "--loss 101"};
    for (const char* pszArgs : apszArgs) {
        const SOutcome o = RunDemo(pszArgs);
        EXPECT_EQ(o.nExit, 2) << pszArgs << ": " << o.text;
        EXPECT_EQ(std::count(o.text.begin(), o.text.end(), '\n'), 1) << pszArgs << ": " << o.text;
    }
    const SOutcome help = RunDemo("--help");
    EXPECT_EQ(help.nExit, 0);
    for (const char* pszOption : {"--seconds", "--input", "--codec", "--rate", "--channels", "--bitrate", "--fec",
                                  "--loss", "--jitter", "--seed", "--record", "--out", "--two-process"})
        EXPECT_NE(help.text.find(pszOption), std::string::npos) << pszOption;
}

} // namespace
