// The framers of header versions 2 and 3: the same steps over the packet-format writers of their version.
#pragma once

#include "comp/libFormat/format.h"
#include "comp/libKXEng/netsink/mirel_enc.h"

// What distinguishes the two versions: their writers and their option bytes.
struct MirelHdrWriter {
    int (*pfnInit)(const fmt_info_t*, fmt_enc_t*, uint8_t*, int);
    int (*pfnAdd)(fmt_enc_t*, const uint8_t*, int);
    int (*pfnEnd)(fmt_enc_t*, int*);
    int (*pfnEos)(const fmt_info_t*, uint8_t*, int, int*);
    int (*pfnSize)(const fmt_info_t*, int, int);
    uint8_t cNarrow; // 1-byte prefixes, info byte, timestamp, stream identifier (and packet number, version 3)
    uint8_t cWide;   // the same with 2-byte prefixes
    uint8_t cEos;    // the end-of-stream packet: stream identifier and 1-byte prefixes only
};

class CMirelEncHdr : public CMirelEnc {
public:
    int32_t BeginPacket(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, int64_t nTime, uint16_t wPktNum) override;
    // An empty frame is skipped (0).
    int32_t AddPayload(const uint8_t* pData, int32_t nLen) override;
    int32_t EndPacket(int32_t* pnLen) override;
    int32_t WriteEOS(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, uint16_t wPktNum, int32_t* pnLen) override;
    // Fills the stream's description: rate code, codec nibble, channels and the option byte by codec.
    int32_t ApplyFormat(MirelEncFormat* pFormat) override;

    // The stream's description as the next packet will carry it.
    const fmt_info_t& GetInfo() const { return m_info; }

protected:
    CMirelEncHdr(CMirelEncSink* pSink, const MirelHdrWriter& writer) : CMirelEnc(pSink), m_writer(writer) {}

    int32_t OpenSizeWith(int32_t nLen) const override;
    int32_t FreshSizeWith(int32_t nLen) const override;

private:
    // The option byte of a new packet: wide prefixes when its first frame needs them.
    uint8_t PacketOptions(bool bWide) const;

    const MirelHdrWriter& m_writer;
    fmt_enc_t m_enc{};
    fmt_info_t m_info{};
    fmt_info_t m_eosInfo{};
};

class CMirelEncV2 : public CMirelEncHdr {
public:
    explicit CMirelEncV2(CMirelEncSink* pSink);
};

class CMirelEncV3 : public CMirelEncHdr {
public:
    explicit CMirelEncV3(CMirelEncSink* pSink);
};

// The bytes of a packet of nFrames frames holding nBytes of frame data, with 2-byte prefixes, in header version 2
// (any other value: version 3).
int32_t GetMirelHdrPacketSize(int32_t nVersion, int32_t nFrames, int32_t nBytes);
