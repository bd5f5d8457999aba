// The tee ("tee"): copies one input stream to several outputs, each with its own queue, so that each output is
// drained at its own pace, pushed or pulled. A queue keeps the 10 newest buffers; older ones are dropped.
#pragma once

#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"

class CTee : public CParserBase {
public:
    static constexpr int32_t kMaxOutputs = 10;
    static constexpr int32_t kOutputs = 3;
    static constexpr int32_t kQueueLimit = 10;
    static constexpr int32_t kBufferBytes = 512;

    CTee();

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, m_nOutputs); }

    // Offers a copy of the first output type that is set; 3 when none is.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Null clears the type; otherwise it must equal every output type that is set (else -1).
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Offers a copy of the input type, else of the first other output's type; 3 when none is set.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Null clears the type; otherwise it must equal the input type and every other output type that is set.
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;

    // Pull when any output pulls, else push; setting another mode than that offer is refused.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    // Push, then pull unless the input is pushed; while it is, only push is accepted.
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;

    // One buffer of 512 bytes on every pin.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // Queues the buffer (a reference) on every output: 0, 0x80000000 when a queue could not grow.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The oldest buffer of the output's queue, its properties and memory shared into pBuf; 4 when empty.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

    int32_t StartParser() override { return RES_OK; }
    // Empties every queue.
    int32_t StopParser() override;

    // Buffers waiting on an output; 0 for a bad pin.
    int32_t GetQueued(int32_t nPin) const;

private:
    struct Output {
        int32_t nMode = LINK_MODE_NONE;
        CRefHolder<CParStrmType> type;
        CRefQueue queue;
    };

    bool IsOutputPin(int32_t nPin) const { return nPin >= 0 && nPin < m_nOutputs; }
    // True when pType equals every set output type other than nSkip (-1: all).
    bool MatchesOutputs(const CParStrmType* pType, int32_t nSkip) const;
    static int32_t StoreCopy(CRefHolder<CParStrmType>* pHeld, const CParStrmType* pType);
    static int32_t OfferCopy(const CParStrmType* pType, CParStrmType** ppType);

    Output m_aOutputs[kMaxOutputs];
    int32_t m_nOutputs = kOutputs;
    int32_t m_nInMode = LINK_MODE_NONE;
    CRefHolder<CParStrmType> m_inType;
};

// The tee's type equality: major type and subtype, and for audio the rate, bits and channels of the PCM format;
// for major type 2 all seven format words. An absent type equals nothing.
bool TeeTypesEqual(const CParStrmType* pA, const CParStrmType* pB);
