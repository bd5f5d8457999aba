/*
 * Records the packets an engine sends, with their times, and plays such a trace into another
 * engine at the same pace. CPacketRecorder stores the packets as a network sink, CPacketReplay
 * delivers them on its own thread under one or more user ids, and CReplayedSpeakers notes which of
 * those ids the receiver's events have named.
 */
#include "tools/demo/packet_trace.h"

#include <bitset>
#include <chrono>

namespace zavo_demo {

namespace {

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int32_t CPacketRecorder::SendPacket(const void* pData, int32_t nLen, int32_t)
{
    if (pData == nullptr || nLen <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(pData);
    Keep(STracedPacket{0, false, std::vector<uint8_t>(p, p + nLen)});
    return 0;
}

int32_t CPacketRecorder::SendEOS(int32_t)
{
    Keep(STracedPacket{0, true, {}});
    return 0;
}

// Times count from the first item kept: items arriving at 5,000,000 and 5,020,000 us are stored
// with 0 and 20,000.
void CPacketRecorder::Keep(STracedPacket packet)
{
    const int64_t nNow = NowUs();
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_nFirstUs < 0) m_nFirstUs = nNow;
    packet.nAtUs = nNow - m_nFirstUs;
    m_packets.push_back(std::move(packet));
}

std::vector<STracedPacket> CPacketRecorder::Packets() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_packets;
}

int32_t CPacketRecorder::Count() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<int32_t>(m_packets.size());
}

CPacketReplay::CPacketReplay(CSpeechEngine* pReceiver, std::vector<STracedPacket> trace, std::vector<uint32_t> uids)
    : m_pReceiver(pReceiver), m_trace(std::move(trace)), m_uids(std::move(uids)), m_thread([this] { Run(); })
{
}

CPacketReplay::~CPacketReplay()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    Join();
}

// Without the destructor's stop flag this waits until the whole trace has been played.
void CPacketReplay::Join()
{
    if (m_thread.joinable()) m_thread.join();
}

void CPacketReplay::Run()
{
    const auto start = std::chrono::steady_clock::now();
    for (const STracedPacket& packet : m_trace) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Each deadline is measured from the common start, so time spent delivering doesn't
            // add up over the trace; an overdue packet goes out at once. A true result means stop
            // was requested.
            if (m_wake.wait_until(hold, start + std::chrono::microseconds(packet.nAtUs), [this] { return m_bStop; }))
                return;
        }
        for (uint32_t uUid : m_uids) {
            const int32_t nRes = packet.bEos ? m_pReceiver->ReceiveEOS(int32_t(uUid), 0)
                                             : m_pReceiver->ReceiveNetPacket(packet.bytes.data(),
                                                                             int32_t(packet.bytes.size()),
                                                                             int32_t(uUid), 0);
            // Counts deliveries per id, refused ones included: 10 packets for 3 ids make 30.
            ++m_nDelivered;
            if (nRes != 0) ++m_nRefused;
        }
    }
}

int32_t CReplayedSpeakers::OnEvent(int32_t nCode, int32_t nValue1, int32_t)
{
    // Host code 1: value 1 is the stream (the sender's user id), value 2 its state.
    if (nCode == 1) m_uSeen |= Bit(nValue1);
    return 0;
}

// The bit is the id's position in the list: with ids {7, 9}, 9 gives 2. An id that is not among
// the first 64 gives 0, so OnEvent records nothing for it and Saw returns false.
uint64_t CReplayedSpeakers::Bit(int32_t nValue) const
{
    for (size_t i = 0; i < m_uids.size() && i < 64; ++i)
        if (int32_t(m_uids[i]) == nValue) return uint64_t(1) << i;
    return 0;
}

bool CReplayedSpeakers::Saw(uint32_t uUid) const
{
    const uint64_t uBit = Bit(int32_t(uUid));
    return uBit != 0 && (m_uSeen.load() & uBit) != 0;
}

int32_t CReplayedSpeakers::SeenCount() const
{
    return static_cast<int32_t>(std::bitset<64>(m_uSeen.load()).count());
}

} // namespace zavo_demo
