// Pieces shared by the converter, mixer, WAV and tee tests: standalone buffers and types, a notify sink that
// hands out fresh output buffers, a scratch folder and a few signal helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comp/libKXEng/graph/parser.h"
#include "comp/libKXEng/buffers/ref_holder.h"

namespace convtest {

// A 16-bit PCM type of 20 ms, one reference held.
CRefHolder<CParStrmType> Pcm(int32_t nRate, int32_t nChannels, int32_t nBits = 16);

// A standalone buffer holding the samples (none: no memory), with flags, sequence value and type (may be null).
CRefHolder<CDatBuf> MakeBuf(const std::vector<int16_t>& samples, uint32_t nFlags = 0, int64_t nSeq = 0,
                          CParStrmType* pType = nullptr);
// An empty standalone buffer with nBytes of memory, as a pool would hand out.
CRefHolder<CDatBuf> FreshBuf(int32_t nBytes);
// The samples a buffer holds.
std::vector<int16_t> SamplesOf(const CDatBuf* pBuf);

// GetOutputBuffer hands out fresh buffers of nBytes; everything else is refused.
class CBufferNotify : public CParserNotify {
public:
    explicit CBufferNotify(int32_t nBytes) : m_nBytes(nBytes) {}
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf) override;
    int32_t GetInputBuffer(int32_t nPin, CDatBuf** ppBuf) override { return GetOutputBuffer(nPin, ppBuf); }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return RES_FAIL; }

private:
    int32_t m_nBytes;
};

// A fresh folder, removed with everything in it when the object goes.
class CScratchDir {
public:
    CScratchDir();
    ~CScratchDir();
    const std::string& Path() const { return m_strPath; }
    std::string File(const std::string& strName) const { return m_strPath + "/" + strName; }

private:
    std::string m_strPath;
};

std::vector<uint8_t> ReadFileBytes(const std::string& strPath);
// Little-endian fields of a byte image.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t nAt);
uint16_t U16At(const std::vector<uint8_t>& bytes, size_t nAt);

// nFrames of a sine of nFreq Hz at nRate, in every channel.
std::vector<int16_t> Sine(int32_t nFrames, int32_t nChannels, double fFreq, int32_t nRate, double fAmplitude);
// One channel of interleaved samples.
std::vector<int16_t> Channel(const std::vector<int16_t>& samples, int32_t nChannels, int32_t nChannel);
// The largest normalised correlation of a against b shifted by 0 .. nMaxLag samples, over nLen samples.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t nLen, size_t nMaxLag);

} // namespace convtest
