// The mixer node ("mix"): mixes several PCM inputs into one output frame with the soft-mix rule. Every input is
// mixed at its own rate: one of a higher rate or channel count raises the output to it (the pending frame is
// converted along), one of a lower rate is resampled up (IIR resampler) and mono is duplicated to stereo. The
// first input of a frame becomes the pending frame; later ones are mixed into it; a pull takes it. The frames
// pulled can be dumped to WAV files by the embedded CMixDump.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/graph/parser_base.h"
#include "nodes/common/dsp_ref.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "nodes/conv/mix_dump.h"
#include "platform/win/sync.h"

class CMix : public CParserBase {
public:
    static constexpr int32_t kDefaultInputs = 4;
    static constexpr int32_t kMaxInputChannels = 9;

    // fnCreateDsp makes the resampler (CreateDsp when empty).
    explicit CMix(DspCreator fnCreateDsp = {});
    ~CMix() override;

    // The number of inputs, 1 to 10 (else -1): set by the topology before linking.
    int32_t SetInputCount(int32_t nCount);
    // A new output format: 0 (also for the same rate and channels, "Not new Format"), 0x80000000 when the type
    // cannot be copied, 0x80000001 for null. A running mixer drops its pending frame with the next input.
    int32_t FlushStrmType(const CParStrmType* pType);

    // "EnableOutputDump" (a bool) switches the dump on or off; "SetupOutputDump" (the engine's dump record)
    // names its files.
    int32_t SetProperty(const SP_ENG_PROPERTY* pProp) override;

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, m_nInputs.load()); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // Every input is offered the output type and takes a type of its rate, channels and bits; -1 without one.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Nothing is offered; a PCM type set is made 16-bit, 20 ms (null clears it).
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // Pull only, on both sides.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;
    // One buffer of one output frame; -1 without an output type.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    int32_t StartParser() override;
    // Also closes the dump's file.
    int32_t StopParser() override;
    // Mixes one input frame in: 0 (end-of-stream and empty blocks are ignored), -1 for a format that cannot be
    // converted (nor the pending frame to it), a block shorter than one frame of its format, no output type or no
    // output buffer.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The pending frame with the output rate and channel count in the user words and the output type; 4 when
    // there is none.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

private:
    bool IsInputPin(int32_t nPin) const { return nPin >= 0 && nPin < m_nInputs.load(); }
    // A copy of pType, made 16-bit PCM of 20 ms, as the output type; given to the dump. 0, 0x80000000.
    int32_t ReplaceOutputTypeLocked(const CParStrmType* pType);
    // Converts one frame of format in to a rate and channel count at least as high (resampled, mono widened to
    // stereo): 0 with the samples in *ppOut, -1 for a conversion that does not exist.
    int32_t ConvertLocked(const PCMFormatRec& in, const PCMFormatRec& to, const uint8_t* pData, int32_t nLen,
                          const int16_t** ppOut, int32_t* pnBytes);
    // Raises the output type's rate and channel count to the input's where they are lower, converting the
    // pending frame with it: 0, -1 when the pending frame has no conversion or no output buffer holds the
    // raised frame (nothing changes then), 0x80000000.
    int32_t RaiseOutputLocked(const PCMFormatRec& in);
    // An output buffer of nFrame bytes holding the samples (zero-padded) and pProps's properties: 0, -1.
    int32_t NewFrameLocked(const CDatBuf* pProps, const int16_t* pSamples, int32_t nBytes, int32_t nFrame,
                           CRefHolder<CDatBuf>* pFrame);
    // Two work buffers of at least nSamples each: false without memory.
    bool EnsureWork(int32_t nSamples);

    CRITICAL_SECTION m_cs;
    CRefHolder<CPCMStrmType> m_outType;
    std::atomic<int32_t> m_nInputs{kDefaultInputs};
    std::atomic<bool> m_bStarted{false};
    bool m_bFormatChanged = false;
    CRefHolder<CDatBuf> m_pending;
    std::atomic<bool> m_bDumpEnabled{false};
    CMixDump m_dump;
    DspCreator m_fnCreateDsp;
    CDspRef<audiodsp::IResample> m_pResampler;
    std::unique_ptr<int16_t[]> m_pResampled;
    std::unique_ptr<int16_t[]> m_pWidened;
    int32_t m_nWorkSamples = 0;
};
