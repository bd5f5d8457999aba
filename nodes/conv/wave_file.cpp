/*
 * Keeps a running count of the PCM bytes written, as the header's two size fields depend on it and
 * are unknown until the end. Open writes a header for zero bytes, Append adds data behind it and
 * raises the count, and Close has WriteHeader overwrite the same 44 bytes in place.
 */
#include "nodes/conv/wave_file.h"

#include <array>

namespace {

constexpr size_t kHeaderBytes = 44;
constexpr uint32_t kRiffOverhead = 36;    // header bytes after the RIFF size field, before the data
constexpr int16_t kBitsPerSample = 16;

// Writes little-endian fields into a fixed header image, whatever the host's byte order.
class CHeaderWriter {
public:
    void Tag(const char* pszTag)
    {
        for (int i = 0; i < 4; ++i) m_bytes[m_nAt++] = static_cast<uint8_t>(pszTag[i]);
    }
    void U16(uint16_t nValue)
    {
        m_bytes[m_nAt++] = static_cast<uint8_t>(nValue);
        m_bytes[m_nAt++] = static_cast<uint8_t>(nValue >> 8);
    }
    void U32(uint32_t nValue)
    {
        // Low byte first: 48000 (0xBB80) goes out as 80 BB 00 00.
        for (int i = 0; i < 4; ++i) m_bytes[m_nAt++] = static_cast<uint8_t>(nValue >> (8 * i));
    }
    const uint8_t* Data() const { return m_bytes.data(); }

private:
    std::array<uint8_t, kHeaderBytes> m_bytes{};
    size_t m_nAt = 0;
};

} // namespace

int32_t CWaveFile::Open(int16_t nChannels, int32_t nRate, const std::string& strPath)
{
    // A file still open is finished with its own format before the new one is taken.
    Close();
    m_nChannels = nChannels;
    m_nRate = nRate;
    m_nDataBytes = 0;
    m_pFile = fopen(strPath.c_str(), "wb");
    if (m_pFile == nullptr) return -1;
    // Set before the first header write, so Close writes the header again even when this attempt
    // fails.
    m_bHeaderDue = true;
    return WriteHeader();
}

int32_t CWaveFile::WriteHeader()
{
    if (m_pFile == nullptr) return -1;
    const uint16_t nChannels = static_cast<uint16_t>(m_nChannels);
    const uint32_t nRate = static_cast<uint32_t>(m_nRate);
    // One sample for each channel: stereo takes 2 * 2 = 4 bytes, which at 48000 Hz gives a byte
    // rate of 192000.
    const uint16_t nBlockAlign = static_cast<uint16_t>(nChannels * (kBitsPerSample / 8));
    CHeaderWriter header;
    header.Tag("RIFF");
    // The RIFF size leaves out its own tag and size field (44 - 8 = 36), so 320 data bytes give
    // 356.
    header.U32(m_nDataBytes + kRiffOverhead);
    header.Tag("WAVE");
    header.Tag("fmt ");
    header.U32(16);
    header.U16(1); // PCM
    header.U16(nChannels);
    header.U32(nRate);
    header.U32(nRate * nBlockAlign);
    header.U16(nBlockAlign);
    header.U16(kBitsPerSample);
    header.Tag("data");
    header.U32(m_nDataBytes);
    if (fseek(m_pFile, 0, SEEK_SET) != 0) return -1;
    if (fwrite(header.Data(), 1, kHeaderBytes, m_pFile) != kHeaderBytes) return -1;
    // Appends go after the data again.
    return fseek(m_pFile, 0, SEEK_END) == 0 ? 0 : -1;
}

int32_t CWaveFile::Close()
{
    if (m_pFile == nullptr) return 0;
    if (m_bHeaderDue) WriteHeader();
    m_bHeaderDue = false;
    fclose(m_pFile);
    m_pFile = nullptr;
    return 0;
}

int32_t CWaveFile::Append(const void* pData, int32_t nBytes)
{
    if (m_pFile == nullptr || pData == nullptr || nBytes < 0) return -1;
    // Summed in 64 bits, since a 32-bit sum could wrap and pass the test.
    if (static_cast<uint64_t>(m_nDataBytes) + static_cast<uint64_t>(nBytes) > UINT32_MAX - kRiffOverhead) return -1;
    const size_t nWritten = fwrite(pData, 1, static_cast<size_t>(nBytes), m_pFile);
    // A short write still counts what was written, so the final header covers it.
    m_nDataBytes += static_cast<uint32_t>(nWritten);
    return nWritten == static_cast<size_t>(nBytes) ? 0 : -1;
}
