// The control operations that reach the receive side's render devices and jitter buffers, the working stream
// format of the send and render sides, the codec choice and the call recorder.
#include <new>
#include <string>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/buffers/strm_type.h"
#include "comp/libKXEng/topo/kx_topo.h"

// Passes control calls on to the nodes the topology holds, checking each node pointer before use.
// Calls for the receive side walk m_chains and skip a chain that lacks the node. Format, codec and
// bit rate each remember the last value that was accepted: giving it again returns RES_FAIL, while
// a refused value is not remembered and can be given again. EnableSpeaker needs the demultiplexer
// before it touches any chain, and tells it last, after the render devices and the recorder.
int32_t CKXTopo::EnableSpeaker(bool bEnable)
{
    if (!m_pDmx) return RES_NULLPOINTER;
    KXLog("[CKXTopo][EnableSpeaker] bEnable %d\n", bEnable ? 1 : 0);
    for (UserChain& chain : m_chains) {
        if (!chain.pRender) continue;
        chain.pRender->SetSpeakerFlag(bEnable);
        if (bEnable) {
            chain.pRender->ReadyFromPause();
        } else {
            chain.pRender->Pause();
            // Reset only on the way off, and after the pause; switching on leaves the jitter
            // buffer as it is.
            if (chain.pJitter) chain.pJitter->Reset();
        }
    }
    if (m_pRec) m_pRec->SetRemoteSide(bEnable);
    m_pDmx->EnableSpeaker(bEnable);
    return RES_OK;
}

namespace {

bool IsStreamRate(int32_t nRate) { return nRate == 8000 || nRate == 16000 || nRate == 44100 || nRate == 48000; }

} // namespace

// Pushes one PCM type through mixer, render devices, capture, encoder and background music, in
// that order, and stops at the first fatal failure. Nodes already changed are not set back.
// m_nLastRate and m_nLastChannels are written only at the end, so the same format can be given
// again after a failure and runs through all the steps once more.
int32_t CKXTopo::SetStreamFormat(int32_t nSampleRate, int32_t nChannels)
{
    if (!IsStreamRate(nSampleRate) || (nChannels != 1 && nChannels != 2)) return RES_FAIL;
    if (nSampleRate == m_nLastRate && nChannels == m_nLastChannels) return RES_FAIL;
    m_nWorkRate = nSampleRate;
    m_nWorkChannels = nChannels;
    // Without both end devices only the working format is kept. The last format stays unset, so
    // giving the same one again later still reaches the nodes.
    if (!m_pCapture || !m_pRender) return RES_OK;

    CRefHolder<CPCMStrmType> pType;
    if (CPCMStrmType::Create(pType.Put(), nSampleRate, nChannels, 16, 200000) != RES_OK || !pType) {
        KXLog("[Error][CKXTopo]: Create new Type Failed\n");
        return RES_FAIL;
    }
    if (!m_pMix || m_pMix->FlushStrmType(pType.Get()) != RES_OK) {
        KXLog("[Error][CKXTopo]: Flush Stream Type of Mix-node(Render) Failed\n");
        return RES_FAIL;
    }
    bool bRenderFailed = false;
    for (UserChain& chain : m_chains) {
        // The compound assignment does not short-circuit: after one device refuses, the remaining
        // ones still get the new format before the change is given up.
        if (chain.pRender) bRenderFailed |= chain.pRender->SetInputFormat(nSampleRate, nChannels) != RES_OK;
    }
    if (bRenderFailed) {
        KXLog("[Error][CKXTopo]: Set Input Format of Render-node Failed\n");
        return RES_FAIL;
    }
    if (m_pCapture->SetOutputFormat(nSampleRate, nChannels) != RES_OK) {
        KXLog("[Error][CKXTopo]: Set Output Format of Capture-node Failed\n");
        return RES_FAIL;
    }
    if (!m_pAutoEnc || m_pAutoEnc->SetInputType(0, pType.Get()) != RES_OK) {
        KXLog("[Error][CKXTopo]: Set Encode Format Failed\n");
        return RES_FAIL;
    }
    // With the music coming from an extra source a failure ends the change; in the other branch it
    // is only logged and the format still counts as set.
    if (m_bBgFromExtra) {
        // The range tests come first, so an index such as -1 never reaches m_resamplers.
        const bool bSelected = m_nSelExtra >= 0 && m_nSelExtra < m_nExtraSources && m_resamplers[m_nSelExtra];
        if (!m_pCaptureMix || !bSelected) {
            KXLog("[Error][CKXTopo]: The Channel of the Background music may be invalid\n");
            return RES_FAIL;
        }
        if (m_pCaptureMix->FlushStrmType(pType.Get()) != RES_OK) {
            KXLog("[Error][CKXTopo]: Flush Stream Type of Mix-node(Capture) Failed\n");
            return RES_FAIL;
        }
        if (m_resamplers[m_nSelExtra]->ResetOutputFormat(0, pType.Get()) != RES_OK) {
            KXLog("[Error][CKXTopo]: Reset Output Format of Resample-node(BgMusic) Failed\n");
            return RES_FAIL;
        }
    } else {
        // These failures leave the send chain on its earlier type without stopping the change.
        if (m_pCaptureMix && m_pCaptureMix->SetInputType(0, pType.Get()) != RES_OK)
            KXLog("[Error][CKXTopo]: Set Input Format of Mix-node(Capture) Failed\n");
        for (int32_t i = 0; i < m_nExtraSources; ++i) {
            if (m_resamplers[i] && m_resamplers[i]->SetOutputType(0, pType.Get()) != RES_OK) {
                KXLog("[Error][CKXTopo]: Set Output Format of Resmaple-node(BgMusic) Failed, Cap-node -- %d\n",
                      m_extraSources[i] ? m_extraSources[i]->GetSourceType() : 0);
            }
        }
    }
    m_nLastRate = nSampleRate;
    m_nLastChannels = nChannels;
    return RES_OK;
}

int32_t CKXTopo::SetCodec(int32_t nCodec, bool bAuto)
{
    if (!m_pAutoEnc) return RES_NULLPOINTER;
    if (nCodec == m_nLastCodec) return RES_FAIL;
    // Kept only once the encoder took it, so that a refused codec can be given again.
    const int32_t nResult = m_pAutoEnc->SetCodec(nCodec, bAuto ? 1 : 0);
    if (nResult == RES_OK) m_nLastCodec = nCodec;
    return nResult;
}

int32_t CKXTopo::SetBitRate(int32_t nBitRate, bool bDefault)
{
    if (!m_pAutoEnc) return RES_NULLPOINTER;
    // 7999 is refused and 8000 passes; there is no upper limit here, that is left to the encoder.
    if (nBitRate < 8000 || nBitRate == m_nLastBitRate) return RES_FAIL;
    const int32_t nResult = m_pAutoEnc->SetBitRate(nBitRate, bDefault ? 1 : 0);
    if (nResult == RES_OK) m_nLastBitRate = nBitRate;
    return nResult;
}

// Returns RES_OK even without a render device, and pStat is then left untouched.
int32_t CKXTopo::GetRenderStat(void* pStat)
{
    if (m_pRender) m_pRender->GetStat(static_cast<RenderStat*>(pStat));
    return RES_OK;
}

int32_t CKXTopo::ResetOldJitterStat()
{
    for (UserChain& chain : m_chains) {
        if (chain.pJitter) chain.pJitter->ResetOldJitterStat();
    }
    return RES_OK;
}

int32_t CKXTopo::ResetRenderStat()
{
    for (UserChain& chain : m_chains) {
        if (chain.pRender) chain.pRender->ResetStat();
    }
    return RES_OK;
}

int32_t CKXTopo::SetRecordPath(const char16_t* strPath, const char16_t* strPrefix, const char16_t* strSurfix)
{
    if (!m_pRec) return RES_NULLPOINTER;
    if (!strPath || !strPrefix || !strSurfix) return RES_NULLPOINTER;
    try {
        // The three parts are joined with nothing between them, so strPath must bring its own
        // separator: "rec/", "call" and ".wav" give "rec/call.wav", but "rec" would give
        // "reccall.wav".
        const std::u16string strFile = std::u16string(strPath) + strPrefix + strSurfix;
        return m_pRec->SetFilePath(strFile.c_str());
    } catch (const std::bad_alloc&) {
        return RES_OUTOFMEMORY;
    }
}

int32_t CKXTopo::StartRecorder() { return m_pRec ? m_pRec->StartRecorder() : RES_NULLPOINTER; }

int32_t CKXTopo::StopRecorder() { return m_pRec ? m_pRec->StopRecorder() : RES_NULLPOINTER; }

int32_t CKXTopo::CheckInputDevice() { return m_pCapture ? m_pCapture->CheckInputDevice() : RES_FAIL; }

int32_t CKXTopo::CheckOutputDevice() { return m_pRender ? m_pRender->CheckOutputDevice() : RES_FAIL; }
