/*
 * Supplies buffers, types and signals that need no topology, and reads results back as samples,
 * bytes or a similarity score. MakeBuf and FreshBuf put a CDatBuf on a memory block of its own,
 * and SamplesOf copies the samples out again. CBufferNotify answers a node's request for output
 * memory through FreshBuf, so a node can be driven without a graph around it.
 */
#include "tests/nodes/conv/conv_rig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace convtest {

CRefHolder<CParStrmType> Pcm(int32_t nRate, int32_t nChannels, int32_t nBits)
{
    CRefHolder<CPCMStrmType> type;
    CPCMStrmType::Create(type.Put(), nRate, nChannels, nBits, STRM_FRAME_DURATION);
    CRefHolder<CParStrmType> result;
    result.Assign(type.Get());
    return result;
}

CRefHolder<CDatBuf> MakeBuf(const std::vector<int16_t>& samples, uint32_t nFlags, int64_t nSeq, CParStrmType* pType)
{
    CRefHolder<CDatBuf> buf;
    CDatBuf::Create(buf.Put());
    if (!samples.empty()) {
        const int32_t nBytes = static_cast<int32_t>(samples.size() * sizeof(int16_t));
        CDatBlk* pBlk = nullptr;
        CDatBlk::Create(&pBlk, nBytes);
        memcpy(pBlk->GetData(), samples.data(), static_cast<size_t>(nBytes));
        buf->AttachDatBlk(pBlk, 0, nBytes);
    }
    buf->SetFlags(nFlags);
    buf->SetSeqValue(nSeq);
    buf->SetStrmType(pType);
    return buf;
}

CRefHolder<CDatBuf> FreshBuf(int32_t nBytes)
{
    CRefHolder<CDatBuf> buf;
    CDatBuf::Create(buf.Put());
    CDatBlk* pBlk = nullptr;
    CDatBlk::Create(&pBlk, nBytes);
    buf->AttachDatBlk(pBlk, 0, nBytes);
    return buf;
}

std::vector<int16_t> SamplesOf(const CDatBuf* pBuf)
{
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    if (pBuf->GetData(&nLen, &pData) != RES_OK || pData == nullptr) return {};
    const int16_t* p = reinterpret_cast<const int16_t*>(pData);
    return std::vector<int16_t>(p, p + nLen / 2);
}

// The pin is ignored, and two calls never share memory. Detach passes the buffer to the caller, as
// the temporary holder ends with the statement.
int32_t CBufferNotify::GetOutputBuffer(int32_t, CDatBuf** ppBuf)
{
    *ppBuf = FreshBuf(m_nBytes).Detach();
    return RES_OK;
}

CScratchDir::CScratchDir()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "zavo_conv_XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated array.
    // If it fails, m_strPath stays empty and the destructor removes nothing.
    std::vector<char> name(strTemplate.begin(), strTemplate.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) m_strPath = name.data();
}

CScratchDir::~CScratchDir()
{
    std::error_code ec;
    // The error_code form reports a failed removal in ec instead of throwing out of a destructor.
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, ec);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t nAt)
{
    // The bytes 24 0F 00 00 (hex) give 36 + 3840 = 3876. Each byte is widened before its shift,
    // since a high byte of 80 or more would not fit a signed int; at() throws when the image is
    // too short.
    return static_cast<uint32_t>(bytes.at(nAt)) | static_cast<uint32_t>(bytes.at(nAt + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(nAt + 2)) << 16 | static_cast<uint32_t>(bytes.at(nAt + 3)) << 24;
}

uint16_t U16At(const std::vector<uint8_t>& bytes, size_t nAt)
{
    return static_cast<uint16_t>(bytes.at(nAt) | bytes.at(nAt + 1) << 8);
}

std::vector<int16_t> Sine(int32_t nFrames, int32_t nChannels, double fFreq, int32_t nRate, double fAmplitude)
{
    std::vector<int16_t> samples;
    for (int32_t i = 0; i < nFrames; ++i) {
        // Phase starts at 0 on every call. For 1000 Hz at 48000 a period is 48 frames, so frame 12
        // holds the peak, fAmplitude itself, which must fit 16 bits.
        const auto s = static_cast<int16_t>(std::lround(fAmplitude * std::sin(2.0 * M_PI * fFreq * i / nRate)));
        for (int32_t c = 0; c < nChannels; ++c) samples.push_back(s);
    }
    return samples;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& samples, int32_t nChannels, int32_t nChannel)
{
    std::vector<int16_t> out;
    // nChannels must be above 0 or the loop never advances. Channel 1 of the stereo samples 1, 2,
    // 3, 4 is 2, 4.
    for (size_t i = static_cast<size_t>(nChannel); i < samples.size(); i += static_cast<size_t>(nChannels))
        out.push_back(samples[i]);
    return out;
}

double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t nLen, size_t nMaxLag)
{
    double fBest = -1.0;
    // Only b is shifted, so a delay of b is found but not a lead. With 100 samples in a, 110 in b
    // and nLen 100, lags stop at 10 whatever nMaxLag allows.
    for (size_t nLag = 0; nLag <= nMaxLag && nLag + nLen <= b.size() && nLen <= a.size(); ++nLag) {
        double fAB = 0, fAA = 0, fBB = 0;
        for (size_t i = 0; i < nLen; ++i) {
            fAB += static_cast<double>(a[i]) * b[i + nLag];
            fAA += static_cast<double>(a[i]) * a[i];
            fBB += static_cast<double>(b[i + nLag]) * b[i + nLag];
        }
        // Dividing by both energies takes out the level, so a quieter copy still scores about 1.
        // Silent windows are skipped to avoid a division by zero; if no lag can be scored, the
        // result stays -1.
        if (fAA > 0 && fBB > 0) fBest = std::max(fBest, fAB / std::sqrt(fAA * fBB));
    }
    return fBest;
}

} // namespace convtest
