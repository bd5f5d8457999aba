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

    const size_t nWindow = size_t(nRate), nSlack = size_t(nRate) * 60 / 1000;
    double dInPow = 0, dOutPow = 0, dPeakRms = 0;
    for (size_t nAt = 0; nAt + nWindow <= sent.size(); nAt += nWindow) {
        SMatch m;
        nLag = BestLag(sent, sentC, output, outC, nFactor, nAt, nWindow, nLag > nSlack ? nLag - nSlack : 0,
                       nLag + nSlack, &m);
        SWindowMatch w;
        w.dStartS = double(nAt) / nRate;
        w.dDelayMs = double(nLag) * 1000.0 / nRate;
        w.dCorrelation = std::max(0.0, m.dCorr);
        w.dInRms = std::sqrt(m.dInPow / double(nWindow));
        w.dOutRms = std::sqrt(m.dOutPow / double(nWindow));
        dInPow += m.dInPow, dOutPow += m.dOutPow;
        dPeakRms = std::max(dPeakRms, w.dInRms);
        a.windows.push_back(w);
    }
    // Windows of near silence (20 dB below the loudest) carry no judgement of the sound, nor do those across a
    // restart of the looped input, where the microphone's own loop may shift the stream.
    std::vector<double> corr;
    for (const SWindowMatch& w : a.windows) {
        const size_t nAt = size_t(w.dStartS * nRate + 0.5);
        const size_t nNextLoop = (nAt / input.size() + 1) * input.size();
        const bool bAcrossLoop = nNextLoop < nAt + nWindow + nSlack || (nAt % input.size() < nSlack && nAt >= nSlack);
        if (w.dInRms > dPeakRms * 0.1 && !bAcrossLoop) corr.push_back(w.dCorrelation);
    }
    if (!corr.empty()) {
        std::sort(corr.begin(), corr.end());
        a.dCorrelation = corr[corr.size() / 2];
    }
    a.dLevelDb = dInPow > 0 && dOutPow > 0 ? 10.0 * std::log10(dOutPow / dInPow) : -200;
    return a;
}

} // namespace zavo_demo
