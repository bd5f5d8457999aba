#include "tools/demo/analysis.h"

#include <algorithm>
#include <cmath>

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

// x[nX, nX + nN) against y from nY, both clipped to their ends: the correlation and the two powers.
SMatch Match(const std::vector<float>& x, const std::vector<float>& y, size_t nX, size_t nN, size_t nY)
{
    SMatch m;
    double dCross = 0;
    if (nY >= y.size()) return m;
    nN = std::min({nN, x.size() - std::min(nX, x.size()), y.size() - nY});
    for (size_t t = 0; t < nN; ++t) {
        const double a = x[nX + t], b = y[nY + t];
        dCross += a * b, m.dInPow += a * a, m.dOutPow += b * b;
    }
    m.dCorr = m.dInPow > 0 && m.dOutPow > 0 ? dCross / std::sqrt(m.dInPow * m.dOutPow) : 0;
    return m;
}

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

bool LoadMono(const std::string& path, int nRate, std::vector<float>* pOut)
{
    vsound::WavData wav;
    if (!vsound::ReadWavFile(path, &wav) || wav.nChannels <= 0 || wav.nSampleRate <= 0) return false;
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

namespace {

// The best lag in [nFrom, nTo] for in[nAt, nAt + nLen) against out: coarse on the decimated signals, then
// sample-exact around the coarse best.
size_t BestLag(const std::vector<float>& in, const std::vector<float>& inC, const std::vector<float>& out,
               const std::vector<float>& outC, size_t nFactor, size_t nAt, size_t nLen, size_t nFrom, size_t nTo,
               SMatch* pBest)
{
    size_t nBest = nFrom;
    double dBest = -2;
    for (size_t nLag = nFrom / nFactor; nLag * nFactor <= nTo; ++nLag) {
        const double d = Match(inC, outC, nAt / nFactor, nLen / nFactor, nAt / nFactor + nLag).dCorr;
        if (d > dBest) dBest = d, nBest = nLag * nFactor;
    }
    pBest->dCorr = -2;
    size_t nBestFine = nBest;
    for (size_t nLag = nBest > nFactor ? nBest - nFactor : 0; nLag <= nBest + nFactor; ++nLag) {
        const SMatch m = Match(in, out, nAt, nLen, nAt + nLag);
        if (m.dCorr > pBest->dCorr) *pBest = m, nBestFine = nLag;
    }
    return nBestFine;
}

// Power of x over [nAt, nAt + nLen), clipped to x.
double Power(const std::vector<float>& x, size_t nAt, size_t nLen)
{
    double d = 0;
    for (size_t t = nAt; t < std::min(x.size(), nAt + nLen); ++t) d += double(x[t]) * x[t];
    return d;
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The call's start (both engines coming up, the first stream fading in) and its end (A's stop cuts the stream)
// are not judged.
constexpr double kSettleS = 1.0, kStopS = 0.5;

// The 100 ms segments of the sent signal, each at its own lag.
struct SSegments {
    size_t nLen = 0;
    std::vector<size_t> lag;
    std::vector<double> corr, inPow;
};

// Each segment at the best of its window's lag and its neighbours', each refined within 1 ms: the receiver's
// delay steps at a new talk spurt (a refilled jitter buffer, a new decoder), which one lag for the whole window
// would count as distortion.
SSegments MatchSegments(const std::vector<float>& sent, const std::vector<float>& out, const std::vector<size_t>& lags,
                        size_t nWindow, int nRate)
{
    SSegments seg;
    seg.nLen = size_t(nRate) / 10;
    const size_t nFine = size_t(nRate) / 1000, nCount = lags.size() * nWindow / seg.nLen;
    seg.lag.assign(nCount, 0);
    seg.corr.assign(nCount, -2);
    seg.inPow.assign(nCount, 0);
    for (size_t k = 0; k < nCount; ++k) {
        const size_t i = k * seg.nLen / nWindow, nAt = k * seg.nLen;
        for (size_t j = i > 0 ? i - 1 : 0; j <= std::min(i + 1, lags.size() - 1); ++j) {
            for (size_t nTry = lags[j] > nFine ? lags[j] - nFine : 0; nTry <= lags[j] + nFine; ++nTry) {
                const double d = Match(sent, out, nAt, seg.nLen, nAt + nTry).dCorr;
                if (d > seg.corr[k]) seg.corr[k] = d, seg.lag[k] = nTry;
            }
        }
        seg.inPow[k] = Power(sent, nAt, seg.nLen);
    }
    return seg;
}

// The longest gap inside speech, in 10 ms frames, over the judged windows. A speech frame (at most 30 dB below the
// loudest, so soft syllables count) is missing when its output is at least 40 dB below its input, as when a frame
// is lost rather than concealed. A gap runs from a missing speech frame to the last one before speech is heard
// again (a pause in between counts when speech is missing on both sides), and only after the talk spurt's first
// heard frame: the onset of a spurt (the sender's voice detection, the receiver's fade-in) is not inside speech. A
// spurt ends after 200 ms without speech in the input.
size_t LongestGapFrames(const std::vector<float>& sent, const std::vector<float>& out, const SSegments& seg,
                        const std::vector<SWindowMatch>& windows, size_t nFrame)
{
    const size_t nSpurtEnd = 20, nPerWindow = windows.empty() ? 1 : seg.lag.size() / windows.size();
    double dPeak = 0;
    for (size_t t = 0; t + nFrame <= seg.lag.size() * seg.nLen; t += nFrame)
        if (windows[t / seg.nLen / nPerWindow].bJudged) dPeak = std::max(dPeak, Power(sent, t, nFrame));
    size_t nFirst = 0, nLast = 0, nLongest = 0, nQuiet = 0;
    bool bHeard = false, bInGap = false;
    auto endGap = [&] {
        if (bInGap) nLongest = std::max(nLongest, nLast - nFirst + 1);
        bInGap = false;
    };
    for (size_t k = 0; k < seg.lag.size(); ++k) {
        if (!windows[k / nPerWindow].bJudged) {
            bInGap = bHeard = false; // a gap running into the unjudged end is A's stop
            continue;
        }
        for (size_t t = k * seg.nLen; t + nFrame <= (k + 1) * seg.nLen; t += nFrame) {
            const double dIn = Power(sent, t, nFrame), dOut = Power(out, t + seg.lag[k], nFrame);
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

} // namespace

SCallAnalysis Analyse(const std::vector<float>& input, double dSeconds, const std::vector<float>& output, int nRate,
                      int nMaxLagMs)
{
    SCallAnalysis a;
    if (input.empty() || output.empty() || nRate <= 0) return a;
    // Coarse search at about 2 kHz: speech keeps most of its energy below 1 kHz.
    const size_t nFactor = std::max<size_t>(1, size_t(nRate / 2000));
    const size_t nMaxLag = size_t(int64_t(nMaxLagMs) * nRate / 1000);
    const size_t nPass = std::min(input.size(), size_t(dSeconds * nRate));
    std::vector<float> sent(size_t(dSeconds * nRate));
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = input[i % input.size()];
    const std::vector<float> sentC = Decimate(sent, nFactor), outC = Decimate(output, nFactor);

    SMatch first;
    size_t nLag = BestLag(sent, sentC, output, outC, nFactor, 0, nPass, 0, nMaxLag, &first);
    if (first.dInPow <= 0 || first.dOutPow <= 0) return a;
    a.bValid = true;
    a.dDelayMs = double(nLag) * 1000.0 / nRate;

    // Each 1 s window at its own lag, near the one before.
    const size_t nWindow = size_t(nRate), nSlack = size_t(nRate) * 60 / 1000;
    std::vector<size_t> lags;
    double dInPow = 0, dOutPow = 0, dPeakRms = 0;
    for (size_t nAt = 0; nAt + nWindow <= sent.size(); nAt += nWindow) {
        SMatch m;
        nLag = BestLag(sent, sentC, output, outC, nFactor, nAt, nWindow, nLag > nSlack ? nLag - nSlack : 0,
                       nLag + nSlack, &m);
        SWindowMatch w;
        w.dStartS = double(nAt) / nRate;
        w.dDelayMs = double(nLag) * 1000.0 / nRate;
        w.dInRms = std::sqrt(m.dInPow / double(nWindow));
        w.dOutRms = std::sqrt(m.dOutPow / double(nWindow));
        dInPow += m.dInPow, dOutPow += m.dOutPow;
        dPeakRms = std::max(dPeakRms, w.dInRms);
        a.windows.push_back(w);
        lags.push_back(nLag);
    }
    a.dOverallLevelDb = dInPow > 0 && dOutPow > 0 ? 10.0 * std::log10(dOutPow / dInPow) : -200;

    // A window's correlation is the energy-weighted mean of its segments'. Judged are the windows with sound (at
    // most 20 dB below the loudest) in the call's steady part.
    const SSegments seg = MatchSegments(sent, output, lags, nWindow, nRate);
    const size_t nPerWindow = nWindow / seg.nLen;
    std::vector<double> corr;
    for (size_t i = 0; i < a.windows.size(); ++i) {
        SWindowMatch& w = a.windows[i];
        double dSum = 0, dWeight = 0;
        for (size_t k = i * nPerWindow; k < (i + 1) * nPerWindow; ++k)
            dSum += seg.inPow[k] * std::max(0.0, seg.corr[k]), dWeight += seg.inPow[k];
        w.dCorrelation = dWeight > 0 ? dSum / dWeight : 0;
        w.bJudged = w.dStartS >= kSettleS && w.dStartS + 1.0 <= dSeconds - kStopS && w.dInRms > dPeakRms * 0.1;
        if (w.bJudged) corr.push_back(w.dCorrelation);
    }
    if (corr.empty()) return a;
    a.dCorrelation = Median(corr);
    a.dMinCorrelation = *std::min_element(corr.begin(), corr.end());

    // The typical speech level: the median of the judged speech segments' (at most 20 dB below the loudest), so
    // that a talk spurt fading in does not set it.
    double dPeakSegment = 0;
    for (size_t k = 0; k < seg.lag.size(); ++k)
        if (a.windows[k / nPerWindow].bJudged) dPeakSegment = std::max(dPeakSegment, seg.inPow[k]);
    std::vector<double> levels;
    for (size_t k = 0; k < seg.lag.size(); ++k) {
        if (!a.windows[k / nPerWindow].bJudged || seg.inPow[k] < dPeakSegment * 0.01) continue;
        const double dOut = Power(output, k * seg.nLen + seg.lag[k], seg.nLen);
        levels.push_back(dOut > 0 ? std::max(-100.0, 10.0 * std::log10(dOut / seg.inPow[k])) : -100.0);
    }
    a.dLevelDb = Median(levels);

    const size_t nFrame = size_t(nRate) / 100;
    a.dLongestGapMs = double(LongestGapFrames(sent, output, seg, a.windows, nFrame) * nFrame) * 1000.0 / nRate;
    return a;
}

SCallAnalysis AnalyseFiles(const std::string& input, const std::string& received, double dSeconds)
{
    // A delay that falls between two samples of an 8000 Hz stream would cost correlation that the call did not
    // lose: the received file is at the mix rate, and the input goes up to it.
    constexpr int kRate = 48000;
    std::vector<float> in, out;
    if (!LoadMono(input, kRate, &in) || !LoadMono(received, kRate, &out)) return SCallAnalysis();
    return Analyse(in, dSeconds, out, kRate, 1500);
}

} // namespace zavo_demo
