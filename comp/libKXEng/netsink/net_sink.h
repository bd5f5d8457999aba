// The network sink node "NetSink", the last node of the send chain. It numbers each voice packet, keeps the last
// 50 in its send history, and hands them from a thread of its own to the host's network sink, followed by the
// extra packets its error correction asks for. With loop rendering on, the packets go to the engine's own
// network source instead (extra packets still go to the host).
//
// Threads: ProcessInput (the pushing graph thread) touches only the send queue and its semaphore. The send thread
// alone calls the host and uses the history and the algorithms. The host's control thread writes the pending
// error-correction change under its lock, and the topology writes the host sink, the loop target and the loop
// flag as atomics, which the send thread loads once per packet.
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/rnd_base.h"
#include "comp/libKXEng/netsink/fec_algo.h"
#include "comp/libKXEng/netsink/net_loop_target.h"
#include "platform/win/sync.h"
#include "zavo_network_sink.h"

// The sink's counters since its last start.
struct NetSinkCounters {
    int32_t nIn;     // packets and ends of stream taken in
    int32_t nOut;    // packets handed on (to the host, or to the loop target)
    int32_t nFec;    // extra packets sent
    int32_t nEosOut; // ends of stream handed on
};

class CNetSink : public CRndBase {
public:
    CNetSink();
    // Stops the send thread.
    ~CNetSink() override;
    // 0x80000000 when the send thread's semaphore could not be made: the graph refuses such a node.
    int32_t GetConstructResult() const override;

    // Pin 0, index 0: voice packets (major 3, subtype 0x3001); 3 after it. Other pins 0x80000002.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // None or voice packets: 0; others -1; other pins 0x80000002.
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    // Reads 0; setting is accepted and ignored. Other pins 0x80000002.
    int32_t GetInputId(int32_t nPin, int64_t* pnId) override;
    int32_t SetInputId(int32_t nPin, const int64_t* pnId) override;
    // One buffer of 512 bytes.
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // Queues the packet for the send thread: 0; 0x80000002 for another pin, 0x80000001 for null, 0x80000000 when
    // the queue cannot grow (nothing queued then).
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    // Clears history, counters and the loop flag, re-arms the algorithms and starts the send thread at
    // time-critical priority: 0, or -1 when the thread cannot start.
    int32_t StartParser() override;
    // Clears the loop flag, logs the counters, waits for the send thread without time-out, and drops the queued
    // packets and the history. Returns 0.
    int32_t StopParser() override;

    // A change of error correction for the send thread to apply before its next packet: mode 0 none, 1 double
    // (nCount packets, each repeated nBack + 1 places later); other modes are dropped. Returns 0.
    int32_t SetFEC(int32_t nIgnored, int32_t nMode, int32_t nCount, int32_t nBack);

    // The topology's calls. The host sink must stay valid until it is replaced and the sink is stopped.
    void SetNetworkSink(CNetworkSink* pSink, CNetLoopTarget* pLoopTarget);
    void EnableLoopRender(bool bLoop);

    NetSinkCounters GetCounters() const;
    // The largest recent queue length, decaying by 3% a packet; 0 after an end of stream.
    int32_t GetQueueMax() const { return m_nQueueMax.load(std::memory_order_relaxed); }

private:
    static constexpr int32_t kFecAlgos = 3;

    static DWORD SendThreadProc(void* pArg);
    DWORD SendLoop();
    // Sets the stop flag, wakes the send thread and waits for it without time-out.
    void EndThread();
    void ApplyPendingFec();
    void SendAudio(CDatBuf* pPacket, CNetworkSink* pSink, CNetLoopTarget* pLoop, bool bLoop);
    void SendEndOfStream(CNetworkSink* pSink, bool bLoop);
    void SendExtras(CNetworkSink* pSink);

    std::atomic<CNetworkSink*> m_pHostSink{nullptr};
    std::atomic<CNetLoopTarget*> m_pLoopTarget{nullptr};
    std::atomic<bool> m_bLoopRender{false};

    CRefQueue m_sendQueue;
    HANDLE m_hSendSem;
    std::atomic<bool> m_bStop{false};
    std::atomic<int32_t> m_nQueueMax{0};

    std::atomic<int32_t> m_nIn{0};
    std::atomic<int32_t> m_nOut{0};
    std::atomic<int32_t> m_nFec{0};
    std::atomic<int32_t> m_nEosOut{0};

    // The send thread's own.
    PacketHistory m_history;
    CFECNone m_fecNone;
    CFECDouble m_fecDouble;
    CFECResend m_fecResend;
    CFECAlgo* m_aFec[kFecAlgos];
    int32_t m_nFecIndex = 0;

    // The pending change, under m_csFec.
    struct FecChange {
        bool bPending = false;
        int32_t nMode = 0;
        int32_t nCount = 0;
        int32_t nBack = 1;
        // No operation sets a start number: the re-armed resend finds nothing to send.
        int32_t nStart = PKT_NUM_NONE;
    };
    FecChange m_fecChange;
    CRITICAL_SECTION m_csFec;

    CSysThread m_thread;
};
