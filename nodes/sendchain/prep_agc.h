// The gain-control node ("PrepAgc") between the voice-activity node and the encoder: runs the digital gain
// control in place over every 20 ms block while it is switched on. Blocks marked DBF_SILENT still go through it,
// so that it keeps adapting, but are not passed on; with gain control on, a block whose length does not match
// its type's frame duration is dropped.
#pragma once

#include <atomic>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/graph/parser_base.h"
#include "nodes/common/dsp_ref.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "platform/win/sync.h"

class CPrepAgc : public CParserBase {
public:
    // Makes the gain-control object (enabled, as made).
    explicit CPrepAgc(DspCreator fnCreateDsp = {});
    ~CPrepAgc() override;

    // The host's switch: 0 when the object then reads back the requested state, else -1 (also without object).
    int32_t EnableAgc(bool bEnable);
    // The object's enabled state, under the object lock (false without object).
    bool IsAgcEnabled() const;

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // One type slot serves pin 0 as input and output: index 0 gives a clone of it; 0x80000002 for a bad pin or an
    // empty slot.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // An empty slot takes the type; a filled one keeps its type when rate, bits and channels match (0) and refuses
    // another (-1): format changes go through FlushStrmType. 0x80000002 for a bad pin or a null type.
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // Push only.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;
    // Count 1, one frame of the slot's type; -1 without one.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

    // Starts the process-wide count of "Not new Format" lines again, for tests that run in one process.
    static void ResetFormatLogCountForTest();

    // Replaces the slot's type by pType when rate or channels differ: 0, 0 for the same format, -1 for an empty
    // slot, 3 for a bad pin.
    int32_t FlushStrmType(int32_t nPin, const CParStrmType* pType);

    // Holds the block for output; with gain control on, in a copy of the node's own (the object works in place).
    // -1 when a block is still held (it is dropped) or the block does not fit.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The held block, gain-controlled while on; 4 after a marked block (not passed on), -1 for a block the gain
    // control failed on (dropped).
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

private:
    static bool IsPin(int32_t nPin) { return nPin == 0; }
    int32_t SetSlotType(int32_t nPin, const CParStrmType* pType);
    int32_t EnumMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) const;
    int32_t FillBufferReq(int32_t nPin, BufferReq* pReq);
    int32_t GetSlotType(int32_t nPin, int32_t nIndex, CParStrmType** ppType);
    // The gain-control run on the held block: its checks, then (with bRun) the object's in-place work.
    bool RunGainControl(CDatBuf* pBuf, bool bRun);
    // Gives the held block to pBuf (when not null) and drops it.
    void HandOn(CDatBuf* pBuf);

    CRefHolder<CDatBuf> m_held;
    bool m_bHeldLatch = false; // the object's enabled state when the held block came in
    CRefHolder<CPCMStrmType> m_type;
    CDspRef<audiodsp::IAgc> m_pAgc;
    // Guards the stream type.
    mutable CRITICAL_SECTION m_csType;
    // Serialises the calls on the object: the host's switch and the capture thread's work.
    mutable CRITICAL_SECTION m_csAgc;
};
