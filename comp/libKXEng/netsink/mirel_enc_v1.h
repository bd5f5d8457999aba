// The version-1 framer: one frame per packet as an audio packet, more frames as a packed command packet.
#pragma once

#include "comp/libFormat/format.h"
#include "comp/libKXEng/netsink/mirel_enc.h"

class CMirelEncV1 : public CMirelEnc {
public:
    explicit CMirelEncV1(CMirelEncSink* pSink) : CMirelEnc(pSink) {}

    int32_t BeginPacket(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, int64_t nTime, uint16_t wPktNum) override;
    int32_t AddPayload(const uint8_t* pData, int32_t nLen) override;
    int32_t EndPacket(int32_t* pnLen) override;
    int32_t WriteEOS(uint8_t* pBuf, int32_t nCap, uint32_t nStreamId, uint16_t wPktNum, int32_t* pnLen) override;

protected:
    int32_t OpenSizeWith(int32_t nLen) const override;
    int32_t FreshSizeWith(int32_t nLen) const override;

private:
    bool m_bPacked = false; // the open packet is a packed one
    fmt_v1pck_t m_pck{};
    // The pending single-frame packet.
    uint8_t* m_pBuf = nullptr;
    int32_t m_nCap = 0;
    uint32_t m_nStreamId = 0;
    int64_t m_nTime = 0;
    int32_t m_nLen = 0;
};
