#include "tools/demo/analysis.h"

#include <algorithm>
#include <cmath>
#include <functional>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/vsound/wav.h"

namespace zavo_demo {

namespace {

// libswresample from (nInRate, mono float) to nOutRate.
bool Resample(const std::vector<float>& in, int nInRate, int nOutRate, std::vector<float>* pOut)
{
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* pSwr = nullptr;
    if (swr_alloc_set_opts2(&pSwr, &mono, AV_SAMPLE_FMT_FLT, nOutRate, &mono, AV_SAMPLE_FMT_FLT, nInRate, 0,
                            nullptr) < 0 ||
        swr_init(pSwr) < 0) {
        swr_free(&pSwr);
        return false;
    }
    const int nCap = int(int64_t(in.size()) * nOutRate / nInRate) + 256;
    pOut->assign(size_t(nCap), 0.0f);
    const uint8_t* pIn = reinterpret_cast<const uint8_t*>(in.data());
    uint8_t* pDst = reinterpret_cast<uint8_t*>(pOut->data());
    int nDone = swr_convert(pSwr, &pDst, nCap, &pIn, int(in.size()));
    if (nDone >= 0) {
        uint8_t* pTail = reinterpret_cast<uint8_t*>(pOut->data() + nDone);
        const int nTail = swr_convert(pSwr, &pTail, nCap - nDone, nullptr, 0);
        if (nTail > 0) nDone += nTail;
    }
    swr_free(&pSwr);
    if (nDone < 0) return false;
    pOut->resize(size_t(nDone));
    return true;
}

struct SMatch {
    double dCorr = 0, dInPow = 0, dOutPow = 0;
};

// x[nX, nX + nN) against y from nY on (which may lie before y's start), both clipped to their ends: the
// correlation and the two powers.
SMatch Match(const std::vector<float>& x, const std::vector<float>& y, size_t nX, size_t nN, int64_t nY)
{
    SMatch m;
    double dCross = 0;
    const size_t nSkip = nY < 0 ? size_t(-nY) : 0;
    if (nY >= int64_t(y.size()) || nX >= x.size()) return m;
    nN = std::min({nN, x.size() - nX, size_t(int64_t(y.size()) - nY)});
    for (size_t t = nSkip; t < nN; ++t) {
        const double a = x[nX + t], b = y[size_t(nY + int64_t(t))];
        dCross += a * b, m.dInPow += a * a, m.dOutPow += b * b;
    }
    m.dCorr = m.dInPow > 0 && m.dOutPow > 0 ? dCross / std::sqrt(m.dInPow * m.dOutPow) : 0;
    return m;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

std::vector<float> Decimate(const std::vector<float>& x, size_t nFactor)
{
    std::vector<float> y(x.size() / nFactor);
    for (size_t i = 0; i < y.size(); ++i) {
        float f = 0;
        for (size_t k = 0; k < nFactor; ++k) f += x[i * nFactor + k];
        y[i] = f / float(nFactor);
    }
    return y;
}

} // namespace

bool LoadMono(const std::string& path, int nRate, std::vector<float>* pOut, int64_t* pnFirstFrame100ns)
{
    vsound::WavData wav;
    if (!vsound::ReadWavFile(path, &wav) || wav.nChannels <= 0 || wav.nSampleRate <= 0) return false;
    if (pnFirstFrame100ns) *pnFirstFrame100ns = wav.nFirstFrame100ns.value_or(-1);
    std::vector<float> mono(wav.samples.size() / size_t(wav.nChannels));
    for (size_t i = 0; i < mono.size(); ++i) {
        float f = 0;
        for (int c = 0; c < wav.nChannels; ++c) f += wav.samples[i * size_t(wav.nChannels) + size_t(c)];
        mono[i] = f / float(wav.nChannels) / 32768.0f;
    }
    if (wav.nSampleRate == nRate) {
        *pOut = std::move(mono);
        return true;
    }
    return Resample(mono, wav.nSampleRate, nRate, pOut);
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

namespace {

// Where a stretch of the sent signal lies in the output: output index = input index + shift, where the shift is
// the capture's place in the output plus the delay.
struct SSignals {
    const std::vector<float>& sent;
    const std::vector<float>& out;
    std::vector<float> sentC, outC; // decimated by nFactor for the coarse search
    size_t nFactor;
    int64_t nLead; // the output index at which the input's first sample was captured
};

// The best delay in [nFrom, nTo] samples for sent[nAt, nAt + nLen): coarse on the decimated signals, then
// sample-exact around the few best coarse peaks. Voiced speech matches itself a pitch period away nearly as well
// as at its delay, and the coarse signals blur the difference: the full-rate match decides between the peaks.
int64_t BestDelay(const SSignals& s, size_t nAt, size_t nLen, int64_t nFrom, int64_t nTo, SMatch* pBest)
{
    constexpr size_t kPeaks = 4;
    const int64_t f = int64_t(s.nFactor), nBase = int64_t(nAt) + s.nLead;
    const int64_t nFirst = FloorDiv(nBase + nFrom, f);
    std::vector<double> coarse;
    for (int64_t c = nFirst; c <= FloorDiv(nBase + nTo, f); ++c)
        coarse.push_back(Match(s.sentC, s.outC, nAt / s.nFactor, nLen / s.nFactor, c).dCorr);
    std::vector<std::pair<double, int64_t>> peaks; // (correlation, delay)
    for (size_t i = 0; i < coarse.size(); ++i)
        if ((i == 0 || coarse[i] >= coarse[i - 1]) && (i + 1 == coarse.size() || coarse[i] > coarse[i + 1]))
            peaks.emplace_back(coarse[i], (nFirst + int64_t(i)) * f - nBase);
    const size_t nKeep = std::min(kPeaks, peaks.size());
    std::partial_sort(peaks.begin(), peaks.begin() + long(nKeep), peaks.end(), std::greater<>());
    pBest->dCorr = -2;
    int64_t nBestFine = nFrom;
    for (size_t p = 0; p < nKeep; ++p) {
        const int64_t nPeak = peaks[p].second;
        for (int64_t d = std::max(nFrom, nPeak - f); d <= std::min(nTo, nPeak + f); ++d) {
            const SMatch m = Match(s.sent, s.out, nAt, nLen, nBase + d);
            if (m.dCorr > pBest->dCorr) *pBest = m, nBestFine = d;
        }
    }
    return nBestFine;
}

// Power of x over [nAt, nAt + nLen), clipped to x.
double Power(const std::vector<float>& x, int64_t nAt, size_t nLen)
{
    double d = 0;
    for (int64_t t = std::max<int64_t>(0, nAt); t < std::min(int64_t(x.size()), nAt + int64_t(nLen)); ++t)
        d += double(x[size_t(t)]) * x[size_t(t)];
    return d;
}

// The call's start (both engines coming up, the first stream fading in) and its end (A's stop cuts the stream)
// are not judged.
constexpr double kSettleS = 1.0, kStopS = 0.5;
// After a stall of the host the receiver refills its jitter buffer and its device queue before it plays again.
constexpr double kStallRecoveryS = 1.0;
// Below this the window's best delay is no match: its delay is not told and makes no step.
constexpr double kLockCorrelation = 0.5;
// A step of the delay smaller than a quarter of a 20 ms frame is the match's own wobble.
constexpr double kStepMs = 5.0;

// The 100 ms segments of the sent signal, each at its own shift.
struct SSegments {
    size_t nLen = 0;
    std::vector<int64_t> shift;
    std::vector<double> corr, inPow;
};

// Each segment at the best of its window's delay and its neighbours', each refined within 1 ms: the receiver's
// delay steps at a new talk spurt (a refilled jitter buffer, a new decoder), which one delay for the whole window
// would count as distortion.
SSegments MatchSegments(const SSignals& s, const std::vector<int64_t>& delays, size_t nWindow, int nRate)
{
    SSegments seg;
    seg.nLen = size_t(nRate) / 10;
    const int64_t nFine = nRate / 1000;
    const size_t nCount = delays.size() * nWindow / seg.nLen;
    seg.shift.assign(nCount, 0);
    seg.corr.assign(nCount, -2);
    seg.inPow.assign(nCount, 0);
    for (size_t k = 0; k < nCount; ++k) {
        const size_t i = k * seg.nLen / nWindow, nAt = k * seg.nLen;
        for (size_t j = i > 0 ? i - 1 : 0; j <= std::min(i + 1, delays.size() - 1); ++j) {
            const int64_t nShift = s.nLead + delays[j];
            for (int64_t nTry = std::max<int64_t>(s.nLead, nShift - nFine); nTry <= nShift + nFine; ++nTry) {
                const double d = Match(s.sent, s.out, nAt, seg.nLen, int64_t(nAt) + nTry).dCorr;
                if (d > seg.corr[k]) seg.corr[k] = d, seg.shift[k] = nTry;
            }
        }
        seg.inPow[k] = Power(s.sent, int64_t(nAt), seg.nLen);
    }
    return seg;
}

// The longest gap inside speech, in 10 ms frames, over the judged windows. A speech frame (at most 30 dB below the
// loudest, so soft syllables count) is missing when its output is at least 40 dB below its input, as when a frame
// is lost rather than concealed. A gap runs from a missing speech frame to the last one before speech is heard
// again (a pause in between counts when speech is missing on both sides), and only after the talk spurt's first
// heard frame: the onset of a spurt (the sender's voice detection, the receiver's fade-in) is not inside speech. A
// spurt ends after 200 ms without speech in the input.
size_t LongestGapFrames(const SSignals& s, const SSegments& seg, const std::vector<SWindowMatch>& windows,
                        size_t nFrame)
{
    const size_t nSpurtEnd = 20, nPerWindow = windows.empty() ? 1 : seg.shift.size() / windows.size();
    double dPeak = 0;
    for (size_t t = 0; t + nFrame <= seg.shift.size() * seg.nLen; t += nFrame)
        if (windows[t / seg.nLen / nPerWindow].bJudged) dPeak = std::max(dPeak, Power(s.sent, int64_t(t), nFrame));
    size_t nFirst = 0, nLast = 0, nLongest = 0, nQuiet = 0;
    bool bHeard = false, bInGap = false;
    auto endGap = [&] {
        if (bInGap) nLongest = std::max(nLongest, nLast - nFirst + 1);
        bInGap = false;
    };
    for (size_t k = 0; k < seg.shift.size(); ++k) {
        if (!windows[k / nPerWindow].bJudged) {
            bInGap = bHeard = false; // a gap running into an unjudged window is A's stop or a stall
            continue;
        }
        for (size_t t = k * seg.nLen; t + nFrame <= (k + 1) * seg.nLen; t += nFrame) {
            const double dIn = Power(s.sent, int64_t(t), nFrame);
            const double dOut = Power(s.out, int64_t(t) + seg.shift[k], nFrame);
            if (dIn < dPeak * 0.001) {
                if (++nQuiet == nSpurtEnd) endGap(), bHeard = false;
                continue;
            }
            nQuiet = 0;
            if (dOut >= dIn * 1e-4) {
                endGap();
                bHeard = true;
            } else if (bHeard) {
                if (!bInGap) nFirst = t / nFrame, bInGap = true;
                nLast = t / nFrame;
            }
        }
    }
    return nLongest;
}

// A window played during a stall of the host or in the recovery after it: what it sounds like is the stall's.
bool PlayedInStall(const SWindowMatch& w, double dDelayS, const SCallTiming& timing)
{
    const double dFrom = w.dStartS + dDelayS, dTo = dFrom + 1.0;
    for (const SCallTiming::SSpan& stall : timing.stalls)
        if (dFrom < stall.dToS + kStallRecoveryS && stall.dFromS < dTo) return true;
    return false;
}

} // namespace

SCallAnalysis Analyse(const std::vector<float>& input, double dSeconds, const std::vector<float>& output, int nRate,
                      const SCallTiming& timing)
{
    SCallAnalysis a;
    if (input.empty() || output.empty() || nRate <= 0) {
        a.why = "no input or no output";
        return a;
    }
    std::vector<float> sent(size_t(dSeconds * nRate));
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = input[i % input.size()];
    // Coarse search at about 2 kHz: speech keeps most of its energy below 1 kHz.
    const size_t nFactor = std::max<size_t>(1, size_t(nRate / 2000));
    const SSignals s{sent, output, Decimate(sent, nFactor), Decimate(output, nFactor), nFactor,
                     int64_t(std::llround(timing.dCaptureAtMs * nRate / 1000))};
    // Delays from 0 to the input's period: beyond it the looped input cannot tell them apart.
    const size_t nPass = std::min(input.size(), sent.size());
    const int64_t nMaxDelay = int64_t(input.size()) - 1;
    auto ms = [nRate](int64_t nSamples) { return double(nSamples) * 1000.0 / nRate; };

    SMatch first;
    const int64_t nFirstDelay = BestDelay(s, 0, nPass, 0, nMaxDelay, &first);
    if (first.dInPow <= 0 || first.dOutPow <= 0) {
        a.why = "no output where the input was sent (silent output)";
        return a;
    }
    a.bValid = true;
    a.dDelayMs = ms(nFirstDelay);

    // Each 1 s window at its own delay.
    const size_t nWindow = size_t(nRate);
    std::vector<int64_t> delays;
    std::vector<double> matched; // each window's correlation at its one delay: whether it found its output
    double dInPow = 0, dOutPow = 0, dPeakRms = 0;
    for (size_t nAt = 0; nAt + nWindow <= sent.size(); nAt += nWindow) {
        SMatch m;
        const int64_t nDelay = BestDelay(s, nAt, nWindow, 0, nMaxDelay, &m);
        SWindowMatch w;
        w.dStartS = double(nAt) / nRate;
        w.dDelayMs = ms(nDelay);
        w.dInRms = std::sqrt(m.dInPow / double(nWindow));
        w.dOutRms = std::sqrt(m.dOutPow / double(nWindow));
        dInPow += m.dInPow, dOutPow += m.dOutPow;
        dPeakRms = std::max(dPeakRms, w.dInRms);
        a.windows.push_back(w);
        delays.push_back(nDelay);
        matched.push_back(m.dCorr);
    }
    a.dOverallLevelDb = dInPow > 0 && dOutPow > 0 ? 10.0 * std::log10(dOutPow / dInPow) : -200;

    // The delay's steps, between windows with sound that found their output. A window that did not plays, as far
    // as a stall goes, at the delay found last.
    double dPlayDelayS = a.dDelayMs / 1000, dLastMs = -1;
    for (size_t i = 0; i < a.windows.size(); ++i) {
        SWindowMatch& w = a.windows[i];
        const bool bLocked = w.dInRms > dPeakRms * 0.1 && matched[i] >= kLockCorrelation;
        if (bLocked) {
            if (dLastMs >= 0 && std::abs(w.dDelayMs - dLastMs) >= kStepMs)
                a.steps.push_back(SDelayStep{w.dStartS, dLastMs, w.dDelayMs});
            dLastMs = w.dDelayMs;
            dPlayDelayS = w.dDelayMs / 1000;
        }
        w.bExcused = PlayedInStall(w, dPlayDelayS, timing);
    }

    // A window's correlation is the energy-weighted mean of its segments'. Judged are the windows with sound (at
    // most 20 dB below the loudest) in the call's steady part that no stall excuses.
    const SSegments seg = MatchSegments(s, delays, nWindow, nRate);
    const size_t nPerWindow = nWindow / seg.nLen;
    std::vector<double> corr;
    for (size_t i = 0; i < a.windows.size(); ++i) {
        SWindowMatch& w = a.windows[i];
        double dSum = 0, dWeight = 0;
        for (size_t k = i * nPerWindow; k < (i + 1) * nPerWindow; ++k)
            dSum += seg.inPow[k] * std::max(0.0, seg.corr[k]), dWeight += seg.inPow[k];
        w.dCorrelation = dWeight > 0 ? dSum / dWeight : 0;
        w.bJudged = w.dStartS >= kSettleS && w.dStartS + 1.0 <= dSeconds - kStopS && w.dInRms > dPeakRms * 0.1 &&
                    !w.bExcused;
        if (w.bJudged) corr.push_back(w.dCorrelation);
    }
    if (corr.empty()) return a;
    a.dCorrelation = Median(corr);
    a.dMinCorrelation = *std::min_element(corr.begin(), corr.end());

    // The typical speech level: the median of the judged speech segments' (at most 20 dB below the loudest), so
    // that a talk spurt fading in does not set it.
    double dPeakSegment = 0;
    for (size_t k = 0; k < seg.shift.size(); ++k)
        if (a.windows[k / nPerWindow].bJudged) dPeakSegment = std::max(dPeakSegment, seg.inPow[k]);
    std::vector<double> levels;
    for (size_t k = 0; k < seg.shift.size(); ++k) {
        if (!a.windows[k / nPerWindow].bJudged || seg.inPow[k] < dPeakSegment * 0.01) continue;
        const double dOut = Power(output, int64_t(k * seg.nLen) + seg.shift[k], seg.nLen);
        levels.push_back(dOut > 0 ? std::max(-100.0, 10.0 * std::log10(dOut / seg.inPow[k])) : -100.0);
    }
    a.dLevelDb = Median(levels);

    const size_t nFrame = size_t(nRate) / 100;
    a.dLongestGapMs = double(LongestGapFrames(s, seg, a.windows, nFrame) * nFrame) * 1000.0 / nRate;
    return a;
}

SCallAnalysis AnalyseFiles(const std::string& input, const std::string& received, double dSeconds,
                           int64_t nCaptured100ns, const std::vector<STimeSpan>& stalls)
{
    // A delay that falls between two samples of an 8000 Hz stream would cost correlation that the call did not
    // lose: the received file is at the mix rate, and the input goes up to it.
    constexpr int kRate = 48000;
    std::vector<float> in, out;
    int64_t nFirstFrame = -1;
    SCallAnalysis a;
    if (!LoadMono(input, kRate, &in) || !LoadMono(received, kRate, &out, &nFirstFrame)) {
        a.why = "cannot read " + input + " or " + received;
        return a;
    }
    if (nFirstFrame < 0) {
        a.why = received + " does not say when its first frame played";
        return a;
    }
    SCallTiming timing;
    timing.dCaptureAtMs = double(nCaptured100ns - nFirstFrame) / 10000.0;
    for (const STimeSpan& stall : stalls)
        timing.stalls.push_back({double(stall.nFrom - nCaptured100ns) / 1e7, double(stall.nTo - nCaptured100ns) / 1e7});
    return Analyse(in, dSeconds, out, kRate, timing);
}

} // namespace zavo_demo
