// The voice-activity node ("CPrepVad") between the capture mixer and gain control. Speech and the first 10
// silent blocks after it pass unchanged; after more than 10 silent blocks, or while the microphone output is
// switched off, it sends one end-of-stream block and marks every later block DBF_SILENT (not to be sent) until
// speech returns. It reports voice activity to the engine as event 1000: 1 when speech starts, 2 after every
// further 25 speech blocks, 0 with each end of stream.
#pragma once

#include <atomic>

#include "audiodsp/base/dsp_interfaces.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "nodes/common/dsp_ref.h"
#include "comp/libKXEng/buffers/ref_holder.h"

class CPrepVad : public CXFormParserBase {
public:
    static constexpr int32_t kEventVoice = 1000;
    static constexpr int32_t kVoiceInactive = 0;
    static constexpr int32_t kVoiceActive = 1;
    static constexpr int32_t kVoiceStillActive = 2;

    explicit CPrepVad(DspCreator fnCreateDsp = {});

    // The host's switches, read once per block: analysis (on at the start; off, every block counts as speech)
    // and the microphone output (off at the start).
    void EnableVad(bool bEnable) { m_bVadOn.store(bEnable); }
    bool IsVadEnabled() const { return m_bVadOn.load(); }
    void EnableOutput(bool bEnable) { m_bOutputOn.store(bEnable); }
    bool IsOutputEnabled() const { return m_bOutputOn.load(); }

    // Every input type is taken (and remembered); every output type is accepted.
    int32_t CheckInputType(const CParStrmType* pType) override;
    int32_t CheckOutputType(const CParStrmType*) override { return RES_OK; }
    // Offers no input type; index 0 of the output: a clone of the input type.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;

    // Makes the detector once: -1 when it cannot be made.
    int32_t StartParser() override;
    int32_t StopParser() override { return RES_OK; }
    // Holds the block and analyses it: -1 for a format the node does not take (the block counts as speech),
    // 0x80000002 for a pin other than 0 or a null block.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The held block passed, marked DBF_SILENT, or replaced by an end-of-stream block; 4 when none is held.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

private:
    enum class Outcome { Pass, Marked, EndOfStream };
    enum State { kStateInitial = 0, kStateActive = 1, kStateInactive = 2 };

    Outcome Decide(bool bOutputOn, uint32_t nHeldFlags);
    Outcome SpeechStep();
    void Report(int32_t nValue);

    CRefHolder<CParStrmType> m_acceptedType;
    CRefHolder<CDatBuf> m_held;
    DspCreator m_fnCreateDsp;
    CDspRef<audiodsp::IVad> m_pVad;
    int32_t m_nRate = 0;
    int32_t m_nChannels = 1;
    int32_t m_nVoice = -1;      // the detector's decision for the held block: non-zero speech
    std::atomic<bool> m_bVadOn{true};
    std::atomic<bool> m_bOutputOn{false};
    bool m_bEnded = false;      // an end of stream was sent; later blocks are marked
    bool m_bFormatSeen = false; // a DBF_ST block has arrived
    int32_t m_nSilence = 0;     // consecutive blocks without speech
    int32_t m_nActive = 0;      // speech blocks since the last report
    int32_t m_nState = kStateInitial;
};
