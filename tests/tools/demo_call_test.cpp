// Real calls through the demo host: each case runs zavo_demo in its own process (the sound system reads its
// configuration once per process) and judges the call by the demo's key=value summary and by its recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <sys/wait.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

struct SOutcome {
    int nExit = -1;
    std::string text;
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
    return o;
}

// The demo's --summary file: one key=value a line.
class CSummary {
public:
    explicit CSummary(const std::string& path)
    {
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            const size_t nAt = line.find('=');
            if (nAt != std::string::npos) m_values[line.substr(0, nAt)] = line.substr(nAt + 1);
        }
    }
    bool Has(const std::string& key) const { return m_values.count(key) != 0; }
    std::string Text(const std::string& key) const { return Has(key) ? m_values.at(key) : ""; }
    // NaN for a missing key, so that every comparison with it fails.
    double Number(const std::string& key) const { return Has(key) ? std::atof(Text(key).c_str()) : std::nan(""); }

private:
    std::map<std::string, std::string> m_values;
};

// What libavformat finds in a recording: its streams and the length of the audio it holds.
struct SRecording {
    bool bOpened = false;
    int nStreams = 0, nAudioStreams = 0;
    double dSeconds = -1;
};

SRecording ProbeRecording(const std::string& path)
{
    SRecording r;
    AVFormatContext* pFormat = nullptr;
    if (avformat_open_input(&pFormat, path.c_str(), nullptr, nullptr) < 0) return r;
    r.bOpened = avformat_find_stream_info(pFormat, nullptr) >= 0;
    if (r.bOpened) {
        r.nStreams = int(pFormat->nb_streams);
        for (unsigned i = 0; i < pFormat->nb_streams; ++i)
            r.nAudioStreams += pFormat->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
        if (pFormat->duration != AV_NOPTS_VALUE) r.dSeconds = double(pFormat->duration) / AV_TIME_BASE;
    }
    avformat_close_input(&pFormat);
    return r;
}

// A bound that a row does not check.
constexpr double kAny = std::numeric_limits<double>::infinity();

// A row of the table: the call's options and what its output must show. Correlations are of 1 s windows, each
// at its own lag, judged between the call's first second and its last half second (see tools/demo/analysis.h).
struct SCallCase {
    const char* pszName;
    const char* pszArgs;
    double dMinDelayMs, dMaxDelayMs;
    double dMaxLevelDb;           // |typical speech level| at most
    double dMinCorrelation;       // median window at least
    double dMinWindowCorrelation; // every window at least (0: any)
    double dMaxGapMs;             // longest gap inside speech at most
};

#define ZAVO_OPUS16 "--codec 0x1006 --rate 16000 --input " ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav"

// The floors, with the figures measured on the plain build of the loaded shared machine (three 8 s calls a row):
// median window / lowest window / longest gap, typical level, delay.
const SCallCase kCases[] = {
    // 0.991 / 0.971 / 0 ms, -0.31 dB, 179-180 ms.
    {"Pcm8kClean", "--codec 0x1001 --rate 8000 --input " ZAVO_TEST_DATA_DIR "/speech_8000_mono.wav", 60, 500, 1.0,
     0.95, 0, kAny},
    // 0.959 / 0.945 / 0 ms, -0.22 dB, 165-167 ms.
    {"OpusClean", ZAVO_OPUS16, 60, 500, 3.0, 0.90, 0, kAny},
    // Random loss (seed 1, 30 of 366 packets): 0.893-0.905 / 0.828-0.840 / 0 ms, -0.28 dB, 165-166 ms.
    {"OpusLoss5", ZAVO_OPUS16 " --loss 5 --seed 1", 0, kAny, kAny, 0.80, 0, 100},
    // Up to 60 ms of extra delay a packet: 0.959 / 0.945 / 0 ms, -0.22 dB, 105-145 ms (a step per talk spurt).
    {"OpusJitter60", ZAVO_OPUS16 " --jitter 60", 0, 800, kAny, 0, 0.90, kAny},
    // Engines A and B in two processes: as Opus, clean.
    {"TwoProcesses", "--two-process " ZAVO_OPUS16, 60, 500, 3.0, 0.90, 0, kAny},
};

// A sanitizer build runs every engine thread several times slower, so a call there meets scheduling stalls that
// the engine rightly answers by trimming or padding play-out: such a build runs the calls for races and leaks and
// judges only that the output carries the input's speech; the floors are judged on the optimised build.
#ifdef ZAVO_INSTRUMENTED_BUILD
constexpr bool kJudgeFloors = false;
#else
constexpr bool kJudgeFloors = true;
#endif
constexpr double kMinInstrumentedCorrelation = 0.5;

void PrintTo(const SCallCase& c, std::ostream* pOs) { *pOs << c.pszName; }

class DemoCall : public testing::TestWithParam<SCallCase> {};

TEST_P(DemoCall, OutputFollowsInput)
{
    const SCallCase& c = GetParam();
    const std::string out = std::string(ZAVO_TEST_OUT_DIR) + "/" + c.pszName;
    const std::string summaryPath = out + "/summary.txt";
    std::remove(summaryPath.c_str());
    const SOutcome o =
        RunDemo(std::string("--seconds 8 --record --out ") + out + " --summary " + summaryPath + " " + c.pszArgs);
    ASSERT_EQ(o.nExit, 0) << o.text;
    const CSummary s(summaryPath);
    ASSERT_EQ(s.Text("analysis"), "1") << o.text;

    EXPECT_GE(s.Number("windows_judged"), 4) << o.text;
    if (kJudgeFloors) {
        EXPECT_GE(s.Number("delay_ms"), c.dMinDelayMs) << o.text;
        EXPECT_LE(s.Number("delay_ms"), c.dMaxDelayMs) << o.text;
        EXPECT_LE(std::abs(s.Number("level_db")), c.dMaxLevelDb) << o.text;
        EXPECT_GE(s.Number("correlation"), c.dMinCorrelation) << o.text;
        EXPECT_GE(s.Number("min_window_correlation"), c.dMinWindowCorrelation) << o.text;
        EXPECT_LE(s.Number("longest_gap_ms"), c.dMaxGapMs) << o.text;
    } else {
        EXPECT_GE(s.Number("correlation"), kMinInstrumentedCorrelation) << o.text;
    }

    // B's call report after Stop: one active period of more than 5 s, and the demultiplexer's occupancy times.
    EXPECT_EQ(s.Number("b_active_periods"), 1) << o.text;
    EXPECT_GT(s.Number("b_ch_time_sum_ms"), 0) << o.text;
    // B's handler was told that A's stream started.
    EXPECT_GE(s.Number("b_stream_started"), 1) << o.text;

    EXPECT_TRUE(std::ifstream(s.Text("received_wav")).good()) << o.text;
    const SRecording rec = ProbeRecording(s.Text("recording"));
    ASSERT_TRUE(rec.bOpened) << s.Text("recording");
    EXPECT_EQ(rec.nStreams, 1);
    EXPECT_EQ(rec.nAudioStreams, 1);
    // The recording covers the time B's recorder ran.
    EXPECT_NEAR(rec.dSeconds, s.Number("recorded_seconds"), 1.0) << o.text;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, DemoCall, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SCallCase>& info) { return info.param.pszName; });

// Bad options and unreadable input files end with one line and exit code 2.
TEST(DemoCommandLine, RefusesBadOptionsWithExitCode2)
{
    const char* apszArgs[] = {"--bogus", "--seconds x", "--rate 22050", "--channels 3", "--fec 1,2",
                              "--input /nonexistent/input.wav", "--loss 101", "--summary"};
    for (const char* pszArgs : apszArgs) {
        const SOutcome o = RunDemo(pszArgs);
        EXPECT_EQ(o.nExit, 2) << pszArgs << ": " << o.text;
        EXPECT_EQ(std::count(o.text.begin(), o.text.end(), '\n'), 1) << pszArgs << ": " << o.text;
    }
    const SOutcome help = RunDemo("--help");
    EXPECT_EQ(help.nExit, 0);
    for (const char* pszOption : {"--seconds", "--input", "--codec", "--rate", "--channels", "--bitrate", "--fec",
                                  "--loss", "--jitter", "--seed", "--record", "--out", "--summary",
                                  "--two-process"})
        EXPECT_NE(help.text.find(pszOption), std::string::npos) << pszOption;
}

} // namespace
