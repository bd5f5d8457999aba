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
    auto match = [](const std::vector<float>& x, const std::vector<float>& y, size_t nX, size_t nN, size_t nY) {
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
    };
    size_t nBest = nFrom;
    double dBest = -2;
    for (size_t nLag = nFrom / nFactor; nLag * nFactor <= nTo; ++nLag) {
        const double d = match(inC, outC, nAt / nFactor, nLen / nFactor, nAt / nFactor + nLag).dCorr;
        if (d > dBest) dBest = d, nBest = nLag * nFactor;
    }
    pBest->dCorr = -2;
    size_t nBestFine = nBest;
    for (size_t nLag = nBest > nFactor ? nBest - nFactor : 0; nLag <= nBest + nFactor; ++nLag) {
        const SMatch m = match(in, out, nAt, nLen, nAt + nLag);
        if (m.dCorr > pBest->dCorr) *pBest = m, nBestFine = nLag;
    }
    return nBestFine;
}

} // namespace

namespace {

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

// Correlation of sent[nAt, nAt + nLen) with the output at nLag.
double CorrelationAt(const std::vector<float>& sent, const std::vector<float>& out, size_t nAt, size_t nLen,
                     size_t nLag)
{
    double dCross = 0, dIn = 0, dOut = 0;
    for (size_t t = nAt; t < nAt + nLen && t + nLag < out.size(); ++t) {
        const double a = sent[t], b = out[t + nLag];
        dCross += a * b, dIn += a * a, dOut += b * b;
    }
    return dIn > 0 && dOut > 0 ? dCross / std::sqrt(dIn * dOut) : 0;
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

    // Each 100 ms segment at the best of its window's lag and its neighbours', each refined within 1 ms: the
    // receiver's delay steps at a new talk spurt (a refilled jitter buffer, a new decoder), which one lag for the
    // whole window would count as distortion. A window's correlation is the energy-weighted mean of its segments'.
    const size_t nSegment = size_t(nRate) / 10, nFine = size_t(nRate) / 1000;
    const size_t nSegments = a.windows.size() * nWindow / nSegment;
    std::vector<size_t> segLag(nSegments);
    std::vector<double> segCorr(nSegments), segInPow(nSegments);
    for (size_t k = 0; k < nSegments; ++k) {
        const size_t i = k * nSegment / nWindow, nAt = k * nSegment;
        segCorr[k] = -2;
        for (size_t j = i > 0 ? i - 1 : 0; j <= std::min(i + 1, lags.size() - 1); ++j) {
            for (size_t nTry = lags[j] > nFine ? lags[j] - nFine : 0; nTry <= lags[j] + nFine; ++nTry) {
                const double d = CorrelationAt(sent, output, nAt, nSegment, nTry);
                if (d > segCorr[k]) segCorr[k] = d, segLag[k] = nTry;
            }
        }
        segInPow[k] = Power(sent, nAt, nSegment);
    }
    const size_t nPerWindow = nWindow / nSegment;
    for (size_t i = 0; i < a.windows.size(); ++i) {
        double dSum = 0, dWeight = 0;
        for (size_t k = i * nPerWindow; k < (i + 1) * nPerWindow; ++k)
            dSum += segInPow[k] * std::max(0.0, segCorr[k]), dWeight += segInPow[k];
        a.windows[i].dCorrelation = dWeight > 0 ? dSum / dWeight : 0;
    }

    // Judged: windows with sound (at most 20 dB below the loudest) in the call's steady part.
    std::vector<double> corr;
    const size_t nFrame = size_t(nRate) / 100;
    double dPeakFrame = 0, dPeakSegment = 0;
    for (size_t i = 0; i < a.windows.size(); ++i) {
        SWindowMatch& w = a.windows[i];
        w.bJudged = w.dStartS >= 1.0 && w.dStartS + 1.0 <= dSeconds - 0.5 && w.dInRms > dPeakRms * 0.1;
        if (!w.bJudged) continue;
        corr.push_back(w.dCorrelation);
        for (size_t k = i * nPerWindow; k < (i + 1) * nPerWindow; ++k) dPeakSegment = std::max(dPeakSegment, segInPow[k]);
        for (size_t t = i * nWindow; t + nFrame <= (i + 1) * nWindow; t += nFrame)
            dPeakFrame = std::max(dPeakFrame, Power(sent, t, nFrame));
    }
    if (corr.empty()) return a;
    a.dCorrelation = Median(corr);
    a.dMinCorrelation = *std::min_element(corr.begin(), corr.end());

    // Speech: a 100 ms segment at most 20 dB below the loudest one, a 10 ms frame at most 30 dB below the loudest
    // (soft syllables count). The level is the median speech segment's (a talk spurt fading in does not set
    // it). A speech frame is missing when its output is at least
    // 40 dB below the input, as when a frame is lost rather than concealed. A gap runs from a missing speech frame
    // to the last one before speech is heard again (pauses in between count when speech is missing on both
    // sides), and only after the spurt's first heard frame: the onset of a spurt (the sender's voice detection,
    // the receiver's fade-in) is not inside speech. A spurt ends after 200 ms without speech in the input.
    const size_t nSpurtEnd = 20;
    std::vector<double> levels;
    size_t nGapFirst = 0, nGapLast = 0, nLongest = 0, nQuiet = 0;
    bool bHeard = false, bInGap = false;
    auto endGap = [&] {
        if (bInGap) nLongest = std::max(nLongest, nGapLast - nGapFirst + 1);
        bInGap = false;
    };
    for (size_t k = 0; k < nSegments; ++k) {
        if (!a.windows[k / nPerWindow].bJudged) {
            bInGap = bHeard = false; // a gap into the unjudged end is A's stop
            continue;
        }
        const size_t nAt = k * nSegment;
        const double dOutSeg = Power(output, nAt + segLag[k], nSegment);
        if (segInPow[k] >= dPeakSegment * 0.01)
            levels.push_back(dOutSeg > 0 ? std::max(-100.0, 10.0 * std::log10(dOutSeg / segInPow[k])) : -100.0);
        for (size_t t = nAt; t + nFrame <= nAt + nSegment; t += nFrame) {
            const double dIn = Power(sent, t, nFrame), dOut = Power(output, t + segLag[k], nFrame);
            if (dIn < dPeakFrame * 0.001) {
                if (++nQuiet == nSpurtEnd) endGap(), bHeard = false;
                continue;
            }
            nQuiet = 0;
            if (dOut >= dIn * 1e-4) {
                endGap();
                bHeard = true;
            } else if (bHeard) {
                if (!bInGap) nGapFirst = t / nFrame, bInGap = true;
                nGapLast = t / nFrame;
            }
        }
    }
    a.dLongestGapMs = double(nLongest * nFrame) * 1000.0 / nRate;
    a.dLevelDb = Median(levels);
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
