/*
 * Moves bytes through a fixed buffer with a read position, a write position and a wrap flag. Equal
 * positions mean empty under WRAP_NONE and full under WRAP_BEHIND, so Write sets the flag as it
 * passes the end and Read clears it when it follows. Each transfer needs at most two copies.
 */
#include "audiodsp/base/byte_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace audiodsp {

CByteRing::CByteRing(int nCapacity)
{
    if (nCapacity <= 0) return;
    m_pBuf.reset(new (std::nothrow) uint8_t[nCapacity]());
    if (!m_pBuf) return;
    m_bValid = true;
    m_nCapacity = nCapacity;
    m_nWrap = WRAP_NONE;
}

int CByteRing::Write(const void* pSrc, int nLen)
{
    if (!m_bValid || nLen < 0 || nLen > m_nCapacity || (!pSrc && nLen > 0)) return -1;
    const uint8_t* pIn = static_cast<const uint8_t*>(pSrc);
    int nLeft = nLen;
    if (m_nWrap == WRAP_NONE) {
        const int nToEnd = m_nCapacity - m_nWrite;
        // An exact fit leaves m_nWrite at the capacity, still unwrapped; the next write copies 0
        // bytes here and then wraps.
        if (nLeft <= nToEnd) {
            std::memcpy(m_pBuf.get() + m_nWrite, pIn, nLeft);
            m_nWrite += nLeft;
            return nLen;
        }
        std::memcpy(m_pBuf.get() + m_nWrite, pIn, nToEnd);
        pIn += nToEnd;
        nLeft -= nToEnd;
        m_nWrite = 0;
        m_nWrap = WRAP_BEHIND;
    }
    // Stops at the reader so that unread bytes survive. With capacity 10, read at 4 and write at
    // 8, a Write of 9 stores 2 and then 4 bytes and returns 6.
    const int nCopy = std::min(nLeft, m_nRead - m_nWrite);
    std::memcpy(m_pBuf.get() + m_nWrite, pIn, nCopy);
    m_nWrite += nCopy;
    return nLen - nLeft + nCopy;
}

int CByteRing::Read(void* pDst, int nLen)
{
    if (!m_bValid || nLen <= 0 || nLen > m_nCapacity || !pDst) return -1;
    uint8_t* pOut = static_cast<uint8_t*>(pDst);
    int nLeft = nLen;
    if (m_nWrap == WRAP_BEHIND) {
        const int nToEnd = m_nCapacity - m_nRead;
        if (nLeft <= nToEnd) {
            std::memcpy(pOut, m_pBuf.get() + m_nRead, nLeft);
            m_nRead += nLeft;
            return nLen;
        }
        std::memcpy(pOut, m_pBuf.get() + m_nRead, nToEnd);
        pOut += nToEnd;
        nLeft -= nToEnd;
        m_nRead = 0;
        m_nWrap = WRAP_NONE;
    }
    // An empty ring gives 0 here, not -1, so a caller that needs data must test for both.
    const int nCopy = std::min(nLeft, m_nWrite - m_nRead);
    std::memcpy(pOut, m_pBuf.get() + m_nRead, nCopy);
    m_nRead += nCopy;
    return nLen - nLeft + nCopy;
}

int CByteRing::Count() const
{
    if (!m_bValid) return -1;
    return m_nWrap == WRAP_NONE ? m_nWrite - m_nRead : m_nCapacity - m_nRead + m_nWrite;
}

void CByteRing::Clear()
{
    if (!m_bValid) return;
    m_nRead = 0;
    m_nWrite = 0;
    m_nWrap = WRAP_NONE;
    std::memset(m_pBuf.get(), 0, m_nCapacity);
}

} // namespace audiodsp
