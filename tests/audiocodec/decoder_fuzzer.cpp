// Received codec payloads into every decoder wrapper. Input: byte 0 picks the decoder, byte 1 the output room
// (0: the node's 3840 bytes, 1: exactly one frame, 2: one byte short), then frames as [length][bytes], a length
// of 255 being a lost frame; the others arrive marked DBF_TSO, as from the jitter buffer. Every frame must give a
// full frame (or 0 for the short room), and nothing may be read or written outside the buffers. The enhanced
// aacPlus decoder answers 0 or 1 instead, and after a 1 it gets DBF_NOTNEED frames until its buffer runs dry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "audiocodec/speex/speex_mono.h"
#include "audiocodec/speex/speex_stereo_dec.h"
#include "audiocodec/wrappers/aacplus_dec_wrapper.h"
#include "audiocodec/wrappers/adapter_dec.h"
#include "audiocodec/wrappers/celt_wrappers.h"

namespace {

struct DecoderKind {
    int nFrameBytes;
    std::function<CDecBase*()> make;
    bool bAnswersFlag = false; // GetFrame answers 1 when the next frame is buffered, else 0
};

const std::vector<DecoderKind>& Kinds()
{
    static const std::vector<DecoderKind> kinds = {
        {640, [] { return new COPUSDec(16000, 1, 18000); }},
        {1280, [] { return new COPUSDec(16000, 2, 24000); }},
        {1920, [] { return new COPUSDec(48000, 1, 32000); }},
        {3840, [] { return new COPUSDec(48000, 2, 40000); }},
        {320, [] { return new CSILKDec(8000, 1, 12000); }},
        {640, [] { return new CSILKDec(16000, 1, 18000); }},
        {3840, [] { return CCeltDec::Create(48000, 2); }},
        {1920, [] { return CCeltDec::Create(48000, 1); }},
        {320, [] { return CSpxMonoDec::Create(8000); }},
        {640, [] { return CSpxMonoDec::Create(16000); }},
        {640, [] { return CSpxStereoDec::Create(8000, 0x1002); }},
        {1280, [] { return CSpxStereoDec::Create(16000, 0x1002); }},
        {1280, [] { return CSpxStereoDec::Create(16000, 0x1004); }},
        {1280, [] { return CSpxStereoDec::Create(16000, 0x1005); }},
        {2560, [] { return new CEAACPLUSDec(32000, 2, 18000); }, true},
        {3528, [] { return new CEAACPLUSDec(44100, 2, 24000); }, true},
        {3840, [] { return new CEAACPLUSDec(48000, 2, 32000); }, true},
    };
    return kinds;
}

// A buffer whose memory block is exactly the payload.
CDatBuf* MakeFrame(const uint8_t* pData, size_t nLen, uint32_t nFlags)
{
    CDatBuf* pBuf = nullptr;
    if (!CDatBuf::Create(&pBuf)) abort();
    pBuf->SetFlags(nFlags);
    if ((nFlags & DBF_TSO) == 0) return pBuf;
    CDatBlk* pBlk = nullptr;
    if (CDatBlk::Create(&pBlk, static_cast<int32_t>(nLen)) != 0) abort();
    if (nLen > 0) std::memcpy(pBlk->GetData(), pData, nLen);
    pBuf->SetDatBlk(pBlk, 0, static_cast<int32_t>(nLen));
    pBlk->Release();
    return pBuf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2) return 0;
    const DecoderKind& kind = Kinds()[pData[0] % Kinds().size()];
    std::unique_ptr<CDecBase> pDec(kind.make());
    if (pDec == nullptr) abort();
    int nRoom = pData[1] % 3 == 0 ? 3840 : pData[1] % 3 == 1 ? kind.nFrameBytes : kind.nFrameBytes - 1;
    std::vector<uint8_t> out(static_cast<size_t>(nRoom));

    size_t at = 2;
    while (at < nSize) {
        size_t nLen = pData[at++];
        bool bLost = nLen == 255;
        if (bLost) nLen = 0;
        nLen = nLen < nSize - at ? nLen : nSize - at;
        CDatBuf* pBuf = MakeFrame(pData + at, nLen, bLost ? DBF_LOST : DBF_TSO);
        at += nLen;
        pDec->SetInput(pBuf);
        pBuf->Release();
        int nResult = pDec->GetFrame(out.data(), nRoom);
        if (!kind.bAnswersFlag) {
            if (nResult != (nRoom >= kind.nFrameBytes ? kind.nFrameBytes : 0)) abort();
            continue;
        }
        // The FIFO holds at most 32768 bytes, so the buffered frames run out within that many calls.
        for (int nCalls = 0; nResult == 1; ++nCalls) {
            if (nCalls > 32768 / kind.nFrameBytes) abort();
            CDatBuf* pNotNeeded = MakeFrame(nullptr, 0, DBF_NOTNEED);
            pDec->SetInput(pNotNeeded);
            pNotNeeded->Release();
            nResult = pDec->GetFrame(out.data(), nRoom);
        }
        if (nResult != 0) abort();
    }
    return 0;
}
