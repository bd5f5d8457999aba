// Real calls through the demo host: each case runs zavo_demo in its own process (the sound system reads its
// configuration once per process) and judges the call by the demo's key=value summary and by its recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The floors, with the figures measured on the plain build of the shared machine, loaded by others' work and
// under busy.sh (every core spinning), eight 8 s calls a row: median window / lowest window / longest gap, typical
// level, mouth-to-ear delay (A's capture to B's speakers: capture, coding, the jitter buffer's start of each talk
// spurt, B's 180-200 ms device queue; it may read up to the Start call's length, 31 ms loaded, short). The delay
// floors lie 40 ms under the lowest delay measured and 120 ms over the highest: room for a talk spurt that starts a
// few frames later under load, none for a backlog that stays.
const SCallCase kCases[] = {
    // 0.991 / 0.971 / 0 ms, -0.31 dB, 425-441 ms.
    {"Pcm8kClean", "--codec 0x1001 --rate 8000 --input " ZAVO_TEST_DATA_DIR "/speech_8000_mono.wav", 385, 560, 1.0,
     0.95, 0, kAny},
    // 0.959 / 0.945 / 0 ms, -0.22 dB, 410-440 ms.
    {"OpusClean", ZAVO_OPUS16, 370, 560, 3.0, 0.90, 0, kAny},
    // Random loss (seed 1, 30 of 366 packets): 0.905 / 0.840 / 0 ms, -0.28 dB, 420-447 ms.
    {"OpusLoss5", ZAVO_OPUS16 " --loss 5 --seed 1", 0, kAny, kAny, 0.80, 0, 100},
    // Up to 60 ms of extra delay a packet: 0.959 / 0.945 / 0 ms, -0.22 dB, 415-439 ms and a step of 20 to 40 ms at
    // a talk spurt; the upper floor has the 60 ms a start may buffer for the jitter on top.
    {"OpusJitter60", ZAVO_OPUS16 " --jitter 60", 375, 620, kAny, 0, 0.90, kAny},
    // Engines A and B in two processes: as Opus, clean; 423-448 ms.
    {"TwoProcesses", "--two-process " ZAVO_OPUS16, 380, 570, 3.0, 0.90, 0, kAny},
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
// Windows judged at the least: an instrumented build's host stalls past 100 ms several times a call when every core
// is busy (seen under the thread sanitizer: three stalls excused five of eight windows in each of three runs), so
// it judges on two.
#ifdef ZAVO_INSTRUMENTED_BUILD
constexpr int kMinJudgedWindows = 2;
#else
constexpr int kMinJudgedWindows = 4;
#endif
constexpr int kRunsForStalls = 3;

void PrintTo(const SCallCase& c, std::ostream* pOs) { *pOs << c.pszName; }

class DemoCall : public testing::TestWithParam<SCallCase> {};

TEST_P(DemoCall, OutputFollowsInput)
{
    const SCallCase& c = GetParam();
    const std::string out = std::string(ZAVO_TEST_OUT_DIR) + "/" + c.pszName;
    const std::string summaryPath = out + "/summary.txt";
    // A call whose host stalled so often that too few windows are left to judge is run again: the stalls are the
    // machine's, seen by the host itself, not the engine's.
    SOutcome o;
    for (int nRun = 0; nRun < kRunsForStalls; ++nRun) {
        std::remove(summaryPath.c_str());
        o = RunDemo(std::string("--seconds 8 --record --out ") + out + " --summary " + summaryPath + " " + c.pszArgs);
        const CSummary s(summaryPath);
        if (!(s.Number("windows_judged") < kMinJudgedWindows && s.Number("windows_excused") > 0)) break;
    }
    ASSERT_EQ(o.nExit, 0) << o.text;
    const CSummary s(summaryPath);
    ASSERT_EQ(s.Text("analysis"), "1") << o.text;

    EXPECT_GE(s.Number("windows_judged"), kMinJudgedWindows) << o.text;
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

// The demo run as a process of its own, its output read line by line, so that the test can signal it mid-call.
class CDemoProcess {
public:
    explicit CDemoProcess(const std::vector<std::string>& args)
    {
        int anFd[2];
        if (pipe(anFd) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(anFd[1], 1);
            dup2(anFd[1], 2);
            close(anFd[0]);
            close(anFd[1]);
            std::vector<char*> argv = {const_cast<char*>(ZAVO_DEMO_EXE)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(ZAVO_DEMO_EXE, argv.data());
            _exit(127);
        }
        close(anFd[1]);
        m_pFile = fdopen(anFd[0], "r");
    }
    ~CDemoProcess() { Wait(); }

    pid_t Pid() const { return m_pid; }
    // The next line of the demo's output; false at its end.
    bool Line(std::string* pLine)
    {
        char sz[1024];
        if (!m_pFile || !std::fgets(sz, sizeof sz, m_pFile)) return false;
        *pLine = sz;
        m_text += sz;
        return true;
    }
    // Reads the rest and reaps the process: its exit code, -1 when it did not exit.
    int Wait()
    {
        std::string line;
        while (Line(&line)) {
        }
        if (m_pFile) std::fclose(m_pFile), m_pFile = nullptr;
        if (m_pid > 0) {
            int nStatus = 0;
            waitpid(m_pid, &nStatus, 0);
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            m_pid = -1;
        }
        return m_nExit;
    }
    const std::string& Text() const { return m_text; }

private:
    pid_t m_pid = -1;
    std::FILE* m_pFile = nullptr;
    std::string m_text;
    int m_nExit = -1;
};

// The summary's window lines: start, delay, correlation, state.
struct SWindowLine {
    double dStartS = 0, dDelayMs = 0, dCorrelation = 0;
};

std::vector<SWindowLine> Windows(const CSummary& s)
{
    std::vector<SWindowLine> windows;
    for (int i = 0; i < s.Number("windows"); ++i) {
        SWindowLine w;
        if (std::sscanf(s.Text("window_" + std::to_string(i)).c_str(), "%lf %lf %lf", &w.dStartS, &w.dDelayMs,
                        &w.dCorrelation) == 3)
            windows.push_back(w);
    }
    return windows;
}

// The median delay of the windows that start in [dFromS, dToS] and match their output (a window below 0.5 has
// no delay to tell); NaN when none does.
double MedianDelay(const std::vector<SWindowLine>& windows, double dFromS, double dToS)
{
    std::vector<double> delays;
    for (const SWindowLine& w : windows)
        if (w.dStartS >= dFromS && w.dStartS <= dToS && w.dCorrelation >= 0.5) delays.push_back(w.dDelayMs);
    if (delays.empty()) return std::nan("");
    std::sort(delays.begin(), delays.end());
    return delays[delays.size() / 2];
}

// A stall of the sending process alone (SIGSTOP for 0.8 s, then SIGCONT: A's engine, its network and its host
// stop; B plays on) costs the call nothing lasting: 30 s later the delay is back within 60 ms of what it was, and
// the call still carries the input's speech.
TEST(DemoCallStall, SendingProcessStoppedForLessThanASecond)
{
    constexpr double kSeconds = 44, kStopAtS = 7, kStallS = 0.8, kRecoveredAfterS = 30;
    // Measured on the plain build, idle and under busy.sh: a median window of 0.966 in every run.
    constexpr double kMinCorrelation = 0.90;
    const std::string out = std::string(ZAVO_TEST_OUT_DIR) + "/SenderStall";
    const std::string summaryPath = out + "/summary.txt";
    std::remove(summaryPath.c_str());
    CDemoProcess demo({"--two-process", "--seconds", "44", "--codec", "0x1006", "--rate", "16000", "--input",
                       ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav", "--out", out, "--summary", summaryPath});
    ASSERT_GT(demo.Pid(), 0);
    std::string line;
    double dElapsed = 0;
    while (dElapsed < kStopAtS && demo.Line(&line)) std::sscanf(line.c_str(), "%lf s", &dElapsed);
    ASSERT_GE(dElapsed, kStopAtS) << demo.Text();
    ASSERT_EQ(kill(demo.Pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(kStallS));
    ASSERT_EQ(kill(demo.Pid(), SIGCONT), 0);
    ASSERT_EQ(demo.Wait(), 0) << demo.Text();

    const CSummary s(summaryPath);
    ASSERT_EQ(s.Text("analysis"), "1") << demo.Text();
    // A's own watch saw the stop, on the input's time axis.
    double dStallAtS = std::nan(""), dStallMs = 0;
    for (int i = 0; i < s.Number("stalls_a_only"); ++i) {
        double dAt = 0, dMs = 0;
        if (std::sscanf(s.Text("stalls_a_only_" + std::to_string(i)).c_str(), "%lf %lf", &dAt, &dMs) == 2 &&
            dMs > dStallMs)
            dStallAtS = dAt, dStallMs = dMs;
    }
    ASSERT_GE(dStallMs, kStallS * 1000 - 50) << demo.Text();
    const std::vector<SWindowLine> windows = Windows(s);
    const double dBefore = MedianDelay(windows, 1, dStallAtS - 1);
    const double dAfter = MedianDelay(windows, dStallAtS + dStallMs / 1000 + kRecoveredAfterS, kSeconds - 1.5);
    if (kJudgeFloors) {
        EXPECT_LE(std::abs(dAfter - dBefore), 60) << "before " << dBefore << " ms, after " << dAfter << " ms\n"
                                                   << demo.Text();
        EXPECT_GE(s.Number("correlation"), kMinCorrelation) << demo.Text();
    } else {
        EXPECT_GE(s.Number("correlation"), kMinInstrumentedCorrelation) << demo.Text();
    }
}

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
