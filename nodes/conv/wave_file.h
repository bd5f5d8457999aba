// The WAV file writer held by the mixer's dump and the PCM converter: a 44-byte header of 16-bit PCM, then the
// data. The header is written at open and rewritten with the final data size at close.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CWaveFile {
public:
    CWaveFile() = default;
    // Closes a file still open, with its final header.
    ~CWaveFile() { Close(); }
    CWaveFile(const CWaveFile&) = delete;
    CWaveFile& operator=(const CWaveFile&) = delete;

    // Closes a file still open (rewriting its header with its own format and size), takes the new format, then
    // creates strPath ("wb") and writes the header: 0, or -1 when the file cannot be created.
    int32_t Open(int16_t nChannels, int32_t nRate, const std::string& strPath);
    // Writes the 44-byte header for the data written so far at the file's start: 0, -1 without a file or when
    // the write fails.
    int32_t WriteHeader();
    // Rewrites the header with the final size when it is due and closes the file: 0.
    int32_t Close();
    // Appends PCM bytes and counts them: 0; -1 without a file, for a failed write, or when the data size would
    // pass the 32-bit size fields of the header.
    int32_t Append(const void* pData, int32_t nBytes);

    bool IsOpen() const { return m_pFile != nullptr; }
    uint32_t GetDataBytes() const { return m_nDataBytes; }

private:
    int16_t m_nChannels = 1;
    int32_t m_nRate = 8000;
    FILE* m_pFile = nullptr;
    bool m_bHeaderDue = false;
    uint32_t m_nDataBytes = 0;
};
