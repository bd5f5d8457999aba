// The enhanced aacPlus encoder calls that the codec adapter makes. On this machine the coder is FFmpeg's AAC-LC
// encoder at the core rate: each block of 2048 stereo pairs at the input rate is mixed to mono, decimated 2:1
// with libswresample and coded as one mono core frame of 1024 samples. No spectral band replication or
// parametric-stereo data is sent; a standard HE-AAC v2 decoder plays the core as it is. The payload is one raw
// AAC frame, without a header.
#pragma once

#include <cstdint>
#include <memory>

constexpr int kAacPlusBlockPairs = 2048; // stereo sample pairs per block at the input rate
constexpr int kAacPlusCoreFrame = 1024;  // core samples per coded frame
constexpr int kAacPlusMaxPayload = 1536; // bytes of one raw frame at most
// Blocks that the encoder takes before it gives its first payload: the core encoder's lookahead of one frame.
// From then on every block gives one payload.
constexpr int kAacPlusEncoderDelayBlocks = 1;

class CAacPlusEncoder {
public:
    CAacPlusEncoder();
    ~CAacPlusEncoder();
    CAacPlusEncoder(const CAacPlusEncoder&) = delete;
    CAacPlusEncoder& operator=(const CAacPlusEncoder&) = delete;

    // Opens at the core rate (half the input rate) and the bit rate. False for what the coder refuses: a core rate
    // that is not a standard AAC rate (no tuning exists for it), a bit rate it cannot take, or an allocation
    // failure. Opening an open encoder reopens it.
    bool Open(int nCoreRate, int nBitRate);
    void Close();
    bool IsOpen() const { return m_pState != nullptr; }

    // Codes one block of kAacPlusBlockPairs interleaved 16-bit pairs. *pnBytes gets the payload's length, 0 for a
    // block that yields none while the coder fills its delay. False when not open, on a coder error or for a
    // payload larger than nRoom; *pnBytes is then 0.
    bool EncodeBlock(const int16_t* pPairs, uint8_t* pOut, int nRoom, int* pnBytes);

private:
    struct State;
    std::unique_ptr<State> m_pState;
};
