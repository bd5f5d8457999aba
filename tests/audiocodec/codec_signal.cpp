/*
 * Builds test signals from the mono speech fixtures, cuts them into 20 ms frames and scores
 * decoded audio against its source. Signals are interleaved 16-bit samples, and the frame helpers
 * share FrameSamples, so sizes agree between cutting and counting. For scoring, BestDelay tries
 * each delay with CorrelationAt, and BestCorrelation evaluates the winner once more. The functions
 * keep no state between calls.
 */
#include "tests/audiocodec/codec_signal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/common/testkit.h"

namespace codectest {

Pcm Speech(int nSampleRate)
{
    return testkit::ReadWav(testkit::DataPath("speech_" + std::to_string(nSampleRate) + "_mono.wav")).samples;
}

Pcm MakeStereo(const Pcm& mono, StereoKind kind)
{
    Pcm stereo(mono.size() * 2);
    // At 16000 Hz the 3.5 s fixture has 56000 samples, so the shift is 56000 x 8 / 35 = 12800
    // samples. The right channel wraps round to the start of the fixture for its last 12800
    // samples, which keeps both channels the same length.
    size_t nShift = mono.size() * 8 / 35; // 0.8 s of the 3.5 s fixture
    for (size_t i = 0; i < mono.size(); ++i) {
        stereo[2 * i] = mono[i];
        if (kind == StereoKind::kPanned)
            stereo[2 * i + 1] = static_cast<int16_t>(mono[i] / 2);
        else
            stereo[2 * i + 1] = static_cast<int16_t>(mono[(i + nShift) % mono.size()] * 7 / 10);
    }
    return stereo;
}

Pcm Channel(const Pcm& pcm, int nChannels, int nChannel)
{
    Pcm out;
    for (size_t i = static_cast<size_t>(nChannel); i < pcm.size(); i += static_cast<size_t>(nChannels))
        out.push_back(pcm[i]);
    return out;
}

// The index must be below FrameCount. At 16000 Hz stereo a frame is 640 values, so frame 2 starts
// at value 1280 and is 1280 bytes long.
std::vector<uint8_t> FrameBytes(const Pcm& pcm, int nSampleRate, int nChannels, int i)
{
    size_t nValues = static_cast<size_t>(FrameSamples(nSampleRate) * nChannels);
    const auto* pBegin = reinterpret_cast<const uint8_t*>(pcm.data() + nValues * static_cast<size_t>(i));
    return std::vector<uint8_t>(pBegin, pBegin + nValues * 2);
}

// The division drops a partial frame at the end, so each index below the count has a full frame
// behind it.
int FrameCount(const Pcm& pcm, int nSampleRate, int nChannels)
{
    return static_cast<int>(pcm.size() / static_cast<size_t>(FrameSamples(nSampleRate) * nChannels));
}

namespace {

double CorrelationAt(const Pcm& source, const Pcm& decoded, int nDelay)
{
    size_t nShift = static_cast<size_t>(nDelay);
    // The size check keeps the unsigned subtraction from wrapping when the delay is longer than
    // the decoded signal; the overlap is then 0 and the result 0.0.
    size_t n = std::min(source.size(), decoded.size() > nShift ? decoded.size() - nShift : 0);
    double fXY = 0, fXX = 0, fYY = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = source[i];
        double y = decoded[i + nShift];
        fXY += x * y;
        fXX += x * x;
        fYY += y * y;
    }
    return fXX > 0 && fYY > 0 ? fXY / std::sqrt(fXX * fYY) : 0.0;
}

} // namespace

int BestDelay(const Pcm& source, const Pcm& decoded, int nMaxDelay)
{
    int nBest = 0;
    // A correlation is never below -1, so delay 0 is always accepted first. The strict comparison
    // then keeps the smallest delay among equals, and silence gives 0.
    double fBest = -2.0;
    for (int nDelay = 0; nDelay <= nMaxDelay; ++nDelay) {
        double f = CorrelationAt(source, decoded, nDelay);
        if (f > fBest) {
            fBest = f;
            nBest = nDelay;
        }
    }
    return nBest;
}

double BestCorrelation(const Pcm& source, const Pcm& decoded, int nMaxDelay)
{
    // A signal that only matches with its sign inverted scores 0, not a negative value.
    return std::max(0.0, CorrelationAt(source, decoded, BestDelay(source, decoded, nMaxDelay)));
}

double Energy(const Pcm& pcm)
{
    double fSum = 0;
    for (int16_t s : pcm) fSum += static_cast<double>(s) * s;
    return pcm.empty() ? 0.0 : fSum / static_cast<double>(pcm.size());
}

double ErrorEnergy(const Pcm& a, const Pcm& b)
{
    Pcm diff(a.size());
    // The extreme difference 32767 - (-32768) = 65535 halves to 32767, which still fits. Halving
    // makes the result about a quarter of the true error energy, and a difference of 1 vanishes.
    // If b is shorter, the rest counts as no error.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) diff[i] = static_cast<int16_t>((a[i] - b[i]) / 2);
    return Energy(diff);
}

} // namespace codectest
