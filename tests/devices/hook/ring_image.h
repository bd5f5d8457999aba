// A plain 512000-byte ring image and a writer of records into it, as the hook process writes them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "devices/sources/hook_ring.h"

namespace hooktest {

// A record of the given type bits, buffer ID and payload.
std::vector<uint8_t> MakeRecord(uint32_t nType, uint32_t nBufferId, const std::vector<uint8_t>& payload);
// Format payload: an 18-byte WAVEFORMATEX of the tag, channels, rate and bits.
std::vector<uint8_t> FormatPayload(uint16_t nTag, uint16_t nChannels, uint32_t nRate, uint16_t nBits);

// Appends records at the write position of a ring view (wrapping byte-wise) and keeps the header's write offset
// and pending count, without any locking (the caller holds the ring mutex when the view is shared; the pending
// count is stored word-wise, as the reader loads it without the mutex).
class CRingWriter {
public:
    explicit CRingWriter(uint8_t* pView) : m_pView(pView) {}
    void Write(const std::vector<uint8_t>& record);
    // Places the write (and read) position.
    void SetPosition(uint32_t nOffset);

private:
    uint8_t* m_pView;
};

// An exactly sized heap image, so that the sanitizers see any access outside it.
struct CRingImage {
    std::unique_ptr<uint8_t[]> pView{new uint8_t[hookring::kMappingSize]()};
    uint8_t* View() { return pView.get(); }
    int32_t I32(uint32_t nAt) const { return static_cast<int32_t>(hookring::ReadU32(pView.get() + nAt)); }
    void SetI32(uint32_t nAt, int32_t n) { hookring::WriteU32(pView.get() + nAt, static_cast<uint32_t>(n)); }
};

} // namespace hooktest
