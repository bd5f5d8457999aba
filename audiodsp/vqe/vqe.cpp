/*
 * Denoises 16-bit PCM with the speexdsp preprocessor, into a second buffer or in place. Both entry
 * points check their arguments, let Prepare fit the states to the format and block length, and
 * then run Enhance on the output buffer. Enhance relies on that successful Prepare for its states,
 * scratch block and length.
 */
#include "audiodsp/vqe/vqe.h"

#include <cstring>
#include <new>

#include <speex/speex_preprocess.h>

namespace audiodsp {

CVqe::~CVqe()
{
    FreeStates();
}

int CVqe::Process(const int16_t* pSrc, int nRate, int nChannels, int nSamples, int16_t* pDst, int* pnSamples)
{
    // A disabled object reports success and leaves pDst and *pnSamples untouched.
    if (!m_bEnabled) return 0;
    if (!pSrc || !pDst || !pnSamples) return -1;
    // *pnSamples comes in as the room in pDst, counted over all channels, and is then set to
    // nSamples.
    if ((nChannels != 1 && nChannels != 2) || nSamples <= 0 || *pnSamples < nSamples) return -2;
    if (nRate != 8000 && nRate != 16000 && nRate != 32000 && nRate != 44100 && nRate != 48000) return -2;
    if (nSamples % 2 != 0) return -2;
    *pnSamples = nSamples;
    if (!Prepare(nRate, nChannels, nSamples)) return -1;
    std::memmove(pDst, pSrc, sizeof(int16_t) * nSamples);
    Enhance(pDst);
    return 0;
}

int CVqe::ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nSamples)
{
    if (!m_bEnabled) return 0;
    if (!pBuf) return -1;
    if ((nChannels != 1 && nChannels != 2) || nSamples < 1) return -2;
    // Whole 10 ms mono blocks of the rate; 44100 Hz has none.
    int nTenMs = 0;
    switch (nRate) {
    case 8000: nTenMs = 80; break;
    case 16000: nTenMs = 160; break;
    case 32000: nTenMs = 320; break;
    case 48000: nTenMs = 480; break;
    default: return -2;
    }
    // nSamples counts both channels: 480 at 48000 Hz is 10 ms of mono but 5 ms of stereo, and both
    // pass.
    if (nSamples % nTenMs != 0) return -2;
    if (!Prepare(nRate, nChannels, nSamples)) return -1;
    Enhance(pBuf);
    return 0;
}

bool CVqe::Prepare(int nRate, int nChannels, int nSamples)
{
    // The flag is latched rather than assigned, so a format change survives a failed attempt until
    // a rebuild succeeds.
    if (SetFormat(nRate, nChannels)) m_bFormatChanged = true;
    // A block of another length would run outside states made for the old one: it rebuilds them too.
    if (!m_bFormatChanged && nSamples == m_nBlockSamples && m_bCreated) return true;
    // New states have learned nothing about the noise yet, so a caller that varies the block
    // length loses that estimate at each change.
    FreeStates();
    const int nFrame = nSamples / nChannels;
    for (int c = 0; c < nChannels; ++c) {
        m_apState[c] = speex_preprocess_state_init(nFrame, nRate);
        if (!m_apState[c]) break;
    }
    if (nChannels == 2) m_pScratch.reset(new (std::nothrow) int16_t[nSamples]());
    if (!m_apState[0] || (nChannels == 2 && (!m_apState[1] || !m_pScratch))) {
        FreeStates(); // the flag stays set: the next block tries again
        return false;
    }
    m_nBlockSamples = nSamples;
    m_bCreated = true;
    m_bFormatChanged = false;
    return true;
}

void CVqe::FreeStates()
{
    for (auto*& pState : m_apState) {
        if (pState) speex_preprocess_state_destroy(pState);
        pState = nullptr;
    }
    m_pScratch.reset();
    m_nBlockSamples = 0;
    m_bCreated = false;
}

void CVqe::Enhance(int16_t* pBuf)
{
    if (m_nChannels == 1) {
        m_bResult = speex_preprocess_run(m_apState[0], pBuf) == 1;
        return;
    }
    const int nFrames = m_nBlockSamples / 2;
    int16_t* pLeft = m_pScratch.get();
    // One scratch block holds both halves: with 960 stereo samples the right channel starts at
    // 480.
    int16_t* pRight = pLeft + nFrames;
    for (int i = 0; i < nFrames; ++i) {
        pLeft[i] = pBuf[2 * i];
        pRight[i] = pBuf[2 * i + 1];
    }
    const bool bLeft = speex_preprocess_run(m_apState[0], pLeft) == 1;
    const bool bRight = speex_preprocess_run(m_apState[1], pRight) == 1;
    m_bResult = bLeft && bRight;
    for (int i = 0; i < nFrames; ++i) {
        pBuf[2 * i] = pLeft[i];
        pBuf[2 * i + 1] = pRight[i];
    }
}

} // namespace audiodsp
