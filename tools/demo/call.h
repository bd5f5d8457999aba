// The demo call: engine A sends its microphone (a WAV file, looped) through the host's delay line to engine B,
// which plays it into a WAV file and can record the call. Both engines share the process's virtual sound
// system, configured with one card per side before the first engine exists; or B runs in a second process with a
// sound system of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/demo/analysis.h"
#include "tools/demo/engine_figures.h"
#include "tools/demo/stall_watch.h"
#include "zavo_engine.h"

namespace zavo_demo {

struct SCallOptions {
    double dSeconds = 20;
    int32_t nCodec = 0x1006;
    int32_t nRate = 16000;
    int32_t nChannels = 1;
    int32_t nBitRate = 0; // 0: the codec's default
    bool bFec = false;
    int32_t anFec[3] = {0, 0, 0}; // mode, count, back
    double dLossPercent = 0;
    int32_t nJitterMs = 0;
    uint32_t uSeed = 1;
    bool bRecord = false;
    std::string input;       // 16-bit PCM WAV
    std::string outDir = "demo-out";
    std::string summary;     // a key=value file of the call's outcome, for scripts and tests; empty: none
    bool bTwoProcess = false; // B in a second process: this program run again with "--side-b FD"
    int32_t nSideBFd = -1;    // in that process: its end of the link to A
};

// Once a second while the call runs.
struct SCallStatus {
    double dElapsed = 0;
    int32_t nSent = 0, nReceived = 0, nDropped = 0;
    int32_t nRenderQueueMs = -1; // B's speaker 0 while it plays, else -1
    // B's jitter buffers, summed over the speakers that report (a speaker reports once it has received a minute
    // of frames): the longest jitter length, late and concealed frames.
    int32_t nReporting = 0;
    int32_t nJitterMs = 0, nLate = 0, nConcealed = 0;
};

struct SCallResult {
    int32_t nError = 0; // 0, or the first failing engine result
    std::string error;  // what failed
    SP_ENG_CALL_STAT statA{}, statB{};
    SP_ENG_STAT engStatB{};
    int32_t nSent = 0, nDropped = 0, nDelivered = 0;
    double dRecordedSeconds = 0; // B's recorder, from StartRecorder to StopRecorder
    // B's handler, host code 1 by its state (second value): ended, started, still sending, other; the last values.
    int32_t anStreamEvents[4] = {};
    int32_t anLastStreamValues[2] = {};
    std::string receivedWav, recording, log, config;
    std::string logB, configB; // B's own, when it ran in a second process
    // A's Start call on the monotonic clock: A's microphone starts capturing inside it, last.
    STimeSpan startA;
    // Stalls of the host's processes during the call. What B played during a stall of its own process (in a
    // one-process call, the only one) is the stall's; a stall of A's process alone is the engines' to ride out.
    std::vector<STimeSpan> stallsB, stallsAOnly;
    SStageShares shares;           // B's share of the delay, as its engine reports it
    SCallAnalysis analysis;
};

// Runs one call in real time. Only one call per process: the sound system reads its configuration once. With
// bTwoProcess the running program is started again as side B, so it must hand "--side-b" command lines to
// RunSideBProcess (two_process.h), as zavo_demo does.
SCallResult RunCall(const SCallOptions& options, const std::function<void(const SCallStatus&)>& fnStatus);

// The per-second status line, the final report, and the same outcome as key=value lines.
std::string FormatStatus(const SCallStatus& s);
std::string FormatReport(const SCallResult& r);
std::string FormatSummary(const SCallResult& r);
bool WriteSummary(const std::string& path, const SCallResult& r);

} // namespace zavo_demo
