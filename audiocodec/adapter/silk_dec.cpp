/*
 * Decodes SILK packets through a three-slot delay line, so that a lost packet can be rebuilt from
 * redundancy carried in the two packets after it. Decode puts the new packet into the line,
 * DecodeSlot0 decodes the oldest one, and the line then moves down by one slot. Output therefore
 * runs two packets behind input: the first two calls after Open only fill the line and report 0
 * bytes.
 */
#include "audiocodec/adapter/silk_dec.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/silk/silk_sdk.h"

namespace audiocodec {

CSilkDec::CSilkDec() = default;
CSilkDec::~CSilkDec() = default;

bool CSilkDec::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    if (m_bOpened) return true;
    assert(nChannels == 1 && nBits == 16 && "SILK decodes 16-bit mono only");
    if (nChannels != 1 || nBits != 16) return false;

    // The library reports the size of its decoder state, which is held here as raw bytes.
    int32_t nStateBytes = 0;
    if (SKP_Silk_SDK_Get_Decoder_Size(&nStateBytes) != SILK_SDK_OK) return false;
    std::unique_ptr<unsigned char[]> pState(new (std::nothrow) unsigned char[static_cast<size_t>(nStateBytes)]);
    std::unique_ptr<SilkDecControl> pControl(new (std::nothrow) SilkDecControl());
    if (pState == nullptr || pControl == nullptr) return false;
    if (SKP_Silk_SDK_InitDecoder(pState.get()) != SILK_SDK_OK) return false;
    pControl->nApiSampleRate = nSampleRate;
    pControl->nFramesPerPacket = 1;

    std::unique_ptr<DelayLine> pLine(new (std::nothrow) DelayLine());
    if (pLine == nullptr) return false;

    // The members change only after every allocation and the initialisation have succeeded, so a
    // failed Open leaves the decoder closed.
    m_pState = std::move(pState);
    m_pControl = std::move(pControl);
    m_pBufForPktLost = std::move(pLine);
    m_idxOfPredecFrm = 0;
    Store(nSampleRate, nBitRate, nChannels, nBits);
    m_bOpened = true;
    return true;
}

void CSilkDec::Close()
{
    m_pState.reset();
    m_pControl.reset();
    m_pBufForPktLost.reset();
    m_bOpened = false;
}

bool CSilkDec::DecodeOnce(int nLostFlag, const uint8_t* pData, int nBytes, int16_t* pSamples, int nFrame)
{
    int16_t nSamples = 0;
    int nResult =
        SKP_Silk_SDK_Decode(m_pState.get(), m_pControl.get(), nLostFlag, pData, nBytes, pSamples, &nSamples);
    // The packet must also be finished in this one call and give exactly one 20 ms frame, for
    // example 320 samples at 16000 Hz.
    return nResult == SILK_SDK_OK && m_pControl->nMoreInternalDecoderFrames == 0 && nSamples == nFrame;
}

// Decodes the oldest packet of the line; when it was lost, from the first redundancy found in the packets after
// it.
bool CSilkDec::DecodeSlot0(int16_t* pSamples, int nFrame)
{
    DelayLine& line = *m_pBufForPktLost;
    if (line.nLen[0] > 0) return DecodeOnce(0, line.slot[0], line.nLen[0], pSamples, nFrame);
    for (int nSlot = 1; nSlot <= 2; ++nSlot) {
        if (line.nLen[nSlot] <= 0) continue;
        int16_t nRecovered = kSizeOfMaxPayload;
        // Slot 0 is the lost packet, so nSlot is also the distance in packets between it and the
        // one searched.
        SKP_Silk_SDK_search_for_LBRR(line.slot[nSlot], line.nLen[nSlot], nSlot, line.recovery, &nRecovered);
        if (nRecovered > 0) return DecodeOnce(0, line.recovery, nRecovered, pSamples, nFrame);
    }
    return false;
}

bool CSilkDec::Decode(const void* pData, int nDataBytes, void* pPcm, int* pnPcmBytes)
{
    if (!m_bOpened || pnPcmBytes == nullptr) return false;
    const int nFrame = m_nSampleRate * 20 / 1000;
    const int nFrameBytes = m_nBits / 8 * nFrame * m_nChannels;
    // Nothing is taken in unless a frame can be handed out.
    if (pPcm == nullptr || *pnPcmBytes < nFrameBytes) return false;

    // A missing, empty or oversized payload enters the line with length 0, which marks a lost
    // packet but keeps its place in time.
    int nLen = (pData == nullptr || nDataBytes <= 0 || nDataBytes > kSizeOfMaxPayload) ? 0 : nDataBytes;
    DelayLine& line = *m_pBufForPktLost;
    int nSlot = m_idxOfPredecFrm < 2 ? m_idxOfPredecFrm : 2;
    if (nLen > 0) std::memcpy(line.slot[nSlot], pData, static_cast<size_t>(nLen));
    line.nLen[nSlot] = nLen;
    if (m_idxOfPredecFrm < 2) {
        ++m_idxOfPredecFrm;
        *pnPcmBytes = 0;
        return true;
    }

    auto* pSamples = static_cast<int16_t*>(pPcm);
    // Lost flag 1 makes the decoder conceal the frame when neither the packet nor its redundancy
    // could be decoded.
    if (!DecodeSlot0(pSamples, nFrame) && !DecodeOnce(1, nullptr, 0, pSamples, nFrame)) return false;

    // Slot 1 has to be copied down before slot 2 overwrites it.
    std::memcpy(line.slot[0], line.slot[1], static_cast<size_t>(line.nLen[1]));
    line.nLen[0] = line.nLen[1];
    std::memcpy(line.slot[1], line.slot[2], static_cast<size_t>(line.nLen[2]));
    line.nLen[1] = line.nLen[2];
    *pnPcmBytes = nFrameBytes;
    return true;
}

} // namespace audiocodec
