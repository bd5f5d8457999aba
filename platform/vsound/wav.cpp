#include "platform/vsound/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vsound {

bool ReadWavFile(const std::string& path, WavData* pOut)
{
    *pOut = WavData{};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&bytes](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    bool bFormat = false;
    WavData wav;
    while (at + 8 <= bytes.size()) {
        const uint32_t nSize = u32(at + 4);
        const size_t nBody = at + 8;
        if (nSize > bytes.size() - nBody) break;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && nSize >= 16) {
            const uint32_t nTag = u16(nBody);
            wav.nChannels = static_cast<int>(u16(nBody + 2));
            wav.nSampleRate = static_cast<int>(u32(nBody + 4));
            bFormat = (nTag == 1 || nTag == 0xFFFE) && u16(nBody + 14) == 16 && wav.nChannels > 0 &&
                      wav.nSampleRate > 0;
        } else if (std::memcmp(&bytes[at], "time", 4) == 0 && nSize == 8) {
            wav.nFirstFrame100ns = static_cast<int64_t>(u32(nBody) | static_cast<uint64_t>(u32(nBody + 4)) << 32);
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && bFormat) {
            wav.samples.resize(nSize / 2);
            std::memcpy(wav.samples.data(), &bytes[nBody], wav.samples.size() * 2);
            *pOut = std::move(wav);
            return true;
        }
        at = nBody + nSize + (nSize & 1);
    }
    return false;
}

namespace {
void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}
} // namespace

bool CWavWriter::Open(const std::string& path, int nSampleRate, int nChannels, std::optional<int64_t> nFirstFrame100ns)
{
    Close();
    if (nSampleRate <= 0 || nChannels <= 0) return false;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (!m_pFile) return false;
    uint8_t header[60] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, static_cast<uint32_t>(nChannels));
    Put32(header + 24, static_cast<uint32_t>(nSampleRate));
    Put32(header + 28, static_cast<uint32_t>(nSampleRate * nChannels * 2));
    Put16(header + 32, static_cast<uint32_t>(nChannels * 2));
    Put16(header + 34, 16);
    uint8_t* pData = header + 36;
    if (nFirstFrame100ns) {
        std::memcpy(pData, "time", 4);
        Put32(pData + 4, 8);
        const uint64_t n = static_cast<uint64_t>(*nFirstFrame100ns);
        Put32(pData + 8, static_cast<uint32_t>(n));
        Put32(pData + 12, static_cast<uint32_t>(n >> 32));
        pData += 16;
    }
    std::memcpy(pData, "data", 4);
    m_nHeaderBytes = static_cast<uint32_t>(pData + 8 - header);
    m_nDataBytes = 0;
    if (std::fwrite(header, 1, m_nHeaderBytes, m_pFile) != m_nHeaderBytes) {
        Close();
        return false;
    }
    PatchSizes();
    return true;
}

bool CWavWriter::Write(const int16_t* pSamples, size_t nSamples)
{
    if (!m_pFile || nSamples == 0) return m_pFile != nullptr;
    // A WAV file holds at most 4 GiB of data; the rest is dropped.
    const size_t nRoom = (0xFFFFFFFFu - m_nHeaderBytes - m_nDataBytes) / 2;
    if (nSamples > nRoom) nSamples = nRoom;
    std::fseek(m_pFile, 0, SEEK_END);
    const size_t nWritten = std::fwrite(pSamples, 2, nSamples, m_pFile);
    m_nDataBytes += static_cast<uint32_t>(nWritten * 2);
    PatchSizes();
    return nWritten == nSamples;
}

void CWavWriter::PatchSizes()
{
    uint8_t size[4];
    Put32(size, m_nHeaderBytes - 8 + m_nDataBytes);
    std::fseek(m_pFile, 4, SEEK_SET);
    std::fwrite(size, 1, 4, m_pFile);
    Put32(size, m_nDataBytes);
    std::fseek(m_pFile, static_cast<long>(m_nHeaderBytes) - 4, SEEK_SET);
    std::fwrite(size, 1, 4, m_pFile);
    std::fflush(m_pFile);
}

void CWavWriter::Close()
{
    if (m_pFile) std::fclose(m_pFile);
    m_pFile = nullptr;
}

} // namespace vsound
