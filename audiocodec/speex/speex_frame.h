// The two stereo frame layouts of Speex:
// - two-part (mid/side and two-channel): byte 0 is the length n (1..255) of part A, bytes 1..n are Speex frame A
//   (mid, or left) and the rest is Speex frame B (side, or right);
// - intensity stereo: byte 0 is 0 and the rest is one Speex frame that starts with the in-band stereo
//   information.
#pragma once

#include <cstdint>

#include "audiocodec/speex/speex_coder.h"

// Write the coded frames of the encoders in their layout; 0 when the frame does not fit nCapacity (or part A does
// not fit its length byte), and nothing is written then.
int WriteTwoPartFrame(CSpeexEncoder& a, CSpeexEncoder& b, uint8_t* pOut, int nCapacity);
int WriteIntensityFrame(CSpeexEncoder& enc, uint8_t* pOut, int nCapacity);

// A received stereo frame taken apart. Frames of one byte or less, and two-part frames whose first byte leaves
// no room for part B, are lost.
struct StereoFrameParts {
    bool bLost = true;
    bool bIntensity = false;
    const uint8_t* pA = nullptr; // two-part only
    int nA = 0;
    const uint8_t* pB = nullptr; // part B, or the intensity-stereo frame
    int nB = 0;
};
StereoFrameParts ParseStereoFrame(const uint8_t* pData, int nLen);
