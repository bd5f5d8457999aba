// The network source ("NetSrc"): the receive side's source node. The host hands it every received voice packet
// (with a packet type or with the sender's user id) and the ends of remote streams; the network sink hands it the
// engine's own packets for loop rendering, and the test sound feeds it a recorded run of packets. Each packet is
// copied into a pooled buffer, stamped with its arrival time and queued; a thread of the node delivers the queue
// to its one output (the demultiplexer).
#pragma once

#include <atomic>
#include <cstdint>

#include "comp/libKXEng/base/sys_thread.h"
#include "comp/libKXEng/graph/push_src_parser_base.h"
#include "comp/libKXEng/netsink/net_loop_target.h"
#include "platform/win/sync.h"

class CNetSrc : public CPushSrcParserBase, public CNetLoopTarget {
public:
    // Packets accepted but not yet handed downstream; one more is refused while delivery stalls.
    static constexpr int32_t kMaxQueuedPackets = 1000;
    // The test sound is fed in packets of this many bytes, one per timer period.
    static constexpr int32_t kTestSoundPacketBytes = 657;
    static constexpr int kTestSoundPeriodMs = 80;

    CNetSrc();
    // Ends a running test sound and stops the delivery thread.
    ~CNetSrc() override;
    CNetSrc(const CNetSrc&) = delete;
    CNetSrc& operator=(const CNetSrc&) = delete;
    // 0x80000000 when the delivery queue's semaphore could not be made: the graph refuses such a node.
    int32_t GetConstructResult() const override { return m_hQueueSem != nullptr ? RES_OK : RES_OUTOFMEMORY; }

    // Index 0 on pin 0: the voice type; past it 3; another pin 0x80000002.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Any type is accepted.
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;
    // One buffer of kMaxNetPacketBytes on pin 0; another pin 0x80000002.
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;
    // Starts the delivery thread and then accepts packets: 0, or -1 when the thread cannot start.
    int32_t AfterStartParser() override;
    // Stops accepting packets, waits for the delivery thread and drops what is still queued. Returns 0.
    int32_t BeforeStopParser() override;

    // A received packet (also the network sink's loop rendering, with type 0). 0 when queued or when the node is
    // not running (dropped); -1 for a negative length or null bytes with a positive length, when no buffer can be
    // had, or when kMaxQueuedPackets wait already. Bytes past the buffer's room are cut.
    int32_t ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nType) override;
    // The same with the sender's 64-bit user id, which the buffer carries (DBF_UID).
    int32_t ReceiveNetPacket(const uint8_t* pBuf, int32_t nLen, int32_t nUIDLo, int32_t nUIDHi);
    // The end of a remote stream, queued as a version-3 end-of-stream packet of that stream: 0 or -1.
    int32_t ReceiveEOS(uint32_t nStreamId);
    // The end of the stream of a user id.
    int32_t ReceiveEOS(int32_t nUIDLo, int32_t nUIDHi);

    // Plays nLen bytes as a run of kTestSoundPacketBytes packets into pNode, one per kTestSoundPeriodMs (a
    // shorter tail is not sent); a running test sound is stopped first. 0, or -1 for a null node or bytes, a
    // length below one packet, or no memory or thread. Process-wide: one test sound at a time.
    static int32_t RecvTestSound(CNetSrc* pNode, const uint8_t* pBuf, int32_t nLen);
    // Stops the test sound and waits for its thread. Returns 0.
    static int32_t StopTestSound();

    bool IsRunning() const { return m_bRunning.load(); }
    // Packets accepted and not yet handed downstream (0 once delivery has caught up).
    int32_t GetPendingCount() const { return m_nPending.load(); }
    // Packets refused because the queue was full.
    int32_t GetQueueDropCount() const { return m_nQueueDrops.load(); }

private:
    // What one receive operation puts into its buffer.
    struct Arrival {
        const uint8_t* pBytes; // host bytes to copy
        int32_t nLen;
        uint8_t cEosOptions;   // not 0: write a version-3 end-of-stream packet with these options instead
        uint32_t nStreamId;
        uint32_t nFlags;
        int32_t nUIDLo;
        int32_t nUIDHi;
    };

    int32_t Receive(const Arrival& arrival);
    // Fills a fresh buffer's memory with the arrival's bytes: the byte count.
    static int32_t FillBuffer(const Arrival& arrival, CDatBuf* pBuf);
    static DWORD DeliveryThreadProc(void* pArg);
    void DeliveryLoop();

    CSysThread m_thread;
    CRefQueue m_queue;
    HANDLE m_hQueueSem;
    // Serialises the receive operations with start and stop; the delivery thread never takes it.
    CRITICAL_SECTION m_csRecv;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<int32_t> m_nPending{0};
    std::atomic<int32_t> m_nQueueDrops{0};
};
