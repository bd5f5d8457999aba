// The one WAV reader and writer of the engine: 16-bit PCM files in and out of the virtual sound system, and the
// tests' reference signals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/vsound/local_file.h"

namespace vsound {

struct WavData {
    int nSampleRate = 0;
    int nChannels = 0;
    std::vector<int16_t> samples; // interleaved
    // When the file says so (a "time" chunk, as the sound system's speakers write): the time at which its first
    // frame played, in 100-ns units of the sound system's clock (the system's monotonic clock, from its boot).
    std::optional<int64_t> nFirstFrame100ns;
};

// An open 16-bit PCM file (plain or extensible header) whose frames are read when they are needed, so a file of
// any size costs one open and a header read.
class CWavStream {
public:
    // False, with the check that failed in *pWhy, when the path is not a regular file, the file is truncated or
    // holds another sample format, or its rate or channel count is outside what the sound system carries.
    bool Open(const std::string& path, std::string* pWhy);
    int SampleRate() const { return m_nSampleRate; }
    int Channels() const { return m_nChannels; }
    uint64_t Frames() const { return m_nFrames; }
    // The "time" chunk's value (the monotonic time of the first frame, 100-ns units), when the file has one.
    std::optional<int64_t> FirstFrame100ns() const { return m_nFirstFrame100ns; }
    // Up to nFrames frames from frame nFirst on into pOut, interleaved; the count read, short at the end of the
    // data or where the file was cut after it was opened.
    size_t ReadFrames(uint64_t nFirst, int16_t* pOut, size_t nFrames) const;

private:
    bool ReadFormat(uint64_t nAt, uint32_t nSize, std::string* pWhy);
    CLocalFile m_file;
    uint64_t m_nDataAt = 0;
    uint64_t m_nFrames = 0;
    std::optional<int64_t> m_nFirstFrame100ns;
    int m_nSampleRate = 0;
    int m_nChannels = 0;
};

// Reads a whole 16-bit PCM file. False, with pOut emptied and the check that failed in *pWhy, where CWavStream
// refuses the file.
bool ReadWavFile(const std::string& path, WavData* pOut, std::string* pWhy = nullptr);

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
