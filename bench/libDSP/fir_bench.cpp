// The FIR resampler per 20 ms block at 16000 <-> 48000 Hz, mono and stereo, beside libspeexdsp (quality 3 and 10)
// and libswresample on the same conversion. Each entry also reports quality counters measured with a stepped
// logarithmic sine sweep through a fresh converter:
//   ripple_db   spread of the gain over the pass band, up to 0.35 of the lower rate;
//   stop_db     worst level (floor: half an LSB, -96 dB) above the lower rate's Nyquist frequency relative to the input tone: aliases when
//               decimating, images when interpolating;
//   delay_ms    group delay in the pass band.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "comp/libDSP/resample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A streaming converter of interleaved 16-bit PCM.
class IConverter {
public:
    virtual ~IConverter() = default;
    // Converts nFrames frames and appends the result to out.
    virtual void Process(const int16_t* pIn, int nFrames, std::vector<int16_t>& out) = 0;
};

class CFirConverter : public IConverter {
public:
    CFirConverter(int nIn, int nOut, int nCh) : m_nCh(nCh)
    {
        resample_open(&m_h, nIn, nOut, nCh);
        m_pending.assign(static_cast<size_t>(resample_get_size(&m_h)) / 2, 0);
        m_work.resize(static_cast<size_t>(nCh) * (nOut / 50 * 4 + 64));
    }
    void Process(const int16_t* pIn, int nFrames, std::vector<int16_t>& out) override
    {
        m_pending.insert(m_pending.end(), pIn, pIn + nFrames * m_nCh);
        const size_t nNeed = m_pending.size() * 6 + 16;
        if (m_work.size() < nNeed) m_work.resize(nNeed);
        int32_t nLeft = 0;
        const int32_t nMade = resample_process(&m_h, m_pending.data(), static_cast<int32_t>(m_pending.size() * 2),
                                               &nLeft, m_work.data(), static_cast<int32_t>(m_work.size() * 2));
        out.insert(out.end(), m_work.begin(), m_work.begin() + nMade / 2);
        m_pending.erase(m_pending.begin(), m_pending.end() - nLeft / 2);
    }

private:
    resample_t m_h{};
    int m_nCh;
    std::vector<int16_t> m_pending;
    std::vector<int16_t> m_work;
};

class CSpeexConverter : public IConverter {
public:
    CSpeexConverter(int nIn, int nOut, int nCh, int nQuality) : m_nCh(nCh)
    {
        int nErr = 0;
        m_p = speex_resampler_init(static_cast<spx_uint32_t>(nCh), static_cast<spx_uint32_t>(nIn),
                                   static_cast<spx_uint32_t>(nOut), nQuality, &nErr);
        m_nRatio = nOut / nIn + 1;
    }
    ~CSpeexConverter() override { speex_resampler_destroy(m_p); }
    void Process(const int16_t* pIn, int nFrames, std::vector<int16_t>& out) override
    {
        m_work.resize(static_cast<size_t>(nFrames * m_nRatio + 64) * m_nCh);
        spx_uint32_t nInFrames = static_cast<spx_uint32_t>(nFrames);
        spx_uint32_t nOutFrames = static_cast<spx_uint32_t>(m_work.size()) / m_nCh;
        speex_resampler_process_interleaved_int(m_p, pIn, &nInFrames, m_work.data(), &nOutFrames);
        out.insert(out.end(), m_work.begin(), m_work.begin() + nOutFrames * m_nCh);
    }

private:
    SpeexResamplerState* m_p = nullptr;
    int m_nCh;
    int m_nRatio;
    std::vector<int16_t> m_work;
};

class CSwrConverter : public IConverter {
public:
    CSwrConverter(int nIn, int nOut, int nCh) : m_nCh(nCh), m_nIn(nIn), m_nOut(nOut)
    {
        AVChannelLayout layout;
        av_channel_layout_default(&layout, nCh);
        swr_alloc_set_opts2(&m_p, &layout, AV_SAMPLE_FMT_S16, nOut, &layout, AV_SAMPLE_FMT_S16, nIn, 0, nullptr);
        swr_init(m_p);
    }
    ~CSwrConverter() override { swr_free(&m_p); }
    void Process(const int16_t* pIn, int nFrames, std::vector<int16_t>& out) override
    {
        const int nRoom = static_cast<int>(static_cast<int64_t>(nFrames) * m_nOut / m_nIn) + 64;
        m_work.resize(static_cast<size_t>(nRoom) * m_nCh);
        uint8_t* pOut = reinterpret_cast<uint8_t*>(m_work.data());
        const uint8_t* pSrc = reinterpret_cast<const uint8_t*>(pIn);
        const int nMade = swr_convert(m_p, &pOut, nRoom, &pSrc, nFrames);
        if (nMade > 0) out.insert(out.end(), m_work.begin(), m_work.begin() + nMade * m_nCh);
    }

private:
    SwrContext* m_p = nullptr;
    int m_nCh, m_nIn, m_nOut;
    std::vector<int16_t> m_work;
};

enum Kind { kFir, kSpeex3, kSpeex10, kSwr };

std::unique_ptr<IConverter> Make(Kind kind, int nIn, int nOut, int nCh)
{
    switch (kind) {
    case kFir: return std::make_unique<CFirConverter>(nIn, nOut, nCh);
    case kSpeex3: return std::make_unique<CSpeexConverter>(nIn, nOut, nCh, 3);
    case kSpeex10: return std::make_unique<CSpeexConverter>(nIn, nOut, nCh, 10);
    case kSwr: return std::make_unique<CSwrConverter>(nIn, nOut, nCh);
    }
    return nullptr;
}

struct Quality {
    double dRippleDb, dStopDb, dDelayMs;
};

// Least-squares fit of a tone of frequency f to x (sampled at nRate, x[i] at time i + nOffset): the complex
// amplitude a with x ~ Re(a e^{i w t}), exact for a pure tone whatever the number of periods.
std::complex<double> FitTone(const std::vector<double>& x, double f, int nRate, size_t nOffset)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double w = 2.0 * kPi * f * static_cast<double>(i + nOffset) / nRate;
        const double c = std::cos(w), s = std::sin(w);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;  // cosine weight
    const double b = (xs * cc - xc * cs) / det;  // sine weight
    return {a, -b};
}

struct ToneResult {
    std::complex<double> tone;  // output at the input frequency, relative to the input tone
    double dResidual;           // RMS of everything else, relative to the input tone's RMS
};

constexpr double kAmp = 30000.0;

// A full-scale tone of 0.3 s through a fresh mono converter, fed in 20 ms blocks; the first 0.1 s of the output
// is left out.
ToneResult Measure(Kind kind, int nIn, int nOut, double f)
{
    std::unique_ptr<IConverter> conv = Make(kind, nIn, nOut, 1);
    std::vector<int16_t> in(static_cast<size_t>(nIn) * 3 / 10);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(kAmp * std::cos(2.0 * kPi * f * i / nIn));
    std::vector<int16_t> out;
    const int nBlock = nIn / 50;
    for (size_t i = 0; i + nBlock <= in.size(); i += nBlock) conv->Process(in.data() + i, nBlock, out);
    const size_t nSkip = std::min(static_cast<size_t>(nOut) / 10, out.size());
    const std::vector<double> tail(out.begin() + static_cast<std::ptrdiff_t>(nSkip), out.end());
    const std::complex<double> a = FitTone(tail, f, nOut, nSkip);
    double dResidual = 0.0;
    for (size_t i = 0; i < tail.size(); ++i) {
        const double w = 2.0 * kPi * f * static_cast<double>(i + nSkip) / nOut;
        const double d = tail[i] - (a.real() * std::cos(w) - a.imag() * std::sin(w));
        dResidual += d * d;
    }
    dResidual = std::sqrt(dResidual / static_cast<double>(std::max<size_t>(tail.size(), 1)));
    return {a / kAmp, dResidual / (kAmp / std::sqrt(2.0))};
}

Quality MeasureQuality(Kind kind, int nIn, int nOut)
{
    const int nLow = std::min(nIn, nOut);
    double dMaxDb = -1e9, dMinDb = 1e9;
    for (double f = 50.0; f <= 0.35 * nLow; f *= 1.15) {
        const double dDb = 20.0 * std::log10(std::abs(Measure(kind, nIn, nOut, f).tone));
        dMaxDb = std::max(dMaxDb, dDb);
        dMinDb = std::min(dMinDb, dDb);
    }
    // Group delay from the phase step between two close pass-band tones.
    const double f0 = 0.1 * nLow, dStep = 10.0;
    const double dPhase = std::arg(Measure(kind, nIn, nOut, f0 + dStep).tone / Measure(kind, nIn, nOut, f0).tone);
    const double dDelayMs = -dPhase / (2.0 * kPi * dStep) * 1000.0;
    double dStop = 0.0;
    if (nIn > nOut) {
        // Aliases: what is left of tones the output cannot carry.
        for (double f = 0.5 * nOut * 1.02; f < 0.5 * nIn; f *= 1.05) {
            const ToneResult r = Measure(kind, nIn, nOut, f);
            dStop = std::max(dStop, r.dResidual);
        }
    } else {
        // Images: everything but the tone itself, for pass-band tones.
        for (double f = 0.05 * nIn; f <= 0.45 * nIn; f *= 1.15) dStop = std::max(dStop, Measure(kind, nIn, nOut, f).dResidual);
    }
    // Below half an LSB of residual the figure says only that: the 16-bit output holds nothing more.
    return {dMaxDb - dMinDb, 20.0 * std::log10(std::max(dStop, 0.5 / (kAmp / std::sqrt(2.0)))), dDelayMs};
}

const Quality& QualityOf(Kind kind, int nIn, int nOut)
{
    static std::map<std::tuple<int, int, int>, Quality> cache;
    const auto key = std::make_tuple(static_cast<int>(kind), nIn, nOut);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, MeasureQuality(kind, nIn, nOut)).first;
    return it->second;
}

void Run(benchmark::State& state, Kind kind, int nIn, int nOut, int nCh)
{
    std::unique_ptr<IConverter> conv = Make(kind, nIn, nOut, nCh);
    const int nFrames = nIn / 50;
    std::vector<int16_t> block(static_cast<size_t>(nFrames) * nCh);
    for (int i = 0; i < nFrames; ++i)
        for (int c = 0; c < nCh; ++c)
            block[static_cast<size_t>(i) * nCh + c] = static_cast<int16_t>(8000.0 * std::sin(2.0 * kPi * 440.0 * i / nIn));
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(nOut / 50 + 64) * nCh * 2);
    for (auto _ : state) {
        out.clear();
        conv->Process(block.data(), nFrames, out);
        benchmark::DoNotOptimize(out.data());
    }
    const Quality& q = QualityOf(kind, nIn, nOut);
    state.counters["ripple_db"] = q.dRippleDb;
    state.counters["stop_db"] = q.dStopDb;
    state.counters["delay_ms"] = q.dDelayMs;
}

void Register()
{
    const struct {
        Kind kind;
        const char* pName;
    } aKinds[] = {{kFir, "Fir"}, {kSpeex3, "SpeexQ3"}, {kSpeex10, "SpeexQ10"}, {kSwr, "Swr"}};
    const int aConv[][2] = {{16000, 48000}, {48000, 16000}};
    for (const auto& conv : aConv) {
        for (int nCh : {1, 2}) {
            for (const auto& k : aKinds) {
                const std::string name = std::string(k.pName) + "/" + std::to_string(conv[0] / 1000) + "kTo" +
                                         std::to_string(conv[1] / 1000) + "k/" + (nCh == 1 ? "mono" : "stereo");
                const Kind kind = k.kind;
                const int nIn = conv[0], nOut = conv[1];
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) { Run(s, kind, nIn, nOut, nCh); });
            }
        }
    }
}

const int kRegistered = (Register(), 0);

}  // namespace
