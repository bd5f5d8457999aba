// What a demo call did to the sound: the received output against the sent input, as a listener would judge it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/stall_watch.h"

namespace zavo_demo {

// One window of the input against the output at the window's own best delay.
struct SWindowMatch {
    double dStartS = 0;      // the window's start in the input
    double dDelayMs = 0;     // from the input's capture to the output's playing
    double dCorrelation = 0; // waveform match, up to a slowly changing gain (see Analyse)
    double dInRms = 0, dOutRms = 0; // full scale 1
    bool bJudged = false;    // inside the call's steady part, carrying sound and not excused
    bool bExcused = false;   // it played during a stall of the host, or in the second after it
};

// The delay changed between two windows that carry sound and match their output.
struct SDelayStep {
    double dAtS = 0; // the later window's start in the input
    double dFromMs = 0, dToMs = 0;
};

struct SCallAnalysis {
    bool bValid = false;
    std::string why;            // when not valid
    double dDelayMs = 0;        // the input's first pass at its best match: from its capture to its playing
    double dLevelDb = 0;        // typical speech level: median over the judged windows' 100 ms speech segments
    double dOverallLevelDb = 0; // output power over input power, every window at its delay
    double dCorrelation = 0;    // median correlation of the judged windows
    double dMinCorrelation = 0; // lowest correlation of a judged window
    double dLongestGapMs = 0;   // longest near-silence in the output where the input carries speech (judged windows)
    std::vector<SWindowMatch> windows;
    std::vector<SDelayStep> steps;
};

// How the two signals lie against each other in time.
struct SCallTiming {
    // The output's time (ms after its first sample) at which the input's first sample was captured: an output
    // sample that lies d ms later than that plays the input with a delay of d ms.
    double dCaptureAtMs = 0;
    // Stalls of the host's process that plays the output, in seconds after the input's first sample was captured.
    struct SSpan {
        double dFromS, dToS;
    };
    std::vector<SSpan> stalls;
};

double Median(std::vector<double> v);

// Mono samples at nRate from a 16-bit WAV file of any rate and channel count (channels averaged, rate converted
// with libswresample). False when the file cannot be read or converted. pnFirstFrame100ns, when given, receives
// the file's time of its first frame (-1 when the file does not say).
bool LoadMono(const std::string& path, int nRate, std::vector<float>* pOut, int64_t* pnFirstFrame100ns = nullptr);

// The input looped to the call's length against the output, at the delays of timing. Each 1 s window is matched
// at its own delay, searched over the whole input period (so a delay that steps by any amount is followed; delays
// are told apart only up to the input's length), and so is the input's first pass, which gives the call's delay.
// Judged are the windows with sound between the call's first second (both engines starting, the first stream
// fading in) and its last half second (A's stop cuts the stream), except those excused by a stall of the host. A
// window's correlation is the energy-weighted mean of its 100 ms segments' correlations, each segment at the best
// of its window's and the neighbouring windows' delays: a fade or a gain control riding the level is not
// distortion, and neither is the step in delay at a new talk spurt. Level and gaps are judged on their own.
SCallAnalysis Analyse(const std::vector<float>& input, double dSeconds, const std::vector<float>& output, int nRate,
                      const SCallTiming& timing);

// The call's input file (looped for dSeconds) against the received WAV, both at the sound system's mix rate
// (48000 Hz), where the delay is exact to a fraction of a stream sample. nCaptured100ns is when A captured the
// input's first sample and stalls are those of the process that played the output, both on the monotonic clock,
// as the received WAV's own time of its first frame. No analysis when a file cannot be read or the received one
// does not say when it began.
SCallAnalysis AnalyseFiles(const std::string& input, const std::string& received, double dSeconds,
                           int64_t nCaptured100ns, const std::vector<STimeSpan>& stalls);

} // namespace zavo_demo
