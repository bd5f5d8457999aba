// The product decoder ("KX Dec"): the first node of a speaker's receive chain. It checks each received voice
// packet, describes its stream by a stream type built from the packet's codec, rate code and channel count, and
// hands the packet's frames out one buffer per 20 ms frame. The frames stay encoded and share the packet's
// memory; each carries its media time, the packet's arrival time, the stream key and its level byte when the
// sender attached levels.
#pragma once

#include <cstdint>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/graph/xform_parser_base.h"
#include "comp/libKXEng/netsrc/packet_levels.h"
#include "comp/libKXEng/buffers/ref_holder.h"

class CKXDec : public CXFormParserBase {
public:
    static constexpr int32_t kEventCode = 3000;
    // A running stream reports itself once every this many accepted packets.
    static constexpr int32_t kSpeakingInterval = 8;
    static constexpr int32_t kOutputBufferBytes = 512;

    CKXDec();
    ~CKXDec() override;

    // Input: the voice type at index 0. Output: none offered; the type travels with each frame.
    int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) override;
    int32_t CheckInputType(const CParStrmType*) override { return RES_OK; }
    int32_t CheckOutputType(const CParStrmType*) override { return RES_OK; }
    // One buffer of kMaxNetPacketBytes in, one of kOutputBufferBytes out (pin 0; else 0x80000002).
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // A packet replaces the current one. Bad, unsupported and empty packets are dropped (0); 0x80000000 when
    // the packet's stream type cannot be made.
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // The next frame of the current packet, or an end of stream when one is pending; 4 when there is nothing.
    int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t StartParser() override;
    int32_t StopParser() override;

    // The bit rate a stream type gets for a codec nibble, channel count and rate code.
    static int32_t BitRateFor(int nCodec, int nChannels, int nMode);

private:
    // Releases the current packet and its memory block.
    void DropPacket();
    void Reset();
    // A new stream type for the open packet's codec, channels and rate code: 0 or 0x80000000.
    int32_t BuildStreamType();

    CRefHolder<CDatBuf> m_pPacket;
    fmt_frm_t m_frm{};
    CRefHolder<CParStrmType> m_pType;
    int m_nCodec = -1;
    int m_nChannels = 0;
    int m_nMode = -1;
    bool m_bEosPending = false;
    CRefHolder<CDatBlk> m_pBlk;
    int32_t m_nDataStart = 0;
    int32_t m_nFrameOffset = 0; // from the data start
    int32_t m_nFrameLen = 0;
    int64_t m_nMediaTime = 0;
    int64_t m_nArrival = 0;
    int32_t m_nCountdown = kSpeakingInterval;
    int64_t m_nKey = 0;
    uint8_t m_aLevels[kMaxLevelBytes] = {};
    int m_nLevels = 0;
    int m_nLevelsLeft = 0;
    bool m_bActive = true;
};
