/*
 * Keeps the format a coder was opened with and derives its frame size; the base Open methods only
 * store that format and return m_bOpened unchanged.
 */
#include "audiocodec/adapter/audio_coder.h"

namespace audiocodec {

void CoderFormat::Store(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    m_nSampleRate = nSampleRate;
    m_nBitRate = nBitRate;
    m_nChannels = nChannels;
    m_nBits = nBits;
}

// 16-bit stereo at 48000 Hz gives 2 * 2 * 48000 * 20 / 1000 = 3840 bytes.
int CoderFormat::FrameBytes() const { return m_nBits / 8 * m_nChannels * m_nSampleRate * 20 / 1000; }

bool CAudioEnc::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    Store(nSampleRate, nBitRate, nChannels, nBits);
    return m_bOpened;
}

bool CAudioDec::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    Store(nSampleRate, nBitRate, nChannels, nBits);
    return m_bOpened;
}

} // namespace audiocodec
