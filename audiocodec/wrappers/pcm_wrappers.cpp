/*
 * Passes payloads through unchanged: the output calls check the room and give the held frame to
 * CopyHeld, which copies and releases it. The test codec also zeroes the whole room first.
 */
#include "audiocodec/wrappers/pcm_wrappers.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies the held frame's bytes (at most nCapacity) and drops the frame; the count copied.
int CopyHeld(CHeldBuf& input, void* pOut, int nCapacity)
{
    const uint8_t* pData = nullptr;
    int nLen = 0;
    // A frame larger than the room is cut: 320 bytes into a room of 200 gives 200, and the rest
    // goes with the release.
    int nBytes = input.GetPayload(&pData, &nLen) ? std::min(nLen, nCapacity) : 0;
    if (nBytes > 0) std::memcpy(pOut, pData, static_cast<size_t>(nBytes));
    // Released even when there was nothing to copy, so an empty frame does not stay held.
    input.Release();
    return nBytes;
}

void Clear(void* pOut, int nCapacity) { std::memset(pOut, 0, static_cast<size_t>(nCapacity)); }

} // namespace

int CPCMEnc::GetEncoded(void* pOut, int nCapacity)
{
    if (pOut == nullptr || nCapacity <= 0) return 0;
    return CopyHeld(m_input, pOut, nCapacity);
}

int CPCMEnc::Flush()
{
    m_input.Release();
    return 0;
}

int CTESTEnc::GetEncoded(void* pOut, int nCapacity)
{
    if (pOut == nullptr || nCapacity <= 0) return 0;
    Clear(pOut, nCapacity);
    return CopyHeld(m_input, pOut, nCapacity);
}

int CTESTEnc::SetBitRate(int nBitRate)
{
    m_nBitRate = nBitRate;
    return 0;
}

int CPCMDec::GetFrame(void* pOut, int nCapacity)
{
    if (!m_input.IsHeld() || pOut == nullptr || nCapacity <= 0) return 0;
    return CopyHeld(m_input, pOut, nCapacity);
}

int CTESTDec::GetFrame(void* pOut, int nCapacity)
{
    if (pOut == nullptr || nCapacity <= 0) return 0;
    // Clearing before the lost test leaves zeros in pOut even when 0 bytes are returned.
    Clear(pOut, nCapacity);
    if (m_input.HasFlag(DBF_LOST)) {
        m_input.Release();
        return 0;
    }
    return CopyHeld(m_input, pOut, nCapacity);
}
