// The demo's text: one status line a second and the final report.
#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "tools/demo/call.h"

namespace zavo_demo {

namespace {

// The attribute stands on a declaration of its own because the compiler does not take it on a
// definition. It has each call's arguments checked against its format: parameter 1 is the format,
// and the values start at parameter 2.
std::string Printf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* pszFormat, ...)
{
    // One call yields at most 511 characters; vsnprintf cuts the rest and still ends the text with
    // a null. File paths and the analysis's reason can be long, so the functions below append them
    // as strings instead of passing them through here.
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
    // The two arrays are windows onto one numbering: anJitterHead holds words 0 to 4 and
    // anJitterConceal words 6 to 9, so the concealed count, word 7, is anJitterConceal[1]. Word 5
    // is not printed.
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

// Returns the line without a newline, so the caller decides how it ends. The fixed field widths
// keep the figures in the same columns from one second to the next.
std::string FormatStatus(const SCallStatus& s)
{
    std::string out = Printf("%6.1f s  sent %5d  received %5d  dropped %4d", s.dElapsed, s.nSent, s.nReceived,
                             s.nDropped);
    // A queue of 0 ms is a valid reading; only a negative value means that the speaker is idle.
    out += s.nRenderQueueMs >= 0 ? Printf("  B speaker 0 queue %3d ms", s.nRenderQueueMs) : "  B speaker 0 idle       ";
    // With no speaker reporting there is nothing behind the jitter figures, so they are left out
    // rather than shown as zeros.
    if (s.nReporting == 0) return out + "  B jitter buffers: none reports yet";
    return out + Printf("  B jitter (%d speaker(s)): %4d ms, late %4d, concealed %4d", s.nReporting, s.nJitterMs,
                        s.nLate, s.nConcealed);
}

namespace {

// B's share of the delay as its engine reports it, in words.
std::string Shares(const SStageShares& s)
{
    // Each share is printed only if its own sample count is above zero; a median of no readings
    // would otherwise look like a measured 0 ms.
    std::string out = "  of it, as B's engine reports: ";
    out += s.nRenderSamples > 0 ? Printf("device queue %d ms (speaker 0, median of %d readings while it played)",
                                         s.nRenderQueueMs, s.nRenderSamples)
                                : "device queue not seen (speaker 0 played none of the call)";
    // This return also skips the buffered share below, which is worded as a part of the jitter
    // figure and cannot stand without it.
    if (s.nJitterSamples == 0)
        return out + "; jitter buffer not reported (a speaker reports once it has received a minute of frames)\n";
    out += Printf("; jitter buffer and device queue %d ms (median of %d readings)", s.nJitterLenMs, s.nJitterSamples);
    // This figure is contained in the one before it, so the two must not be added.
    if (s.nBufferedSamples > 0)
        out += Printf(", of which the jitter buffer holds %d ms (speaker 0, median of %d)", s.nBufferedMs,
                      s.nBufferedSamples);
    return out + "\n";
}

// Stalls on the input's time axis (seconds after A captured its first sample).
std::string Stalls(const char* pszWhose, const std::vector<STimeSpan>& stalls, int64_t nCaptured100ns)
{
    std::string out = std::string(pszWhose) + " (input time: length):";
    // Times are in 100-ns units: 1e7 of them make a second and 1e4 a millisecond. A stall from
    // 25,000,000 to 26,500,000 units after the capture began prints as "2.5 s: 150 ms"; one that
    // began before the capture gets a negative start.
    for (const STimeSpan& st : stalls)
        out += Printf(" %.1f s: %.0f ms", double(st.nFrom - nCaptured100ns) / 1e7, double(st.nTo - st.nFrom) / 1e4);
    return out + (stalls.empty() ? " none\n" : "\n");
}

// Writes the count first, then one numbered line per stall with its start in seconds and its
// length in milliseconds, for example "stalls_b=1" followed by "stalls_b_0=2.500 150". An empty
// list still gives its count line.
std::string SummaryStalls(const char* pszKey, const std::vector<STimeSpan>& stalls, int64_t nCaptured100ns)
{
    std::string out = Printf("%s=%zu\n", pszKey, stalls.size());
    for (size_t i = 0; i < stalls.size(); ++i)
        out += Printf("%s_%zu=%.3f %.0f\n", pszKey, i, double(stalls[i].nFrom - nCaptured100ns) / 1e7,
                      double(stalls[i].nTo - stalls[i].nFrom) / 1e4);
    return out;
}

// A speaker whose received and played counts are both zero is taken as not reporting, so that its
// other zeros are not read as results.
bool Reports(const SP_ENG_STAT& g, int i) { return g.anReceivedNet[i] != 0 || g.anPlayed[i] != 0; }

} // namespace

// Goes from the packets through both engines' statistics to the comparison of the audio, and ends
// with the file paths. A failed call gets the same report with the error in front, so the fields
// must be printable even when the call never got far.
std::string FormatReport(const SCallResult& r)
{
    std::string out;
    // The cast makes a negative result print as its 32-bit pattern, so the lowest int32_t reads
    // 0x80000000. FormatSummary prints the same value in signed decimal.
    if (r.nError != 0) out += Printf("call failed: %s returned 0x%08x\n", r.error.c_str(), unsigned(r.nError));
    // anStreamEvents is indexed by the event's state, where 0 is ended and 1 is started; that is
    // why index 1 comes before index 0 in the arguments.
    out += Printf("packets: sent %d, dropped by the line %d, delivered to B %d; B's stream events: started %d, "
                  "ended %d, still sending %d, other %d (last values %d, %d)\n",
                  r.nSent, r.nDropped, r.nDelivered, r.anStreamEvents[1], r.anStreamEvents[0], r.anStreamEvents[2],
                  r.anStreamEvents[3], r.anLastStreamValues[0], r.anLastStreamValues[1]);
    out += CallReport("A", r.statA);
    out += CallReport("B", r.statB);
    const SP_ENG_STAT& g = r.engStatB;
    out += Printf("B statistics: speakers %d; summed over the speakers that report: lost %d, late+trimmed %d, "
                  "discarded %d\n",
                  g.nSpeakers, g.nSumLost, g.nSumLateTrim, g.nSumDiscarded);
    // The engine's speaker count may exceed the per-speaker arrays, so the loop also stops at
    // their size.
    for (int i = 0; i < g.nSpeakers && i < SP_ENG_STAT_MAX_SPEAKERS; ++i) {
        if (!Reports(g, i)) {
            // Each talk spurt after a pause is a new stream, which may take another speaker.
            out += Printf("  speaker %d: not reported (a speaker reports once it has received a minute of frames)\n",
                          i);
            continue;
        }
        out += Printf("  speaker %d: measured delay %d frames, jitter length %d ms, loss ratio %.3f, received %d, "
                      "played %d, concealed %d, late %d, resets %d, trimmed %d, skipped %d\n",
                      i, g.anDelay[i], g.anJitterLenMs[i], double(g.afLossRatio[i]), g.anReceivedNet[i],
                      g.anPlayed[i], g.anConcealed[i], g.anLate[i], g.anResets[i], g.anTrimmed[i], g.anSkipped[i]);
    }
    const SCallAnalysis& a = r.analysis;
    if (a.bValid) {
        // The input's time axis starts at startA.nTo, the end of A's Start call, but capture may
        // have begun at any moment within that call. The call's length is therefore the most by
        // which the delay can be too small: 35,000 units give "at most 3.5 ms more".
        out += Printf("output against input: mouth-to-ear delay %.1f ms (from A's capture of the input's first pass "
                      "to B's speakers; at most %.1f ms more, as A's capture starts within its Start call), "
                      "level %+.2f dB, correlation %.3f (median of the judged 1 s windows; lowest %.3f), longest gap "
                      "in speech %.0f ms; overall level %+.2f dB\n",
                      a.dDelayMs, double(r.startA.nTo - r.startA.nFrom) / 10000.0, a.dLevelDb, a.dCorrelation,
                      a.dMinCorrelation, a.dLongestGapMs, a.dOverallLevelDb);
        out += Shares(r.shares);
        out += "  delay steps (input time: from -> to ms):";
        for (const SDelayStep& st : a.steps) out += Printf(" %.0f s: %.0f -> %.0f", st.dAtS, st.dFromMs, st.dToMs);
        out += a.steps.empty() ? " none\n" : "\n";
        // A separate log for B stands for B running in a process of its own. Without one, a single
        // list covers the whole call and the line for A is left out.
        out += Stalls(r.logB.empty() ? "  stalls of the call's process" : "  stalls of B's process", r.stallsB,
                      r.startA.nTo);
        if (!r.logB.empty()) out += Stalls("  stalls of A's process", r.stallsAOnly, r.startA.nTo);
        // The judged mark takes precedence over the excused one, and a window with neither flag
        // gets no mark.
        out += "  windows (start s: delay ms / correlation; * judged, x excused by a stall):";
        for (const SWindowMatch& w : a.windows)
            out += Printf(" %.0f: %.0f/%.2f%s", w.dStartS, w.dDelayMs, w.dCorrelation,
                          w.bJudged ? "*" : (w.bExcused ? "x" : ""));
        out += "\n";
    } else {
        out += "output against input: no analysis (" + a.why + ")\n";
    }
    out += "received WAV: " + r.receivedWav + "\n";
    if (!r.recording.empty()) out += "recording: " + r.recording + Printf(" (%.2f s recorded)\n", r.dRecordedSeconds);
    out += "log: " + r.log + "\n";
    if (!r.logB.empty()) out += "B's log: " + r.logB + "\n";
    out += "sound configuration: " + r.config + "\n";
    if (!r.configB.empty()) out += "B's sound configuration: " + r.configB + "\n";
    return out;
}

// Gives the results as key=value lines. Both stall counts are written even when zero, while the
// keys from delay_ms to the windows appear only after analysis=1; after analysis=0 there is
// analysis_why instead. A reader has to look at analysis first.
std::string FormatSummary(const SCallResult& r)
{
    const SCallAnalysis& a = r.analysis;
    const SP_ENG_CALL_STAT& b = r.statB;
    // The sum is kept in 64 bits because adding several 32-bit times could overflow one. The cast
    // to long long further down matches %lld whatever type int64_t is on the platform.
    int64_t nChTime = 0;
    for (int32_t n : b.anChTime) nChTime += n;
    std::string out = Printf("error=%d\n", r.nError);
    out += Printf("sent=%d\ndropped=%d\ndelivered=%d\n", r.nSent, r.nDropped, r.nDelivered);
    out += Printf("b_active_periods=%d\nb_ch_time_sum_ms=%lld\n", b.nActivePeriods, static_cast<long long>(nChTime));
    out += Printf("b_stream_started=%d\nb_stream_ended=%d\nb_stream_still_sending=%d\nb_stream_other=%d\n",
                  r.anStreamEvents[1], r.anStreamEvents[0], r.anStreamEvents[2], r.anStreamEvents[3]);
    const SStageShares& sh = r.shares;
    out += Printf("b_device_queue_readings=%d\nb_device_queue_ms=%d\nb_jitter_readings=%d\nb_jitter_len_ms=%d\n"
                  "b_jitter_buffer_readings=%d\nb_jitter_buffer_ms=%d\n",
                  sh.nRenderSamples, sh.nRenderQueueMs, sh.nJitterSamples, sh.nJitterLenMs, sh.nBufferedSamples,
                  sh.nBufferedMs);
    out += SummaryStalls("stalls_b", r.stallsB, r.startA.nTo);
    out += SummaryStalls("stalls_a_only", r.stallsAOnly, r.startA.nTo);
    out += Printf("analysis=%d\n", a.bValid ? 1 : 0);
    if (a.bValid) {
        // The two totals are counted independently, so a window with neither flag shows up only in
        // the windows= count and as "unjudged" in its own line.
        int nJudged = 0, nExcused = 0;
        for (const SWindowMatch& w : a.windows) nJudged += w.bJudged ? 1 : 0, nExcused += w.bExcused ? 1 : 0;
        out += Printf("delay_ms=%.1f\ndelay_uncertainty_ms=%.1f\nlevel_db=%.2f\noverall_level_db=%.2f\n"
                      "correlation=%.3f\nmin_window_correlation=%.3f\nwindows_judged=%d\nwindows_excused=%d\n"
                      "longest_gap_ms=%.0f\n",
                      a.dDelayMs, double(r.startA.nTo - r.startA.nFrom) / 10000.0, a.dLevelDb, a.dOverallLevelDb,
                      a.dCorrelation, a.dMinCorrelation, nJudged, nExcused, a.dLongestGapMs);
        out += Printf("delay_steps=%zu\n", a.steps.size());
        for (size_t i = 0; i < a.steps.size(); ++i)
            out += Printf("delay_step_%zu=%.0f %.1f %.1f\n", i, a.steps[i].dAtS, a.steps[i].dFromMs, a.steps[i].dToMs);
        out += Printf("windows=%zu\n", a.windows.size());
        for (size_t i = 0; i < a.windows.size(); ++i) {
            const SWindowMatch& w = a.windows[i];
            out += Printf("window_%zu=%.0f %.1f %.3f %s\n", i, w.dStartS, w.dDelayMs, w.dCorrelation,
                          w.bJudged ? "judged" : (w.bExcused ? "excused" : "unjudged"));
        }
    } else {
        out += "analysis_why=" + a.why + "\n";
    }
    out += "received_wav=" + r.receivedWav + "\n";
    // The newline at the start of the format ends the recording= line, so both keys appear
    // together or not at all.
    if (!r.recording.empty())
        out += "recording=" + r.recording + Printf("\nrecorded_seconds=%.2f\n", r.dRecordedSeconds);
    return out;
}

// Replaces a file already at path. Returns true only if opening, writing and closing all
// succeeded; after a failed write a partial file may remain.
bool WriteSummary(const std::string& path, const SCallResult& r)
{
    std::FILE* pFile = std::fopen(path.c_str(), "w");
    if (!pFile) return false;
    const std::string text = FormatSummary(r);
    const bool bOk = std::fwrite(text.data(), 1, text.size(), pFile) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, because buffered text may reach the disk only here, and a full disk then
    // shows up only now.
    return std::fclose(pFile) == 0 && bOk;
}

} // namespace zavo_demo
