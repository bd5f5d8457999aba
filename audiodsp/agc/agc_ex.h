// Digital gain control for blocks of any length (factory type 5): the blocks pass through an input ring that
// collects whole 20 ms blocks for CAgc and an output ring that starts with 3840 zero bytes, so the output lags the
// input by those 3840 bytes (20 ms of 48000 Hz stereo, longer for smaller formats).
#pragma once

#include <array>

#include "audiodsp/agc/agc.h"
#include "audiodsp/base/byte_ring.h"

namespace audiodsp {

class CAgcEx : public CAgc {
public:
    CAgcEx();

    // Empties the rings and refills the output ring with the delay; also on the first block and on a format
    // change.
    void Reset() override;
    // Copies nFrames frames from pSrc to pDst and processes them there.
    int Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnFrames) override;
    int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames) override;

    static constexpr int RING_BYTES = 3840;  // one 20 ms block of 48000 Hz stereo

protected:
    ~CAgcEx() override;

    // Also empties the rings: they still hold audio from before the switch-off, which would otherwise come out
    // first.
    void Restart() override;

private:
    // Rates and channel counts CAgc takes; any positive frame count.
    static bool IsFormat(int nRate, int nChannels, int nFrames);

    CByteRing m_ringIn;
    CByteRing m_ringOut;
    std::array<int16_t, RING_BYTES / sizeof(int16_t)> m_anWork{};
};

}  // namespace audiodsp
