// Fixed-capacity byte FIFO. A write takes at most the free space and a read gives at most what is stored; both
// return the bytes moved, or -1 for an invalid ring, a null buffer or a request above the capacity.
#pragma once

#include <cstdint>
#include <memory>

namespace audiodsp {

class CByteRing {
public:
    // A capacity of 0 or less, or a failed allocation, leaves the ring invalid.
    explicit CByteRing(int nCapacity);
    CByteRing(const CByteRing&) = delete;
    CByteRing& operator=(const CByteRing&) = delete;

    // Writing 0 bytes returns 0.
    int Write(const void* pSrc, int nLen);
    // Reading 0 bytes or fewer is refused (-1).
    int Read(void* pDst, int nLen);
    // Bytes stored, -1 for an invalid ring.
    int Count() const;
    // Empties the ring and zero-fills its buffer.
    void Clear();
    bool IsValid() const { return m_bValid; }

private:
    // 0: the stored bytes lie from the read to the write position; 1: the writer has wrapped behind the reader
    // (equal positions then mean full); 255: invalid.
    enum : uint8_t { WRAP_NONE = 0, WRAP_BEHIND = 1, WRAP_INVALID = 255 };

    bool m_bValid = false;
    int m_nRead = 0;
    int m_nWrite = 0;
    int m_nCapacity = 0;
    uint8_t m_nWrap = WRAP_INVALID;
    std::unique_ptr<uint8_t[]> m_pBuf;
};

} // namespace audiodsp
