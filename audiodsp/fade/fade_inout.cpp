/*
 * Multiplies 16-bit samples by a gain table with one entry per frame and keeps its place in that
 * table between calls, so a fade can span blocks of different sizes. SetFadeTime only records the
 * length and marks the tables stale; the next Process rebuilds both curves and starts the fade
 * from its first frame.
 */
#include "audiodsp/fade/fade_inout.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace audiodsp {

int CFadeInout::Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnOutFrames)
{
    if (!m_bEnabled) return 0;
    if (!pSrc || !pDst || !pnOutFrames) throw std::invalid_argument("[Error]: A null buffer was given.");
    if (nRate <= 0) throw std::invalid_argument("[Error]: An invalid sample rate was given.");
    if (SetFormat(nRate, nChannels)) m_bTablesStale = true;
    if (m_bTablesStale) RebuildTables();
    if (nChannels != 1 && nChannels != 2)
        throw std::invalid_argument("[Error]: An invalid number of channels was given.");

    const std::vector<float>& table = m_nFadeType == -1 ? m_fadeIn : m_fadeOut;
    int i = 0;
    for (; i < nFrames && m_nPosition < m_nTableLen; ++i, ++m_nPosition) {
        const float fGain = table[m_nPosition];
        for (int c = 0; c < nChannels; ++c) {
            const int k = i * nChannels + c;
            pDst[k] = static_cast<int16_t>(static_cast<float>(pSrc[k]) * fGain);
        }
    }
    // Frames after the end of the fade pass unchanged.
    if (pDst != pSrc)
        for (int k = i * nChannels; k < nFrames * nChannels; ++k) pDst[k] = pSrc[k];
    // True while the fade still has frames to run: with a 160-frame table and blocks of 100, the
    // first call gives true; the second fades 60 frames, passes 40 and gives false.
    m_bResult = m_nPosition < m_nTableLen;
    *pnOutFrames = nFrames;
    return 0;
}

int CFadeInout::ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames)
{
    int nOutFrames = nFrames;
    return Process(pBuf, nRate, nChannels, nFrames, pBuf, &nOutFrames);
}

int CFadeInout::SetFadeTime(int nMs)
{
    // Widened first because the magnitude of the smallest int does not fit in an int. The sign is
    // dropped, so -500 sets 500 ms.
    const int64_t nMagnitude = std::llabs(static_cast<int64_t>(nMs));
    if (nMagnitude == 0 || nMagnitude > 2000) throw std::out_of_range("[ERROR]: The given fading time is out of range.");
    if (nMagnitude != m_nFadeTime) {
        m_nFadeTime = static_cast<int>(nMagnitude);
        m_bTablesStale = true;
    }
    return m_nFadeTime;
}

int CFadeInout::SetFadeType(int nType)
{
    if (nType != -1 && nType != 1) throw std::invalid_argument("[ERROR]: An invalid fading type was given.");
    // Needs no rebuild, as both curves exist. During a fade the next Process goes on at the same
    // position in the other curve.
    m_nFadeType = nType;
    return nType;
}

void CFadeInout::RebuildTables()
{
    m_fadeOut.clear();
    m_fadeIn.clear();
    m_nTableLen = 0;
    m_nPosition = 0;
    // In 64 bits: fade time times rate may not fit in 32. A table of one frame has no curve, so it means no fade.
    const int64_t nLen = static_cast<int64_t>(m_nFadeTime) * m_nRate / 1000;
    if (nLen > std::numeric_limits<int>::max()) throw std::runtime_error("[ERROR]: Not enough memory.");
    if (nLen > 1) {
        try {
            m_fadeOut.resize(nLen);
            m_fadeIn.resize(nLen);
        } catch (const std::bad_alloc&) {
            // The stale flag stays set, so the next Process tries the allocation again.
            m_fadeOut = {};
            m_fadeIn = {};
            throw std::runtime_error("[ERROR]: Not enough memory.");
        }
        for (int64_t i = 0; i < nLen; ++i) {
            // Dividing by nLen - 1 puts both ends on the curve: 20 ms at 8000 Hz give 160 entries,
            // entry 0 with cosine 1 (out 1, in 0) and entry 159 with about -1 (out 0, in 1).
            const float fAngle = static_cast<float>(static_cast<double>(i) * 3.1415925 / static_cast<double>(nLen - 1));
            const float fCos = std::cos(fAngle);
            m_fadeOut[i] = (1.f + fCos) * 0.5f;
            m_fadeIn[i] = (1.f - fCos) * 0.5f;
        }
        m_nTableLen = static_cast<int>(nLen);
    }
    m_bTablesStale = false;
}

} // namespace audiodsp
