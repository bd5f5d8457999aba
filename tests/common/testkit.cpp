#include "tests/common/testkit.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win/system.h"

namespace testkit {

CDebugOutputCapture::CDebugOutputCapture()
{
    platform::SetDebugOutputSink([this](const char* pText) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_texts.emplace_back(pText);
    });
}

CDebugOutputCapture::~CDebugOutputCapture() { platform::SetDebugOutputSink({}); }

std::vector<std::string> CDebugOutputCapture::Texts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
}

std::string CDebugOutputCapture::Joined() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string all;
    for (const auto& t : m_texts) all += t;
    return all;
}

CManualClockScope::CManualClockScope(int64_t nStart100ns) : m_clock(nStart100ns)
{
    platform::SetProcessClock(&m_clock);
}

CManualClockScope::~CManualClockScope() { platform::SetProcessClock(nullptr); }

WavData ReadWav(const std::string& path)
{
    WavData wav;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&bytes](size_t at) { return static_cast<uint32_t>(bytes[at] | (bytes[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return wav;
    size_t at = 12;
    bool bFormat = false;
    while (at + 8 <= bytes.size()) {
        const uint32_t nSize = u32(at + 4);
        const size_t nBody = at + 8;
        if (nBody + nSize > bytes.size()) break;
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && nSize >= 16) {
            const uint32_t nTag = u16(nBody);
            wav.nChannels = static_cast<int>(u16(nBody + 2));
            wav.nSampleRate = static_cast<int>(u32(nBody + 4));
            bFormat = (nTag == 1 || nTag == 0xFFFE) && u16(nBody + 14) == 16;
        } else if (std::memcmp(&bytes[at], "data", 4) == 0 && bFormat) {
            wav.samples.resize(nSize / 2);
            std::memcpy(wav.samples.data(), &bytes[nBody], wav.samples.size() * 2);
            return wav;
        }
        at = nBody + nSize + (nSize & 1);
    }
    return WavData{};
}

std::string DataPath(const std::string& name) { return std::string(ZAVO_TEST_DATA_DIR) + "/" + name; }

} // namespace testkit
