// The demo's text: one status line a second and the final report.
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "tools/demo/call.h"

namespace zavo_demo {

namespace {

std::string Printf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* pszFormat, ...)
{
    char sz[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(sz, sizeof sz, pszFormat, args);
    va_end(args);
    return sz;
}

std::string CallReport(const char* pszSide, const SP_ENG_CALL_STAT& s)
{
    std::string out = Printf("%s call report: elapsed %u ms, active %u ms in %d period(s), failed starts %d\n",
                             pszSide, s.nElapsedMs, s.nActiveMs, s.nActivePeriods, s.nFailedStarts);
    out += Printf("  jitter words 0-4: %d %d %d %d %d (late at 1, trimmed at 4); 6-9: %d %d %d %d "
                  "(concealed at 7); 11: %d\n",
                  s.anJitterHead[0], s.anJitterHead[1], s.anJitterHead[2], s.anJitterHead[3], s.anJitterHead[4],
                  s.anJitterConceal[0], s.anJitterConceal[1], s.anJitterConceal[2], s.anJitterConceal[3],
                  s.nJitterWord11);
    out += Printf("  arrival intervals: short %d, mid %d, long %d; demultiplexer times %d %d %d %d ms\n",
                  s.nArrivalShort, s.nArrivalMid, s.nArrivalLong, s.anChTime[0], s.anChTime[1], s.anChTime[2],
                  s.anChTime[3]);
    return out;
}

} // namespace

std::string FormatStatus(const SCallStatus& s)
{
    return Printf("%6.1f s  sent %5d  received %5d  dropped %4d  B jitter %4d ms  late %4d  lost %4d", s.dElapsed,
                  s.nSent, s.nReceived, s.nDropped, s.nJitterMs, s.nLate, s.nLost);
}

std::string FormatReport(const SCallResult& r)
{
    std::string out;
    if (r.nError != 0) out += Printf("call failed: %s returned 0x%08x\n", r.error.c_str(), unsigned(r.nError));
    out += Printf("packets: sent %d, dropped by the line %d, delivered to B %d; B's stream events: started %d, "
                  "ended %d, still sending %d, other %d (last values %d, %d)\n",
                  r.nSent, r.nDropped, r.nDelivered, r.anStreamEvents[1], r.anStreamEvents[0], r.anStreamEvents[2],
                  r.anStreamEvents[3], r.anLastStreamValues[0], r.anLastStreamValues[1]);
    out += CallReport("A", r.statA);
    out += CallReport("B", r.statB);
    const SP_ENG_STAT& g = r.engStatB;
    out += Printf("B statistics: speakers %d, lost %d, late+trimmed %d, discarded %d\n", g.nSpeakers, g.nSumLost,
                  g.nSumLateTrim, g.nSumDiscarded);
    for (int i = 0; i < g.nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
        out += Printf("  speaker %d: delay %d frames, jitter %d ms, loss ratio %.3f, received %d, played %d, "
                      "concealed %d, late %d, resets %d, trimmed %d, skipped %d\n",
                      i, g.anDelay[i], g.anJitterLenMs[i], double(g.afLossRatio[i]), g.anReceivedNet[i],
                      g.anPlayed[i], g.anConcealed[i], g.anLate[i], g.anResets[i], g.anTrimmed[i], g.anSkipped[i]);
    }
    if (r.analysis.bValid) {
        out += Printf("output against input: delay %.1f ms, level %+.2f dB, correlation %.3f (median of the 1 s windows with sound)\n",
                      r.analysis.dDelayMs, r.analysis.dLevelDb, r.analysis.dCorrelation);
        out += "  windows (start s: delay ms / correlation):";
        for (const SWindowMatch& w : r.analysis.windows)
            out += Printf(" %.0f: %.0f/%.2f", w.dStartS, w.dDelayMs, w.dCorrelation);
        out += "\n";
    } else {
        out += "output against input: no analysis (no output or silent output)\n";
    }
    out += "received WAV: " + r.receivedWav + "\n";
    if (!r.recording.empty()) out += "recording: " + r.recording + "\n";
    out += "log: " + r.log + "\n";
    if (!r.logB.empty()) out += "B's log: " + r.logB + "\n";
    out += "sound configuration: " + r.config + "\n";
    if (!r.configB.empty()) out += "B's sound configuration: " + r.configB + "\n";
    return out;
}

} // namespace zavo_demo
