// The product encoder node "KXEnc": turns the encoder node's coded 20 ms frames into voice packets through a
// framer, and queues the finished packets for its output pin.
//
// ProcessInput and ProcessOutput run on the one thread that pushes the send chain, so the output queue is used
// without its lock. The host's thread writes the requested frames per packet and the stream identifier while
// the chain runs; both are atomics read once per input.
#pragma once

#include <atomic>
#include <memory>

#include "comp/libKXEng/graph/xform_parser_base.h"
#include "comp/libKXEng/netsink/mirel_enc.h"

class CKXEnc : public CXFormParserBase, public CMirelEncSink {
public:
    CKXEnc();
    ~CKXEnc() override;

    // Input types by index 0 to 10: audio of the codecs the packet format carries; 3 after them.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // Index 0: voice packets (major 3, subtype 0x3001); 3 after it.
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    // None, or audio of one of the 11 codecs; else -1.
    int32_t CheckInputType(const CParStrmType* pType) override;
    int32_t CheckOutputType(const CParStrmType*) override { return RES_OK; }

    // One buffer of 320 bytes in; one of the largest version-2 packet of 10 frames (3234 bytes) out.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // The input identifier: its low 32 bits are the packets' stream identifier.
    int32_t GetInputId(int32_t nPin, int64_t* pnId) override;
    int32_t SetInputId(int32_t nPin, const int64_t* pnId) override;

    // A coded frame (or an end of stream) into the framer: the framer's result; -1 without a framer or for a
    // new stream type that the input check refuses (nothing changes then); 0 for a null buffer.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The oldest finished packet into pBuf: 0, or 4 when none is queued.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    // Clears the counters and the queue and makes a framer for the input type: 0, or 0x80000000.
    int32_t StartParser() override;
    // Deletes the framer, clears the queue and logs the counters. Returns 0.
    int32_t StopParser() override;

    // The topology's packet duration as frames per packet (clamped to 1..10); applied at the next input.
    void SetFramesPerPacket(int32_t nFrames);
    int32_t GetFramesPerPacket() const { return m_nReqFramesPerPacket.load(std::memory_order_relaxed); }

    // CMirelEncSink.
    int32_t GetPacketBuffer(CDatBuf** ppBuf) override;
    int32_t DeliverPacket(CDatBuf* pBuf) override;
    uint16_t NextPacketNumber() override;

protected:
    // The header version the next input switches to (the product graph always uses 2).
    void RequestHeaderVersion(int32_t nVersion) { m_nReqVersion = nVersion; }

private:
    // The framer settings for the node's input type.
    MirelEncFormat FormatOf(const CParStrmType* pType) const;
    // A framer for the input type with the frames per packet and version in use: false without memory.
    bool MakeFramer();

    std::unique_ptr<CMirelEnc> m_pEnc;
    CRefQueue m_outQueue; // finished packets
    int32_t m_nFramesPerPacket = 1;
    std::atomic<int32_t> m_nReqFramesPerPacket{1};
    int32_t m_nVersion = 2;
    int32_t m_nReqVersion = 2;
    uint32_t m_nPacketCounter = 0; // runs on across restarts
    std::atomic<int64_t> m_nStreamId{-1};

    // Cleared at start; read by the stop line.
    int32_t m_nOutAsked = 0;
    int32_t m_nOut = 0;
    int32_t m_nIn = 0;
    int32_t m_nInTaken = 0;
    int32_t m_nEosIn = 0;
};
