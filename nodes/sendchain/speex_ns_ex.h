// The noise-suppression node ("CSpeexNsEx") right after the capture device: runs the speech-enhancement object
// over each microphone block while suppression is switched on (off at the start); every other block passes as it
// came.
#pragma once

#include <atomic>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/graph/parser_base.h"
#include "nodes/common/dsp_ref.h"
#include "comp/libKXEng/buffers/ref_holder.h"

class CSpeexNsEx : public CParserBase {
public:
    explicit CSpeexNsEx(DspCreator fnCreateDsp = {});

    // The host's switch; read once per block by the capture thread.
    void EnableNs(bool bEnable) { m_bNsOn.store(bEnable); }
    bool IsNsEnabled() const { return m_bNsOn.load(); }

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // Offers nothing: 3.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // 16-bit PCM only (else -1); pin 0 stores it, another pin must match the stored rate (-1 without one). A null
    // type drops the stored one.
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Pin 0, index 0: a clone of the input type (3 without one).
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // One frame of the input type; count 1 on pin 0, 5 on any other input pin; -1 without an input type.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // Makes the enhancement object once; a failed creation leaves blocks unprocessed and is not an error.
    int32_t StartParser() override;
    int32_t StopParser() override { return RES_OK; }
    // Prepares the block for output: suppressed in a copy of the node's own when it may be, shared otherwise.
    // -1 for a format the node does not take (the block still leaves, unprocessed).
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The prepared block, or 3 when there is none.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

private:
    void Suppress(CDatBuf* pBuf);

    CRefHolder<CPCMStrmType> m_inType;
    CRefHolder<CDatBuf> m_held;
    std::atomic<bool> m_bNsOn{false};
    DspCreator m_fnCreateDsp;
    CDspRef<audiodsp::IVqe> m_pVqe;
    int32_t m_nRate = 0;
    int32_t m_nChannels = 0;
};
