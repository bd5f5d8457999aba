/*
 * Cuts a stream of any block length into the whole 20 ms blocks that CAgc takes and gives back as
 * many bytes as came in. Each call stores its bytes in m_ringIn and replaces them with older ones
 * from m_ringOut; a completed block goes through m_anWork and CAgc into m_ringOut. After Reset,
 * the two ring counts add up to RING_BYTES between successful calls, so the reads are not short
 * and a processed block finds room.
 */
#include "audiodsp/agc/agc_ex.h"

#include <cstring>

namespace audiodsp {

CAgcEx::CAgcEx() : m_ringIn(RING_BYTES), m_ringOut(RING_BYTES)
{
    if (!m_ringIn.IsValid() || !m_ringOut.IsValid())
        m_bCreated = false;
}

CAgcEx::~CAgcEx() = default;

bool CAgcEx::IsFormat(int nRate, int nChannels, int nFrames)
{
    // The 20 ms length of the rate is passed instead of nFrames, so that only the rate and the
    // channel count decide.
    return nFrames > 0 && IsBlockFormat(nRate, nChannels, nRate * 20 / 1000);
}

void CAgcEx::Reset()
{
    if (!m_bCreated)
        return;
    m_ringIn.Clear();
    m_ringOut.Clear();
    m_anWork.fill(0);
    m_ringOut.Write(m_anWork.data(), RING_BYTES);
    CAgc::Reset();
}

void CAgcEx::Restart()
{
    CAgc::Restart();
    Reset();
}

int CAgcEx::Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnFrames)
{
    if (!m_bCreated)
        return -1;
    if (!m_bEnabled)
        return 0;
    if (pSrc == nullptr || pDst == nullptr || pnFrames == nullptr || *pnFrames < nFrames ||
        !IsFormat(nRate, nChannels, nFrames))
        return -1;
    std::memmove(pDst, pSrc, size_t(nChannels) * nFrames * sizeof(int16_t));
    const int nResult = ProcessInPlace(pDst, nRate, nChannels, nFrames);
    if (nResult == 0)
        *pnFrames = nFrames;
    return nResult;
}

int CAgcEx::ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames)
{
    if (!m_bCreated)
        return -1;
    if (!m_bEnabled)
        return 0;
    if (pBuf == nullptr || !IsFormat(nRate, nChannels, nFrames))
        return -1;
    // Must precede the count of held bytes, because a format change empties both rings.
    SetFormat(nRate, nChannels);

    const int nBlockFrames = nRate * 20 / 1000;
    const int nBlockBytes = nChannels * nBlockFrames * int(sizeof(int16_t));
    int nLeft = nChannels * nFrames * int(sizeof(int16_t));
    uint8_t* pPos = reinterpret_cast<uint8_t*>(pBuf);
    for (;;) {
        const int nHeld = m_ringIn.Count();
        if (nLeft + nHeld < nBlockBytes) {
            // Not a whole block yet: store the bytes and hand back as many delayed ones.
            if (m_ringIn.Write(pPos, nLeft) <= 0 || m_ringOut.Read(pPos, nLeft) <= 0)
                return -1;
            return 0;
        }
        // Complete the block, take the delayed bytes for its tail, and queue the processed block behind them.
        const int nTake = nBlockBytes - nHeld;
        // The input is saved before the delayed bytes overwrite it in the same buffer. At 48000 Hz
        // mono a block is 1920 bytes; with 960 held, nTake is 960.
        if (m_ringIn.Write(pPos, nTake) <= 0 || m_ringOut.Read(pPos, nTake) <= 0 ||
            m_ringIn.Read(m_anWork.data(), nBlockBytes) <= 0)
            return -1;
        int nOutFrames = nBlockFrames;
        if (CAgc::Process(m_anWork.data(), nRate, nChannels, nBlockFrames, m_anWork.data(), &nOutFrames) < 0 ||
            m_ringOut.Write(m_anWork.data(), nBlockBytes) <= 0)
            return -1;
        nLeft -= nTake;
        // Must also leave at zero, since a Read of 0 bytes returns -1.
        if (nLeft <= 0)
            return 0;
        pPos += nTake;
    }
}

}  // namespace audiodsp
