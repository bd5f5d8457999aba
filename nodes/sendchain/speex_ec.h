// The echo stage ("ec") of the send chain, where an echo canceller would sit: microphone blocks (input 0) leave
// exactly as they came, far-end reference blocks (input 1) are taken and dropped. Its reference queue marks the
// place of a canceller's far-end history; without a canceller it is emptied on every reference block, at start
// and at stop.
#pragma once

#include <cstdint>
#include <vector>

#include "comp/libKXEng/graph/parser_base.h"
#include "comp/libKXEng/buffers/ref_holder.h"

class CSpeexEC : public CParserBase {
public:
    static constexpr int32_t kMicPin = 0;
    static constexpr int32_t kRefPin = 1;

    CSpeexEC();
    // Empties the reference queue.
    ~CSpeexEC() override;

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 2); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    // Offers nothing: 3.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Pin 0 stores the microphone type, pin 1 the reference type (which sizes the queue's scratch frame and
    // empties the queue); null only drops the stored type; -1 for any other pin. The format is not examined.
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Pin 0, index 0: a clone of the microphone type (-1 without one).
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // Pin 0: count 1, one microphone frame; pin 1: count 5, one reference frame (a microphone frame without a
    // reference type); -1 without the type needed.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // The microphone type serves as the reference type when none was set; the queue is emptied.
    int32_t StartParser() override;
    int32_t StopParser() override;
    // Pin 0 holds the block (a null block holds nothing), pin 1 empties the reference queue. Always 0.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The held microphone block, or 4 when there is none.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;

    // The far-end state, for inspection.
    int32_t GetRefQueueCount() const { return m_refQueue.GetCount(); }
    size_t GetRefScratchBytes() const { return m_refScratch.size(); }

private:
    static CParStrmType* CopyType(const CParStrmType* pType);
    // Sets the reference type, grows the scratch frame to it and empties the queue.
    void SetRefType(const CParStrmType* pType);
    void ClearRefQueue();

    CRefHolder<CParStrmType> m_refType;
    CRefHolder<CParStrmType> m_micType;
    CRefHolder<CDatBuf> m_held;
    // The far-end reference queue, and a scratch frame of the reference type (grown, never shrunk).
    CRefQueue m_refQueue;
    std::vector<uint8_t> m_refScratch;
};
