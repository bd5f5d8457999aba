/*
 * Collects 20 ms PCM frames in a staging block and turns each full block into an ADTS frame.
 * Encode fills m_staging and calls EncodeBlock when the block is complete; EncodeBlock runs the
 * coder into m_payload and puts the header in front. m_nStaged carries the remainder from one call
 * to the next.
 */
#include "audiocodec/adapter/eaacplus_enc.h"

#include <algorithm>
#include <cstring>

namespace audiocodec {

namespace {

constexpr int kCoreChannels = 1; // parametric stereo codes a mono core

} // namespace

bool CEaacplusEnc::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    if (m_bOpened) return true;
    if (nBits != 16 || nChannels != 2) return false;
    if (nBitRate < kMinBitRate || nBitRate > kMaxBitRate || nSampleRate < kMinSampleRate) return false;
    const int nCoreRate = nSampleRate / 2;
    if (!m_coder.Open(nCoreRate, nBitRate)) return false;
    m_nRateIndex = AdtsRateIndex(nCoreRate);
    m_nStaged = 0;
    Store(nSampleRate, nBitRate, nChannels, nBits);
    m_bOpened = true;
    return true;
}

void CEaacplusEnc::Close()
{
    m_coder.Close();
    m_nStaged = 0;
    m_bOpened = false;
}

int CEaacplusEnc::GetBytesPerCall() { return m_bOpened ? kBlockBytes : -1; }

int CEaacplusEnc::GetBufferedBytes() { return m_bOpened ? m_nStaged : -1; }

void CEaacplusEnc::DropBuffered() { m_nStaged = 0; }

bool CEaacplusEnc::Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes)
{
    if (!m_bOpened || nPcmBytes > kBlockBytes || pnOutBytes == nullptr) return false;
    const int nRoom = *pnOutBytes;
    *pnOutBytes = 0;
    if (pPcm == nullptr || pOut == nullptr || nPcmBytes <= 0) return false;
    // At 48000 Hz stereo, 3840 bytes are 960 pairs, and 960 * 1000 / 48000 = 20.
    if (nPcmBytes / (m_nChannels * 2) * 1000 / m_nSampleRate != 20) return false;

    const auto* pIn = static_cast<const uint8_t*>(pPcm);
    int nLeft = nPcmBytes;
    bool bOk = true;
    while (nLeft > 0) {
        // With 7680 bytes staged, a 3840-byte frame gives 512 to finish the block and leaves 3328
        // for the next one.
        int nTake = std::min(nLeft, kBlockBytes - m_nStaged);
        std::memcpy(reinterpret_cast<uint8_t*>(m_staging) + m_nStaged, pIn, static_cast<size_t>(nTake));
        m_nStaged += nTake;
        pIn += nTake;
        nLeft -= nTake;
        // Fewer than 8192 bytes are staged on entry and at most 8192 arrive, so a call completes
        // at most one block and pOut never has to hold two frames.
        if (m_nStaged == kBlockBytes) {
            bOk = EncodeBlock(static_cast<uint8_t*>(pOut), nRoom, pnOutBytes) && bOk;
            // The block is used up even when EncodeBlock failed; staging goes on with the rest of
            // the frame.
            m_nStaged = 0;
        }
    }
    return bOk;
}

bool CEaacplusEnc::EncodeBlock(uint8_t* pOut, int nRoom, int* pnOutBytes)
{
    *pnOutBytes = 0;
    int nPayload = 0;
    if (!m_coder.EncodeBlock(m_staging, m_payload, kAacPlusMaxPayload, &nPayload)) return false;
    if (nPayload == 0) return true; // the coder is still filling its delay: no bare header
    const int nFrame = nPayload + kAdtsHeaderBytes;
    if (nFrame > nRoom) return false;
    WriteAdtsHeader(pOut, m_nRateIndex, kCoreChannels, nFrame);
    std::memcpy(pOut + kAdtsHeaderBytes, m_payload, static_cast<size_t>(nPayload));
    *pnOutBytes = nFrame;
    return true;
}

} // namespace audiocodec
