// The packet framers: they collect coded 20 ms frames of one stream into voice packets, one framer per header
// version (CMirelEncV1, CMirelEncV2, CMirelEncV3), and hand each finished packet to their sink.
//
// Every packet fits a peer's receive buffer: before a frame joins the open packet, the packet with that frame,
// its terminator and its level bytes must stay within min(buffer room, kMaxNetPacketBytes); otherwise the open
// packet is closed first and the frame opens the next one. A frame too big for an empty packet is dropped (-1).
#pragma once

#include <cstdint>
#include <memory>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/ref_holder.h"

// Codec identifiers the framers treat specially.
constexpr int32_t CODEC_ID_PCM = 0x1001;
constexpr int32_t CODEC_ID_SPEEX = 0x1002;
constexpr int32_t CODEC_ID_OPUS = 0x1006;
constexpr int32_t CODEC_ID_AMRWBP = 0x1009;
constexpr int32_t CODEC_ID_EAACP = 0x100a;
constexpr int32_t CODEC_ID_TEST = 0x100b;

constexpr int32_t MIREL_MAX_FRAMES = 10;   // frames per packet, at most
constexpr int32_t MIREL_MAX_LEVELS = 10;   // level bytes after a packet, at most
constexpr int32_t MIREL_NO_LEVEL = 0xFFFF; // a frame without a level byte

// The settings handed to a framer.
struct MirelEncFormat {
    int32_t nFramesPerPacket;
    int32_t nSampleRate; // Hz
    int32_t nChannels;
    int32_t nVersion; // header version
    int32_t nCodec;   // codec identifier
};

// One coded frame.
struct MirelFrame {
    const uint8_t* pData;
    int32_t nLen;
    uint32_t nStreamId;
    int64_t nTime;  // media time of the frame in 100-ns units
    int32_t nLevel; // 0..255, or MIREL_NO_LEVEL
};

// Where a framer gets its buffers and sends its packets.
class CMirelEncSink {
public:
    // 0 with a fresh output buffer (one reference for the caller), -1 when none can be had.
    virtual int32_t GetPacketBuffer(CDatBuf** ppBuf) = 0;
    // Takes a finished packet (the caller keeps its reference).
    virtual int32_t DeliverPacket(CDatBuf* pBuf) = 0;
    // The next packet number (the first is 1); it wraps at 16 bits.
    virtual uint16_t NextPacketNumber() = 0;

protected:
    ~CMirelEncSink() = default;
};

class CMirelEnc {
public:
    explicit CMirelEnc(CMirelEncSink* pSink) : m_pSink(pSink) {}
    virtual ~CMirelEnc() = default;
    CMirelEnc(const CMirelEnc&) = delete;
    CMirelEnc& operator=(const CMirelEnc&) = delete;

    // Adds one frame to the open packet (opening one when none is), and closes the packet with its level bytes
    // once it holds the frames per packet. 0, or -1 when no buffer can be had, the frame is dropped because it
    // does not fit an empty packet, or the writer refused it.
    virtual int32_t AddFrame(const MirelFrame& frame);
    // Closes and delivers the open packet, without level bytes. Returns 0.
    virtual int32_t FlushPacket();
    // Flushes, then delivers an end-of-stream packet with flags exactly DBF_EOS: 0, or -1 without a buffer.
    virtual int32_t SendEOS(uint32_t nStreamId);
    // Flushes, then takes n clamped to 1..10; enhanced aacPlus keeps one frame per packet.
    virtual int32_t SetFramesPerPacket(int32_t nFrames);
    // Flushes, then ApplyFormat.
    virtual int32_t SetFormat(MirelEncFormat* pFormat);

    // The variant's writer.
    // Starts a packet in pBuf (nCap bytes): 0, or the writer's error.
    virtual int32_t BeginPacket(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, int64_t nTime,
                                uint16_t wPktNum) = 0;
    // Appends one frame: 0, or -1 when the writer refuses it (the error sticks to the packet).
    virtual int32_t AddPayload(const uint8_t* pData, int32_t nLen) = 0;
    // Ends the packet and gives its length: 0, or the packet's sticky error.
    virtual int32_t EndPacket(int32_t* pnLen) = 0;
    // A whole end-of-stream packet in pBuf: 0, or -1 when it does not fit (*pnLen 0).
    virtual int32_t WriteEOS(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, uint16_t wPktNum,
                             int32_t* pnLen) = 0;
    // Takes the stream's description; the base stores the frames per packet and the codec. May change the
    // record's frames per packet (enhanced aacPlus: 1).
    virtual int32_t ApplyFormat(MirelEncFormat* pFormat);

    int32_t GetFramesPerPacket() const { return m_nFramesPerPacket; }

protected:
    // Bytes the open packet would take with one more frame of nLen bytes and its terminator, level bytes not
    // counted; -1 when the frame cannot join it (its length does not fit the packet's prefixes).
    virtual int32_t OpenSizeWith(int32_t nLen) const = 0;
    // Bytes of a new packet holding only a frame of nLen bytes, with its terminator.
    virtual int32_t FreshSizeWith(int32_t nLen) const = 0;
    // Length prefixes of one byte hold frames below this many bytes; a packet whose first frame is longer is
    // opened with wide prefixes.
    static constexpr int32_t kNarrowPrefixLimit = 256;
    // Set by AddFrame before BeginPacket: the new packet's first frame needs wide prefixes.
    bool m_bWidePrefixes = false;

private:
    // A fresh buffer from the sink with its memory and room: 0, or -1 when none can be had or it has no room.
    int32_t TakeBuffer(CRefHolder<CDatBuf>* pHeld, uint8_t** ppData, int32_t* pnCapacity);
    // Opens a packet in a fresh buffer for a first frame of nLen bytes: 0, or -1 (no buffer, no room, or the
    // frame does not fit even an empty packet).
    int32_t OpenPacket(const MirelFrame& frame, int32_t nLevelBytes);
    // Ends and delivers the open packet, with its level bytes when asked.
    void ClosePacket(bool bWithLevels);
    // The room a packet may take in a buffer of nCapacity bytes.
    static int32_t PacketLimit(int32_t nCapacity);

    int32_t m_nFramesPerPacket = 1;
    CMirelEncSink* m_pSink;
    int32_t m_nFrames = 0;     // frames in the open packet
    CRefHolder<CDatBuf> m_pBuf; // the open packet; null when none is open
    uint8_t* m_pData = nullptr;
    int32_t m_nCapacity = 0;
    int32_t m_nCodec = 0;
    int32_t m_nLevels = 0;
    uint8_t m_aLevels[MIREL_MAX_LEVELS] = {};
};

// Version 1 carries no codec information: only 8000 Hz mono Speex streams may use it.
bool IsMirelV1Stream(const MirelEncFormat& format);
// The framer for the record's header version, or null without memory. A requested version 1 becomes 2 in the
// record unless the stream is 8000 Hz mono Speex; version 1 and 2 build their framers, any other value version 3.
// SetFormat is applied.
std::unique_ptr<CMirelEnc> CreateMirelEnc(MirelEncFormat* pFormat, CMirelEncSink* pSink);
// The largest packet of the record's frames per packet at 320 bytes a frame, by the same version rule.
int32_t GetMirelPacketSize(const MirelEncFormat* pFormat);
