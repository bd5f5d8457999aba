/*
 * Runs a SILK encoder behind the adapter's open, encode and close calls. Open builds the coder
 * state and its control block in local owners and moves them into the object only after every step
 * has succeeded, so a failed Open leaves nothing half made. Encode works on both blocks until
 * Close frees them.
 */
#include "audiocodec/adapter/silk_enc.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <new>

#include "platform/silk/silk_sdk.h"

namespace audiocodec {

CSilkEnc::CSilkEnc() = default;
CSilkEnc::~CSilkEnc() = default;

bool CSilkEnc::Open(int nSampleRate, int nBitRate, int nChannels, int nBits)
{
    // Opening again keeps the running coder and ignores the new arguments; a change of rate needs
    // Close first.
    if (m_bOpened) return true;
    assert(nChannels == 1 && nBits == 16 && "SILK encodes 16-bit mono only");
    if (nChannels != 1 || nBits != 16) return false;

    int32_t nStateBytes = 0;
    if (SKP_Silk_SDK_Get_Encoder_Size(&nStateBytes) != SILK_SDK_OK) return false;
    std::unique_ptr<unsigned char[]> pState(new (std::nothrow) unsigned char[static_cast<size_t>(nStateBytes)]);
    std::unique_ptr<SilkEncControl> pControl(new (std::nothrow) SilkEncControl());
    if (pState == nullptr || pControl == nullptr) return false;
    if (SKP_Silk_SDK_InitEncoder(pState.get(), pControl.get()) != SILK_SDK_OK) return false;

    pControl->nApiSampleRate = nSampleRate;
    pControl->nMaxInternalSampleRate = nSampleRate;
    // 20 ms counted in samples: 16000 * 20 / 1000 = 320.
    pControl->nPacketSize = nSampleRate * 20 / 1000;
    pControl->nBitRate = nBitRate;
    pControl->nPacketLossPercentage = 4;
    pControl->nComplexity = 2;
    pControl->nUseInBandFEC = 1;
    pControl->nUseDTX = m_bOption ? 1 : 0;

    m_pState = std::move(pState);
    m_pControl = std::move(pControl);
    Store(nSampleRate, nBitRate, nChannels, nBits);
    m_bOpened = true;
    return true;
}

void CSilkEnc::Close()
{
    m_pState.reset();
    m_pControl.reset();
    m_bOpened = false;
}

bool CSilkEnc::Encode(const void* pPcm, int nPcmBytes, void* pOut, int* pnOutBytes)
{
    if (!m_bOpened || pPcm == nullptr || pOut == nullptr || pnOutBytes == nullptr || *pnOutBytes <= 0) return false;
    int nSamples = nPcmBytes / (m_nBits / 8 * m_nChannels);
    // The coder takes the room as an int16_t, so it is capped at 32767; uncapped, 40000 would turn
    // negative.
    auto nBytes = static_cast<int16_t>(std::min(*pnOutBytes, static_cast<int>(INT16_MAX)));
    if (SKP_Silk_SDK_Encode(m_pState.get(), m_pControl.get(), static_cast<const int16_t*>(pPcm), nSamples,
                            static_cast<uint8_t*>(pOut), &nBytes) != SILK_SDK_OK)
        return false;
    *pnOutBytes = nBytes;
    return true;
}

} // namespace audiocodec
