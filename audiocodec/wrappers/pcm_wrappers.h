// Pass-through wrappers: PCM (codec 0x1001) and the test codec (0x100b), whose payload is the raw PCM frame
// (8000 Hz mono, 320 bytes per 20 ms).
#pragma once

#include "audiocodec/wrappers/dec_base.h"
#include "audiocodec/wrappers/enc_base.h"

class CPCMEnc : public CEncBase {
public:
    // The held frame's bytes, at most nCapacity.
    int GetEncoded(void* pOut, int nCapacity) override;
    // Drops the held frame.
    int Flush() override;
    int SetBitRate(int) override { return 0; }
};

class CTESTEnc : public CEncBase {
public:
    CTESTEnc(int /*nSampleRate*/, int /*nChannels*/, int nBitRate) : m_nBitRate(nBitRate) {}
    // Zeroes the room, then copies the held frame's bytes (at most nCapacity).
    int GetEncoded(void* pOut, int nCapacity) override;
    // Only stored: the payload is the frame itself.
    int SetBitRate(int nBitRate) override;
    int GetBitRate() const { return m_nBitRate; }

private:
    int m_nBitRate;
};

class CPCMDec : public CDecBase {
public:
    // The held frame's bytes, at most nCapacity; 0 without a frame.
    int GetFrame(void* pOut, int nCapacity) override;
};

class CTESTDec : public CDecBase {
public:
    // The format is the payload's own: nothing to keep.
    CTESTDec(int /*nSampleRate*/, int /*nChannels*/, int /*nBitRate*/) {}
    // Zeroes the room, then copies the held frame's bytes unless it is lost (0 bytes then).
    int GetFrame(void* pOut, int nCapacity) override;
};
