// Driving the codec wrappers as the encoder and decoder nodes do: one standalone buffer per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audiocodec/wrappers/dec_base.h"
#include "audiocodec/wrappers/enc_base.h"

namespace codectest {

struct BufReleaser {
    void operator()(CDatBuf* pBuf) const { pBuf->Release(); }
};
using BufPtr = std::unique_ptr<CDatBuf, BufReleaser>;

// A buffer whose memory block is exactly the bytes, so that a read past them is caught; without memory when
// bMemory is false.
BufPtr MakeBuf(const std::vector<uint8_t>& bytes, uint32_t nFlags = 0, bool bMemory = true);

// SetInput, then GetEncoded into nCapacity bytes: the encoded frame (empty for no output).
std::vector<uint8_t> EncodeOne(CEncBase& enc, const std::vector<uint8_t>& pcm, int nCapacity = 1380);

// SetInput, then GetFrame into nCapacity bytes: the bytes GetFrame reported (filled with 0x5A beforehand, so
// that untouched bytes show).
std::vector<uint8_t> DecodeOne(CDecBase& dec, const CDatBuf* pBuf, int nCapacity = 3840);
std::vector<uint8_t> DecodeOne(CDecBase& dec, const std::vector<uint8_t>& payload, uint32_t nFlags = 0,
                               int nCapacity = 3840);

std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes);

// The occurrences of strLine in strText (a capture's log), and whether there is one.
int Count(const std::string& strText, const std::string& strLine);
bool Contains(const std::string& strText, const std::string& strLine);

} // namespace codectest
