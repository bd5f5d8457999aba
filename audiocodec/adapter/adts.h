// The 7-byte ADTS header (no CRC) that frames each enhanced aacPlus block on the wire: AAC LC, the core rate's
// frequency index, the core's channel configuration, buffer fullness 0x7FF (variable rate) and one raw block.
#pragma once

#include <cstdint>

namespace audiocodec {

constexpr int kAdtsHeaderBytes = 7;
// The largest payload a frame may carry: the decoder's bit buffer.
constexpr int kAdtsMaxPayload = 1536;

// The frequency index written for a core rate: the first index whose standard rate is at most 1000 Hz above it
// (a non-standard rate takes the index of the standard rate just below it; indexes 12..15 stand for none).
int AdtsRateIndex(int nCoreRate);

// Writes the header for the index, the channel configuration and the frame's length in bytes (header included).
void WriteAdtsHeader(uint8_t pHeader[kAdtsHeaderBytes], int nRateIndex, int nChannelConfig, int nFrameBytes);

// Checks a received frame: more than the header, the sync byte 0xFF, byte 6 = 0xFC (full buffer, one raw block)
// and a length L (the 11 bits of bytes 4 and 5) with 7 < L <= nBytes and a payload of at most kAdtsMaxPayload.
// On success *pnFrameBytes = L; the payload is bytes 7..L-1.
bool ParseAdtsFrame(const uint8_t* pFrame, int nBytes, int* pnFrameBytes);

} // namespace audiocodec
