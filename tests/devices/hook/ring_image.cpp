/*
 * Builds the byte layouts that the tests feed to the ring reader. MakeRecord puts the length, type
 * and buffer ID before a payload, FormatPayload supplies one such payload, and CRingWriter copies
 * a finished record into the data area and then updates the header.
 */
#include "tests/devices/hook/ring_image.h"

namespace hooktest {

std::vector<uint8_t> MakeRecord(uint32_t nType, uint32_t nBufferId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> rec(hookring::kRecordHead + payload.size());
    // The length counts the 12-byte head as well, so an 8-byte payload stores 20.
    hookring::WriteU32(rec.data(), static_cast<uint32_t>(rec.size()));
    hookring::WriteU32(rec.data() + 4, nType);
    hookring::WriteU32(rec.data() + 8, nBufferId);
    std::copy(payload.begin(), payload.end(), rec.begin() + hookring::kRecordHead);
    return rec;
}

std::vector<uint8_t> FormatPayload(uint16_t nTag, uint16_t nChannels, uint32_t nRate, uint16_t nBits)
{
    std::vector<uint8_t> f(18, 0);
    // Two channels of 32 bits give 8 bytes a frame, and at 48000 Hz 384000 bytes a second.
    const uint16_t nAlign = static_cast<uint16_t>(nChannels * nBits / 8);
    f[0] = static_cast<uint8_t>(nTag);
    f[1] = static_cast<uint8_t>(nTag >> 8);
    f[2] = static_cast<uint8_t>(nChannels);
    f[3] = static_cast<uint8_t>(nChannels >> 8);
    hookring::WriteU32(&f[4], nRate);
    hookring::WriteU32(&f[8], nRate * nAlign);
    f[12] = static_cast<uint8_t>(nAlign);
    f[13] = static_cast<uint8_t>(nAlign >> 8);
    f[14] = static_cast<uint8_t>(nBits);
    f[15] = static_cast<uint8_t>(nBits >> 8);
    return f;
}

void CRingWriter::Write(const std::vector<uint8_t>& record)
{
    uint32_t w = hookring::ReadU32(m_pView + hookring::kWriteOffset);
    uint8_t* pData = m_pView + hookring::kHeaderSize;
    for (uint8_t b : record) {
        pData[w] = b;
        if (++w == hookring::kDataCapacity) w = 0;
    }
    // The count is raised last, so a reader that sees it finds the bytes and offset in place.
    hookring::WriteU32(m_pView + hookring::kWriteOffset, w);
    // Word-wise: a reader in another thread or process loads the pending count without the mutex.
    __atomic_store_n(reinterpret_cast<uint32_t*>(m_pView + hookring::kPending),
                     static_cast<uint32_t>(hookring::LoadPending(m_pView) + 1), __ATOMIC_RELEASE);
}

void CRingWriter::SetPosition(uint32_t nOffset)
{
    hookring::WriteU32(m_pView + hookring::kWriteOffset, nOffset);
    hookring::WriteU32(m_pView + hookring::kReadOffset, nOffset);
}

} // namespace hooktest
