#include "platform/vsound/wav.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vsound/feed.h"

namespace vsound {

namespace {

uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

// A chunk's id as a message may show it: the file's bytes are anyone's.
std::string ChunkName(const uint8_t* pId)
{
    std::string name(4, '?');
    for (size_t i = 0; i < 4; ++i)
        if (pId[i] >= 0x20 && pId[i] < 0x7F) name[i] = static_cast<char>(pId[i]);
    return name;
}

// A speaker's file: only a regular file (or a new one) is written, opened without blocking, so that a FIFO or a
// device named as a speaker's file is refused instead of hanging the open or taking the mix.
std::FILE* OpenRegularForWriting(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* pFile = fdopen(fd, "wb");
    if (!pFile) close(fd);
    return pFile;
}

// Real files hold a handful of chunks before their data; a file of tiny chunks must not make an open read it all.
constexpr int kMaxChunks = 1024;

} // namespace

bool CWavStream::Open(const std::string& path, std::string* pWhy)
{
    m_nDataAt = m_nFrames = 0;
    m_nSampleRate = m_nChannels = 0;
    m_nFirstFrame100ns.reset();
    std::string why;
    if (!m_file.Open(path, &why)) {
        *pWhy = why;
        return false;
    }
    const uint64_t nFileSize = m_file.Size();
    uint8_t head[12];
    if (m_file.ReadAt(0, head, sizeof(head)) != sizeof(head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        why = "no RIFF WAVE header";
    uint64_t nAt = 12;
    bool bFormat = false;
    for (int nChunk = 0; why.empty(); ++nChunk) {
        uint8_t chunk[8];
        if (nChunk == kMaxChunks) {
            why = "no data chunk in the first " + std::to_string(kMaxChunks) + " chunks";
            break;
        }
        if (m_file.ReadAt(nAt, chunk, sizeof(chunk)) != sizeof(chunk)) {
            why = bFormat ? "no data chunk" : "no format chunk";
            break;
        }
        const uint32_t nSize = Get32(chunk + 4);
        const uint64_t nBody = nAt + 8;
        if (nBody > nFileSize || nSize > nFileSize - nBody) {
            why = "'" + ChunkName(chunk) + "' chunk of " + std::to_string(nSize) +
                  " bytes runs past the end of the file (" + std::to_string(nFileSize) + " bytes)";
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            bFormat = ReadFormat(nBody, nSize, &why);
        } else if (std::memcmp(chunk, "time", 4) == 0 && nSize == 8) {
            uint8_t t[8];
            if (m_file.ReadAt(nBody, t, sizeof(t)) == sizeof(t))
                m_nFirstFrame100ns = static_cast<int64_t>(Get32(t) | static_cast<uint64_t>(Get32(t + 4)) << 32);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!bFormat) {
                why = "data chunk before the format chunk";
                break;
            }
            m_nDataAt = nBody;
            m_nFrames = nSize / (2u * static_cast<uint32_t>(m_nChannels));
            return true;
        }
        nAt = nBody + nSize + (nSize & 1);
    }
    m_file.Close();
    m_nSampleRate = m_nChannels = 0;
    *pWhy = why;
    return false;
}

bool CWavStream::ReadFormat(uint64_t nAt, uint32_t nSize, std::string* pWhy)
{
    if (nSize < 16) {
        *pWhy = "format chunk of " + std::to_string(nSize) + " bytes, under 16";
        return false;
    }
    uint8_t f[40] = {};
    const size_t nHave = std::min<size_t>(nSize, sizeof(f));
    if (m_file.ReadAt(nAt, f, nHave) != nHave) {
        *pWhy = "format chunk cut short";
        return false;
    }
    const uint32_t nTag = Get16(f);
    const uint32_t nChannels = Get16(f + 2);
    const uint32_t nRate = Get32(f + 4);
    const uint32_t nBits = Get16(f + 14);
    if (nTag == WAVE_FORMAT_EXTENSIBLE) {
        GUID sub{Get32(f + 24), static_cast<uint16_t>(Get16(f + 28)), static_cast<uint16_t>(Get16(f + 30)), {}};
        std::memcpy(sub.Data4, f + 32, 8);
        if (nHave < 40 || Get16(f + 16) < 22 || sub != KSDATAFORMAT_SUBTYPE_PCM) {
            *pWhy = "extensible format without the PCM subformat";
            return false;
        }
    } else if (nTag != WAVE_FORMAT_PCM) {
        *pWhy = "format tag " + std::to_string(nTag) + ", not PCM";
        return false;
    }
    if (nBits != 16) {
        *pWhy = std::to_string(nBits) + "-bit samples, not 16-bit";
        return false;
    }
    if (nChannels < 1 || nChannels > kMaxChannels) {
        *pWhy = std::to_string(nChannels) + " channels, outside 1.." + std::to_string(kMaxChannels);
        return false;
    }
    if (nRate < kMinRate || nRate > kMaxRate) {
        *pWhy = std::to_string(nRate) + " Hz, outside " + std::to_string(kMinRate) + ".." + std::to_string(kMaxRate);
        return false;
    }
    m_nChannels = static_cast<int>(nChannels);
    m_nSampleRate = static_cast<int>(nRate);
    return true;
}

size_t CWavStream::ReadFrames(uint64_t nFirst, int16_t* pOut, size_t nFrames) const
{
    if (nFirst >= m_nFrames) return 0;
    nFrames = static_cast<size_t>(std::min<uint64_t>(nFrames, m_nFrames - nFirst));
    const size_t nFrameBytes = 2 * static_cast<size_t>(m_nChannels);
    return m_file.ReadAt(m_nDataAt + nFirst * nFrameBytes, pOut, nFrames * nFrameBytes) / nFrameBytes;
}

bool ReadWavFile(const std::string& path, WavData* pOut, std::string* pWhy)
{
    *pOut = WavData{};
    CWavStream stream;
    std::string why;
    if (stream.Open(path, &why)) {
        try {
            WavData wav;
            wav.nSampleRate = stream.SampleRate();
            wav.nChannels = stream.Channels();
            wav.nFirstFrame100ns = stream.FirstFrame100ns();
            // The data chunk lies inside the file, so this is at most the file's size.
            wav.samples.resize(static_cast<size_t>(stream.Frames()) * static_cast<size_t>(wav.nChannels));
            if (stream.ReadFrames(0, wav.samples.data(), static_cast<size_t>(stream.Frames())) == stream.Frames()) {
                *pOut = std::move(wav);
                return true;
            }
            why = "data cut short while it was read";
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
    }
    if (pWhy) *pWhy = why;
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
    m_pFile = OpenRegularForWriting(path);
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
