/*
 * Turns a coder type number into an open coder that is closed and destroyed with its owning
 * pointer. OpenEncoder and OpenDecoder create the object, hand it at once to a unique_ptr with
 * CoderCloser, and only then call Open. Destruction goes through IDestroy because the coder
 * interfaces have protected, non-virtual destructors.
 */
#include "audiocodec/adapter/coder_factory.h"

#include <new>

#include "audiocodec/adapter/destroy.h"
#include "audiocodec/adapter/eaacplus_dec.h"
#include "audiocodec/adapter/eaacplus_enc.h"
#include "audiocodec/adapter/opus_coder.h"
#include "audiocodec/adapter/silk_dec.h"
#include "audiocodec/adapter/silk_enc.h"

namespace audiocodec {

namespace {

template <typename Coder, typename Interface>
bool Make(Interface** ppCoder)
{
    Coder* pCoder = new (std::nothrow) Coder();
    if (pCoder == nullptr) return false;
    *ppCoder = pCoder;
    return true;
}

template <typename Interface>
void Destroy(Interface* pCoder)
{
    if (pCoder == nullptr) return;
    // The coder interface and IDestroy are separate bases of one object, so it takes a run-time
    // cross-cast to get from one to the other.
    auto* pDestroy = dynamic_cast<IDestroy*>(pCoder);
    if (pDestroy != nullptr) pDestroy->Release();
}

} // namespace

bool CreateEncoder(int nType, IAudioEnc** ppEnc)
{
    if (ppEnc == nullptr) return false;
    switch (nType) {
    case kCoderSilk: return Make<CSilkEnc>(ppEnc);
    case kCoderOpus: return Make<COpusEnc>(ppEnc);
    case kCoderEaacPlus: return Make<CEaacplusEnc>(ppEnc);
    default: return false;
    }
}

bool CreateDecoder(int nType, IAudioDec** ppDec)
{
    if (ppDec == nullptr) return false;
    switch (nType) {
    case kCoderSilk: return Make<CSilkDec>(ppDec);
    case kCoderOpus: return Make<COpusDec>(ppDec);
    case kCoderEaacPlus: return Make<CEaacplusDec>(ppDec);
    default: return false;
    }
}

void DestroyCoder(IAudioEnc* pEnc) { Destroy(pEnc); }
void DestroyCoder(IAudioDec* pDec) { Destroy(pDec); }

void CoderCloser::operator()(IAudioEnc* pEnc) const
{
    pEnc->Close();
    DestroyCoder(pEnc);
}

void CoderCloser::operator()(IAudioDec* pDec) const
{
    pDec->Close();
    DestroyCoder(pDec);
}

AudioEncPtr OpenEncoder(int nType, int nSampleRate, int nBitRate, int nChannels)
{
    IAudioEnc* pEnc = nullptr;
    if (!CreateEncoder(nType, &pEnc)) return nullptr;
    // Ownership starts before Open, so a coder whose Open fails still goes through Close and
    // Release on return.
    AudioEncPtr pOwned(pEnc);
    if (!pOwned->Open(nSampleRate, nBitRate, nChannels, 16)) return nullptr;
    return pOwned;
}

AudioDecPtr OpenDecoder(int nType, int nSampleRate, int nBitRate, int nChannels)
{
    IAudioDec* pDec = nullptr;
    if (!CreateDecoder(nType, &pDec)) return nullptr;
    AudioDecPtr pOwned(pDec);
    // 16 bits is the one sample width that the coders' Open methods accept.
    if (!pOwned->Open(nSampleRate, nBitRate, nChannels, 16)) return nullptr;
    return pOwned;
}

} // namespace audiocodec
