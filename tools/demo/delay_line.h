// The host's network between the two sides of a demo call: A's network sink copies every packet into a seeded
// delay line (random loss, uniform extra delay so that packets can overtake each other), and a host thread hands
// each packet to B when its time has come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "zavo_engine.h"

namespace zavo_demo {

// Where the line hands the packets it lets through, on the line's thread.
class IPacketReceiver {
public:
    virtual void Packet(const uint8_t* pData, int32_t nLen) = 0;
    virtual void Eos() = 0;

protected:
    ~IPacketReceiver() = default;
};

class CDelayLine : public CNetworkSink {
public:
    // nLossPercent of the packets vanish; each other one waits up to nJitterMs.
    CDelayLine(IPacketReceiver* pReceiver, double dLossPercent, int nJitterMs, uint32_t uSeed);
    ~CDelayLine();
    CDelayLine(const CDelayLine&) = delete;
    CDelayLine& operator=(const CDelayLine&) = delete;

    // CNetworkSink: called on A's network-sink thread.
    int32_t SendPacket(const void* pData, int32_t nLen, int32_t nNumber) override;
    int32_t SendEOS(int32_t nNumber) override;

    // Waits until every packet queued so far has been handed over, at most nMs.
    void Drain(int nMs);

    int32_t Sent() const { return m_nSent.load(); }
    int32_t Dropped() const { return m_nDropped.load(); }

private:
    struct SItem {
        int64_t nDueUs;
        uint64_t nOrder; // keeps equal due times in sending order
        bool bEos;
        std::vector<uint8_t> bytes;
        bool operator>(const SItem& o) const { return nDueUs != o.nDueUs ? nDueUs > o.nDueUs : nOrder > o.nOrder; }
    };

    void Queue(SItem item);
    void Run();
    static int64_t NowUs();

    IPacketReceiver* m_pReceiver;
    double m_dLoss;
    int m_nJitterMs;
    std::mt19937 m_rng;
    uint64_t m_nOrder = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<SItem> m_queue; // a heap, the earliest due at the front
    bool m_bHandingOver = false; // an item out of the queue and not yet with B
    std::condition_variable m_drained;
    bool m_bStop = false;
    std::atomic<int32_t> m_nSent{0}, m_nDropped{0};
    std::thread m_thread;
};

} // namespace zavo_demo
