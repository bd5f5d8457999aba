// One sender's packets recorded with the times they left its engine, and their replay into a receiving engine
// at the same times under several user identifiers, as if several people were sending that speech at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zavo_engine.h"

namespace zavo_demo {

struct STracedPacket {
    int64_t nAtUs = 0; // send time, from the first packet
    bool bEos = false;
    std::vector<uint8_t> bytes;
};

// A network sink that keeps a copy of every packet and end of stream with its send time.
class CPacketRecorder : public CNetworkSink {
public:
    int32_t SendPacket(const void* pData, int32_t nLen, int32_t nNumber) override;
    int32_t SendEOS(int32_t nNumber) override;

    std::vector<STracedPacket> Packets() const;
    int32_t Count() const;

private:
    void Keep(STracedPacket packet);

    mutable std::mutex m_lock;
    int64_t m_nFirstUs = -1;
    std::vector<STracedPacket> m_packets;
};

// Hands every packet of a trace to pReceiver when its time after construction has come, once for each user
// identifier (the user form of ReceiveNetPacket, then ReceiveEOS), on a thread of its own.
class CPacketReplay {
public:
    CPacketReplay(CSpeechEngine* pReceiver, std::vector<STracedPacket> trace, std::vector<uint32_t> uids);
    // Stops a replay still running.
    ~CPacketReplay();
    CPacketReplay(const CPacketReplay&) = delete;
    CPacketReplay& operator=(const CPacketReplay&) = delete;

    // Waits until the whole trace has been handed over.
    void Join();

    // Calls made, and those the receiver answered with an error.
    int32_t Delivered() const { return m_nDelivered.load(); }
    int32_t Refused() const { return m_nRefused.load(); }

private:
    void Run();

    CSpeechEngine* m_pReceiver;
    std::vector<STracedPacket> m_trace;
    std::vector<uint32_t> m_uids;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bStop = false;
    std::atomic<int32_t> m_nDelivered{0}, m_nRefused{0};
    std::thread m_thread;
};

// The receiver's side of a replay: which of the replayed speakers its engine reported as streams (host code 1
// names the speaker in its first value). Called on the engine's threads.
class CReplayedSpeakers : public CEngineEventHandler {
public:
    explicit CReplayedSpeakers(std::vector<uint32_t> uids) : m_uids(std::move(uids)) {}
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override;

    bool Saw(uint32_t uUid) const;
    int32_t SeenCount() const;

private:
    uint64_t Bit(int32_t nValue) const;

    const std::vector<uint32_t> m_uids; // at most 64
    std::atomic<uint64_t> m_uSeen{0};
};

} // namespace zavo_demo
