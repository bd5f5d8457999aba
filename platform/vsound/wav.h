// The one WAV reader and writer of the engine: 16-bit PCM files in and out of the virtual sound system, and the
// tests' reference signals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace vsound {

struct WavData {
    int nSampleRate = 0;
    int nChannels = 0;
    std::vector<int16_t> samples; // interleaved
    // When the file says so (a "time" chunk, as the sound system's speakers write): the time at which its first
    // frame played, in 100-ns units of the sound system's clock (the system's monotonic clock, from its boot).
    std::optional<int64_t> nFirstFrame100ns;
};

// Reads a 16-bit PCM file (plain or extensible header). False, with pOut emptied, when the file is missing,
// truncated or of another sample format.
bool ReadWavFile(const std::string& path, WavData* pOut);

// Writes a 16-bit PCM file. The header's sizes are brought up to date after every write, so the file is valid
// at any moment, also when the process ends without closing it. Given the time at which the first frame plays,
// the header carries it in a "time" chunk before the data (8 bytes: signed 64-bit little-endian, 100-ns units).
class CWavWriter {
public:
    CWavWriter() = default;
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;
    ~CWavWriter() { Close(); }

    bool Open(const std::string& path, int nSampleRate, int nChannels,
              std::optional<int64_t> nFirstFrame100ns = std::nullopt);
    bool Write(const int16_t* pSamples, size_t nSamples);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    uint32_t DataBytes() const { return m_nDataBytes; }

private:
    void PatchSizes();
    std::FILE* m_pFile = nullptr;
    uint32_t m_nHeaderBytes = 0; // everything before the samples
    uint32_t m_nDataBytes = 0;
};

} // namespace vsound
