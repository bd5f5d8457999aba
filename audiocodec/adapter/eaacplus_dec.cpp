#include "audiocodec/adapter/eaacplus_dec.h"

#include <cstring>
#include <new>

#include "audiocodec/adapter/adts.h"
#include "audiodsp/base/byte_ring.h"

namespace audiocodec {

struct CEaacplusDec::State {
    CAacPlusDecoder coder;
    audiodsp::CByteRing fifo{kFifoBytes};
    int16_t block[kBlockPairs * 2];     // the block being decoded or concealed
    int16_t lastGood[kBlockPairs * 2];  // the last decoded block, for concealment
    bool bHaveGood = false;
    int nLostRun = 0; // lost blocks since the last good one
};

namespace {

// float × 32768, clipped and truncated toward zero; a NaN becomes the top value rather than undefined.
int16_t ToSample(float fValue)
{
    float f = fValue * 32768.0f;
    if (!(f < 32767.0f)) return 32767;
    if (f <= -32768.0f) return -32768;
    return static_cast<int16_t>(f);
}

} // namespace

CEaacplusDec::CEaacplusDec() = default;
CEaacplusDec::~CEaacplusDec() = default;

bool CEaacplusDec::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    if (m_bOpened) return true;
    if (nChannels != 2 || nBits != 16) return false;
    std::unique_ptr<State> pState(new (std::nothrow) State());
    if (pState == nullptr || !pState->fifo.IsValid() || !pState->coder.Open(nSampleRate)) return false;
    m_pState = std::move(pState);
    m_bPrimed = false;
    Store(nSampleRate, nBitRate, nChannels, nBits);
    m_bOpened = true;
    return true;
}

void CEaacplusDec::Close()
{
    m_pState.reset();
    m_bPrimed = false;
    m_bOpened = false;
}

int CEaacplusDec::GetBytesPerCall() { return m_bOpened ? kBlockBytes : -1; }

int CEaacplusDec::GetBufferedBytes()
{
    if (!m_bOpened) return -1;
    return m_bPrimed ? m_pState->fifo.Count() : 0;
}

void CEaacplusDec::DropBuffered()
{
    if (!m_bOpened) return;
    m_pState->fifo.Clear();
    m_bPrimed = false;
}

bool CEaacplusDec::DecodeBlock(const uint8_t* pFrame, int nBytes)
{
    int nFrameBytes = 0;
    if (!ParseAdtsFrame(pFrame, nBytes, &nFrameBytes)) return false;
    AacPlusPcm pcm{};
    if (!m_pState->coder.DecodeFrame(pFrame + kAdtsHeaderBytes, nFrameBytes - kAdtsHeaderBytes, &pcm)) return false;
    if (pcm.nSamples != kBlockPairs) return false; // the block must be exactly 8192 bytes
    // A mono result goes to both channels (the layer points both at the one channel).
    int16_t* pBlock = m_pState->block;
    for (int i = 0; i < kBlockPairs; ++i) {
        pBlock[2 * i] = ToSample(pcm.pChannel[0][i]);
        pBlock[2 * i + 1] = ToSample(pcm.pChannel[1][i]);
    }
    std::memcpy(m_pState->lastGood, pBlock, sizeof(m_pState->lastGood));
    m_pState->bHaveGood = true;
    m_pState->nLostRun = 0;
    return true;
}

void CEaacplusDec::ConcealBlock()
{
    State& s = *m_pState;
    ++s.nLostRun;
    if (!s.bHaveGood || s.nLostRun > kMaxConcealedBlocks) {
        std::memset(s.block, 0, sizeof(s.block));
        return;
    }
    const int nDivisor = 1 << s.nLostRun;
    for (int i = 0; i < kBlockPairs * 2; ++i) s.block[i] = static_cast<int16_t>(s.lastGood[i] / nDivisor);
}

bool CEaacplusDec::QueueBlock()
{
    return m_pState->fifo.Write(m_pState->block, kBlockBytes) == kBlockBytes;
}

bool CEaacplusDec::Serve(uint8_t* pPcm, int nFrameBytes, int* pnPcmBytes)
{
    int nRead = m_pState->fifo.Read(pPcm, nFrameBytes);
    if (nRead < 1) return false;
    if (nRead < nFrameBytes) std::memset(pPcm + nRead, 0, static_cast<size_t>(nFrameBytes - nRead));
    *pnPcmBytes = nFrameBytes;
    return true;
}

bool CEaacplusDec::Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes)
{
    const int nFrameBytes = FrameBytes(); // g
    if (!m_bOpened || pPcm == nullptr || pnPcmBytes == nullptr || *pnPcmBytes < nFrameBytes) return false;
    auto* pOut = static_cast<uint8_t*>(pPcm);
    audiodsp::CByteRing& fifo = m_pState->fifo;
    // A block goes into the FIFO whole or not at all.
    const bool bRoom = fifo.Count() <= kFifoBytes - kBlockBytes;

    if (pData != nullptr) {
        if (!bRoom || !DecodeBlock(static_cast<const uint8_t*>(pData), nDataBytes) || !QueueBlock()) return false;
        if (!m_bPrimed) {
            m_bPrimed = fifo.Count() >= kPrimeBytes;
            if (!m_bPrimed) {
                *pnPcmBytes = 0;
                return true;
            }
        }
        return Serve(pOut, nFrameBytes, pnPcmBytes);
    }
    if (nDataBytes != 0) { // take the next frame from the FIFO
        if (fifo.Count() < nFrameBytes) {
            m_bPrimed = false;
            *pnPcmBytes = 0;
            return true;
        }
        return Serve(pOut, nFrameBytes, pnPcmBytes);
    }
    if (!m_bPrimed) { // lost before the FIFO was primed: nothing to play yet
        *pnPcmBytes = 0;
        return true;
    }
    if (!bRoom) return false;
    ConcealBlock();
    return QueueBlock() && Serve(pOut, nFrameBytes, pnPcmBytes);
}

} // namespace audiocodec
