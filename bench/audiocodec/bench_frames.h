// What the codec benchmarks share: a speech-like signal cut into 20 ms frames, as buffers the wrappers and the
// codec nodes take.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "comp/libKXEng/buffers/buffers.h"

namespace benchframes {

constexpr int kFrames = 100; // 2 s of signal, cycled

// A voiced, syllable-paced signal: harmonics of a gliding pitch under a 4 Hz envelope, with a little noise.
inline std::vector<int16_t> SpeechLike(int nRate, int nChannels)
{
    const int nSamples = nRate / 50 * kFrames;
    std::vector<int16_t> pcm(static_cast<size_t>(nSamples * nChannels));
    const double kPi = 3.14159265358979;
    double fPhase = 0;
    unsigned nNoise = 1;
    for (int i = 0; i < nSamples; ++i) {
        double t = static_cast<double>(i) / nRate;
        double f0 = 140 + 40 * std::sin(2 * kPi * 0.7 * t);
        fPhase += 2 * kPi * f0 / nRate;
        double fValue = 0;
        for (int h = 1; h <= 12 && h * f0 < nRate / 2; ++h) fValue += std::sin(h * fPhase) / h;
        double fEnvelope = 0.5 + 0.5 * std::sin(2 * kPi * 4 * t);
        nNoise = nNoise * 1103515245u + 12345u;
        double fNoise = (static_cast<int>(nNoise >> 16 & 0x7fff) - 16384) / 16384.0;
        for (int c = 0; c < nChannels; ++c)
            pcm[static_cast<size_t>(i * nChannels + c)] =
                static_cast<int16_t>((6000 * fValue * fEnvelope + 200 * fNoise) * (c == 0 ? 1.0 : 0.7));
    }
    return pcm;
}

struct BufReleaser {
    void operator()(CDatBuf* pBuf) const { pBuf->Release(); }
};
using BufPtr = std::unique_ptr<CDatBuf, BufReleaser>;

inline BufPtr MakeBuf(const void* pData, int nLen)
{
    CDatBuf* pBuf = nullptr;
    CDatBuf::Create(&pBuf);
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, nLen);
    std::memcpy(pBlk->GetData(), pData, static_cast<size_t>(nLen));
    pBuf->SetDatBlk(pBlk, 0, nLen);
    pBlk->Release();
    return BufPtr(pBuf);
}

struct Frames {
    int nFrameBytes;
    std::vector<int16_t> pcm;
    const int16_t* Frame(int i) const { return pcm.data() + static_cast<size_t>(i % kFrames) * (nFrameBytes / 2); }
};

inline Frames MakeFrames(int nRate, int nChannels)
{
    return {nRate / 50 * nChannels * 2, SpeechLike(nRate, nChannels)};
}

// The PCM frames as buffers.
inline std::vector<BufPtr> PcmBuffers(const Frames& frames)
{
    std::vector<BufPtr> bufs;
    for (int i = 0; i < kFrames; ++i) bufs.push_back(MakeBuf(frames.Frame(i), frames.nFrameBytes));
    return bufs;
}

} // namespace benchframes
