// What a demo call did to the sound: the received output against the sent input, as a listener would judge it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zavo_demo {

// One window of the input against the output at the window's own best lag.
struct SWindowMatch {
    double dStartS = 0;      // the window's start in the input
    double dDelayMs = 0;
    double dCorrelation = 0; // waveform match, up to a slowly changing gain (see Analyse)
    double dInRms = 0, dOutRms = 0; // full scale 1
    bool bJudged = false;    // inside the call's steady part and carrying sound
};

struct SCallAnalysis {
    bool bValid = false;
    double dDelayMs = 0;        // lag of the output behind the input's first pass at the best correlation
    double dLevelDb = 0;        // typical speech level: median over the judged windows' 100 ms speech segments
    double dOverallLevelDb = 0; // output power over input power, every window at its lag
    double dCorrelation = 0;    // median correlation of the judged windows
    double dMinCorrelation = 0; // lowest correlation of a judged window
    double dLongestGapMs = 0;   // longest near-silence in the output where the input carries speech (judged windows)
    std::vector<SWindowMatch> windows;
};

// Mono samples at nRate from a 16-bit WAV file of any rate and channel count (channels averaged, rate converted
// with libswresample). False when the file cannot be read or converted.
bool LoadMono(const std::string& path, int nRate, std::vector<float>* pOut);

// The delay: lags from 0 to nMaxLagMs searched for the best match of the output to the input's first pass (coarse
// on a decimated signal, then sample-exact around it). Then the input looped to the call's length, window by
// window (1 s), each at its own lag near the one before: a jittered stream's delay changes with each talk spurt.
// Judged are the windows with sound between the call's first second (both engines starting, the first stream
// fading in) and its last half second (A's stop cuts the stream). A window's correlation is the energy-weighted
// mean of its 100 ms segments' correlations, each segment at the best of its window's and the neighbouring
// windows' lags: a fade or a gain control riding the level is not distortion, and neither is the step in delay
// at a new talk spurt. Level and gaps are judged on their own.
SCallAnalysis Analyse(const std::vector<float>& input, double dSeconds, const std::vector<float>& output, int nRate,
                      int nMaxLagMs);

// The call's input file (looped for dSeconds) against the received WAV, both at the sound system's mix rate
// (48000 Hz), where the delay is exact to a fraction of a stream sample. No analysis when a file cannot be read.
SCallAnalysis AnalyseFiles(const std::string& input, const std::string& received, double dSeconds);

} // namespace zavo_demo
