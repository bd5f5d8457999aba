// The decoder node "AutoDec": decodes one encoded 20 ms frame per buffer with the decoder of the table row that
// the frame's stream type selects, and returns one PCM frame per output call. After every frame it tells the
// node upstream (the jitter buffer) the frame's energy, and for enhanced aacPlus whether the decoder already
// holds the next frame.
//
// The process operations run on the render thread inside its pull, without a graph node lock; StartParser and
// StopParser run on the host's thread. The node's critical section covers the decoder (its replacement, deletion
// and every call into it) and the node's state; events go upstream after it is left.
#pragma once

#include <cstdint>
#include <memory>

#include "audiocodec/nodes/dec_table.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "platform/win/sync.h"

class CAutoDec : public CXFormParserBase {
public:
    static constexpr int32_t kCodecEAACPlus = 0x100a;
    static constexpr int32_t kEventEnergy = 1;    // (1, energy, 0); (1, 0, 0) at end of stream
    static constexpr int32_t kEventNextFrame = 2; // (2, whether the next frame is buffered, 0)

    // pTable holds kCodecTableRows rows and outlives the node (tests give one of fake wrappers).
    explicit CAutoDec(const DecTableEntry* pTable = DecTable);
    ~CAutoDec() override;

    // The selected row; -1 when none.
    int32_t GetDecSel() const;

    // Index 0..34: the audio type of that row (bit rate 0); 3 after.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // Index 0..34: the PCM type of that row; 3 after.
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // Selects the first row of the type's codec, rate, channels and bits: 0, or -1 without one (no row then).
    // Null is accepted and selects no row.
    int32_t CheckInputType(const CParStrmType* pType) override;
    // PCM of some row's format, and of the input's format when the input type is audio; null is accepted.
    int32_t CheckOutputType(const CParStrmType* pType) override;
    // {1, 3840, 0} both ways: the largest encoded frame and the largest PCM frame of all rows.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // Replaces the decoder when a buffer with DBF_ST names another codec or format.
    void CheckFormatChange(CDatBuf* pBuf);

    // An encoded frame (or an end of stream) in: 0 (also when it is dropped for want of a decoder), or -1 while
    // the previous input has not been output.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The decoded frame (or the empty end of stream) into pBuf: 0, or 4 with nothing pending.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    // Creates the selected row's decoder: 0, or 0x80000000 when it cannot be made.
    int32_t StartParser() override;
    // Logs the counters and deletes the decoder. Returns 0.
    int32_t StopParser() override;

private:
    struct Events {
        bool bEnergy = false;
        int32_t nEnergy = 0;
        bool bNextFrame = false;
        int32_t nNextFrame = 0;
    };
    // Fills pBuf with the decoded frame; under the lock.
    int32_t DecodeInto(CDatBuf* pBuf, Events* pEvents);
    void SendEvents(const Events& events);

    const DecTableEntry* m_pTable;
    int64_t m_nSeq = 0;         // of the last input
    bool m_bOutputPending = false;
    uint32_t m_nLastFlags = 0;  // of the last input
    std::unique_ptr<CDecBase> m_pDec;
    int32_t m_nDecSel = -1;
    bool m_bFormatChanged = false;

    int32_t m_nOutCalls = 0;
    int32_t m_nValidOut = 0;
    int32_t m_nInCalls = 0;
    int32_t m_nValidIn = 0;
    int32_t m_nEosIn = 0;
    int32_t m_nEosOut = 0;
    int32_t m_nBitsNotAvail = 0;

    CRefHolder<CDatBuf> m_pDatBuf; // the held input
    // The PCM type that every output frame carries: one record shared by the frames, made again only when the
    // row changes.
    CRefHolder<CPCMStrmType> m_pFrameType;
    int32_t m_nFrameTypeRow = -1;
    mutable CRITICAL_SECTION m_cs;
};

// The energy of a PCM frame: the sum of the squared samples divided by 32767 and by the sample count, truncated;
// 0 for a frame without samples.
int32_t FrameEnergy(const int16_t* pSamples, int32_t nCount);
