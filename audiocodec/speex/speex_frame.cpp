/*
 * Packs one or two coded Speex frames behind a single leading byte and takes such frames apart
 * again. As 0 in that byte marks intensity stereo, part A of a two-part frame must never be empty.
 */
#include "audiocodec/speex/speex_frame.h"

namespace {
constexpr uint8_t kIntensityTag = 0;
constexpr int kMaxPartA = 255;
} // namespace

int WriteTwoPartFrame(CSpeexEncoder& a, CSpeexEncoder& b, uint8_t* pOut, int nCapacity)
{
    int nA = a.EncodedBytes();
    int nB = b.EncodedBytes();
    if (pOut == nullptr || nA < 1 || nA > kMaxPartA || 1 + nA + nB > nCapacity) return 0;
    nA = a.Write(pOut + 1);
    nB = b.Write(pOut + 1 + nA);
    pOut[0] = static_cast<uint8_t>(nA);
    return 1 + nA + nB;
}

int WriteIntensityFrame(CSpeexEncoder& enc, uint8_t* pOut, int nCapacity)
{
    int n = enc.EncodedBytes();
    if (pOut == nullptr || 1 + n > nCapacity) return 0;
    pOut[0] = kIntensityTag;
    return 1 + enc.Write(pOut + 1);
}

StereoFrameParts ParseStereoFrame(const uint8_t* pData, int nLen)
{
    // The parts point into pData and copy nothing. With nLen 50 and a first byte of 20, part B is
    // the last 29 bytes; a first byte of 49 leaves it none.
    StereoFrameParts parts;
    if (pData == nullptr || nLen <= 1) return parts;
    int nA = pData[0];
    if (nA == kIntensityTag) {
        parts.bLost = false;
        parts.bIntensity = true;
        parts.pB = pData + 1;
        parts.nB = nLen - 1;
    } else if (nA < nLen - 1) {
        parts.bLost = false;
        parts.pA = pData + 1;
        parts.nA = nA;
        parts.pB = pData + 1 + nA;
        parts.nB = nLen - nA - 1;
    }
    return parts;
}
