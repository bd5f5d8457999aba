// The enhanced aacPlus decoder calls that the codec adapter makes, backed by FFmpeg's AAC decoder. The decoder is
// opened with an AudioSpecificConfig that signals HE-AAC v2 explicitly (spectral band replication and parametric
// stereo over a mono core at half the output rate), so that every frame decodes to 2048 samples per channel,
// two channels, at the output rate: a peer's SBR and PS stream by the standard, a bare AAC-LC core the same way.
#pragma once

#include <cstdint>
#include <memory>

constexpr int kAacPlusConfigBytes = 4;

// The AudioSpecificConfig for the output rate: object type 29 (parametric stereo), the core rate's index,
// channel configuration 1, the output rate's index as the extension rate, core object type 2 (AAC LC). False
// when the output rate or its half is not a standard AAC rate.
bool MakeAacPlusConfig(int nOutputRate, uint8_t pConfig[kAacPlusConfigBytes]);

// One decoded frame: planar float samples in -1..1 (they may overshoot), valid until the next call.
struct AacPlusPcm {
    int nChannels;
    int nSamples; // per channel
    const float* pChannel[2];
};

class CAacPlusDecoder {
public:
    CAacPlusDecoder();
    ~CAacPlusDecoder();
    CAacPlusDecoder(const CAacPlusDecoder&) = delete;
    CAacPlusDecoder& operator=(const CAacPlusDecoder&) = delete;

    // False for an output rate without a configuration, or when FFmpeg refuses. Opening an open decoder reopens it.
    bool Open(int nOutputRate);
    void Close();
    bool IsOpen() const { return m_pState != nullptr; }

    // Decodes one raw AAC frame (an ADTS frame's payload). False when not open, for a frame the decoder refuses,
    // or for a result of other than one or two planar float channels.
    bool DecodeFrame(const uint8_t* pData, int nBytes, AacPlusPcm* pPcm);

private:
    struct State;
    std::unique_ptr<State> m_pState;
};
