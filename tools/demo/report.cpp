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
    // Without this a call's zero figures look like a fault.
    out += "  (a speaker's jitter buffer reports once its stream has brought a minute of frames; each talk spurt after "
           "a pause is a new stream)\n";
    for (int i = 0; i < g.nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
        out += Printf("  speaker %d: delay %d frames, jitter %d ms, loss ratio %.3f, received %d, played %d, "
                      "concealed %d, late %d, resets %d, trimmed %d, skipped %d\n",
                      i, g.anDelay[i], g.anJitterLenMs[i], double(g.afLossRatio[i]), g.anReceivedNet[i],
                      g.anPlayed[i], g.anConcealed[i], g.anLate[i], g.anResets[i], g.anTrimmed[i], g.anSkipped[i]);
    }
    if (r.analysis.bValid) {
        const SCallAnalysis& a = r.analysis;
        out += Printf("output against input: delay %.1f ms, level %+.2f dB, correlation %.3f (median of the judged "
                      "1 s windows; lowest %.3f), longest gap in speech %.0f ms; overall level %+.2f dB\n",
                      a.dDelayMs, a.dLevelDb, a.dCorrelation, a.dMinCorrelation, a.dLongestGapMs, a.dOverallLevelDb);
        out += "  windows (start s: delay ms / correlation, * judged):";
        for (const SWindowMatch& w : a.windows)
            out += Printf(" %.0f: %.0f/%.2f%s", w.dStartS, w.dDelayMs, w.dCorrelation, w.bJudged ? "*" : "");
        out += "\n";
    } else {
        out += "output against input: no analysis (no output or silent output)\n";
    }
    out += "received WAV: " + r.receivedWav + "\n";
    if (!r.recording.empty()) out += "recording: " + r.recording + Printf(" (%.2f s recorded)\n", r.dRecordedSeconds);
    out += "log: " + r.log + "\n";
    if (!r.logB.empty()) out += "B's log: " + r.logB + "\n";
    out += "sound configuration: " + r.config + "\n";
    if (!r.configB.empty()) out += "B's sound configuration: " + r.configB + "\n";
    return out;
}

std::string FormatSummary(const SCallResult& r)
{
    const SCallAnalysis& a = r.analysis;
    const SP_ENG_CALL_STAT& b = r.statB;
    int64_t nChTime = 0;
    for (int32_t n : b.anChTime) nChTime += n;
    std::string out = Printf("error=%d\n", r.nError);
    out += Printf("sent=%d\ndropped=%d\ndelivered=%d\n", r.nSent, r.nDropped, r.nDelivered);
    out += Printf("b_active_periods=%d\nb_ch_time_sum_ms=%lld\n", b.nActivePeriods, static_cast<long long>(nChTime));
    out += Printf("b_stream_started=%d\nb_stream_ended=%d\nb_stream_still_sending=%d\nb_stream_other=%d\n",
                  r.anStreamEvents[1], r.anStreamEvents[0], r.anStreamEvents[2], r.anStreamEvents[3]);
    out += Printf("analysis=%d\n", a.bValid ? 1 : 0);
    if (a.bValid) {
        int nJudged = 0;
        for (const SWindowMatch& w : a.windows) nJudged += w.bJudged ? 1 : 0;
        out += Printf("delay_ms=%.1f\nlevel_db=%.2f\noverall_level_db=%.2f\ncorrelation=%.3f\n"
                      "min_window_correlation=%.3f\nwindows_judged=%d\nlongest_gap_ms=%.0f\n",
                      a.dDelayMs, a.dLevelDb, a.dOverallLevelDb, a.dCorrelation, a.dMinCorrelation, nJudged,
                      a.dLongestGapMs);
    }
    out += "received_wav=" + r.receivedWav + "\n";
    if (!r.recording.empty())
        out += "recording=" + r.recording + Printf("\nrecorded_seconds=%.2f\n", r.dRecordedSeconds);
    return out;
}

bool WriteSummary(const std::string& path, const SCallResult& r)
{
    std::FILE* pFile = std::fopen(path.c_str(), "w");
    if (!pFile) return false;
    const std::string text = FormatSummary(r);
    const bool bOk = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
    return std::fclose(pFile) == 0 && bOk;
}

} // namespace zavo_demo
