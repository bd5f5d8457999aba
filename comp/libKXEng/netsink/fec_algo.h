// The network sink's error-correction algorithms. After each packet sent, the send thread asks them for extra
// packets from the send history: CFECNone sends none, CFECDouble repeats each packet some places later, and
// CFECResend sends a run of given numbers once. They run on the send thread only.
#pragma once

#include <cstdint>

#include "comp/libKXEng/netsink/packet_history.h"

// Results of GetPacket.
constexpr int32_t FEC_PACKET = 0;   // a packet to send
constexpr int32_t FEC_NOTHING = 1;  // nothing to send now
constexpr int32_t FEC_MISSING = -1; // the wanted packet is no longer (or not) in the history

class CFECAlgo {
public:
    virtual void SetHistory(const PacketHistory* pHistory) = 0;
    // Arms the algorithm: nStart is a packet number or PKT_NUM_NONE, nIndex the algorithm's own index.
    virtual void Configure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack) = 0;
    virtual void Stop() = 0;
    // A change of settings while the algorithm stays current.
    virtual void OnConfigure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack) = 0;
    // FEC_PACKET with the packet (borrowed from the history), FEC_NOTHING, or FEC_MISSING.
    virtual int32_t GetPacket(CDatBuf** ppBuf) = 0;
    // Called at the sink's start, with the history cleared.
    virtual void Restart() = 0;

protected:
    ~CFECAlgo() = default;
};

class CFECAlgoBase : public CFECAlgo {
public:
    void SetHistory(const PacketHistory* pHistory) override { m_pHistory = pHistory; }

protected:
    ~CFECAlgoBase() = default;
    // GetPacket of the two armed algorithms: FEC_NOTHING once *pnLeft has run down; otherwise looks up *pnNext,
    // counts one packet off *pnLeft and moves *pnNext on (an absent number stays absent).
    int32_t TakeNext(int32_t* pnNext, int32_t* pnLeft, CDatBuf** ppBuf) const;

    const PacketHistory* m_pHistory = nullptr;
};

class CFECNone final : public CFECAlgoBase {
public:
    void Configure(int32_t, int32_t, int32_t, int32_t) override {}
    void Stop() override {}
    void OnConfigure(int32_t, int32_t, int32_t, int32_t) override {}
    int32_t GetPacket(CDatBuf** ppBuf) override;
    void Restart() override {}
};

// Sends the nCount packets numbered from nStart, one per call.
class CFECResend final : public CFECAlgoBase {
public:
    void Configure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack) override;
    void Stop() override { m_nLeft = 0; }
    void OnConfigure(int32_t, int32_t, int32_t, int32_t) override {}
    int32_t GetPacket(CDatBuf** ppBuf) override;
    // Continues from the history's newest number.
    void Restart() override;

private:
    int32_t m_nNext = PKT_NUM_NONE;
    int32_t m_nLeft = 0;
};

// After each of the next nCount packets, sends the packet nBack + 1 places before it.
class CFECDouble final : public CFECAlgoBase {
public:
    void Configure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack) override;
    void Stop() override { m_nLeft = 0; }
    void OnConfigure(int32_t nStart, int32_t nIndex, int32_t nCount, int32_t nBack) override;
    int32_t GetPacket(CDatBuf** ppBuf) override;
    // Re-arms with the packets left and the distance back.
    void Restart() override;

private:
    int32_t m_nNext = PKT_NUM_NONE;
    int32_t m_nBack = 0;
    int32_t m_nLeft = 0;
};
