#include "tools/demo/delay_line.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace zavo_demo {

CDelayLine::CDelayLine(IPacketReceiver* pReceiver, double dLossPercent, int nJitterMs, uint32_t uSeed)
    : m_pReceiver(pReceiver), m_dLoss(dLossPercent), m_nJitterMs(nJitterMs), m_rng(uSeed),
      m_thread([this] { Run(); })
{
}

CDelayLine::~CDelayLine()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_bStop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

int64_t CDelayLine::NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t CDelayLine::SendPacket(const void* pData, int32_t nLen, int32_t)
{
    ++m_nSent;
    if (nLen <= 0 || pData == nullptr) return 0;
    const auto* p = static_cast<const uint8_t*>(pData);
    Queue(SItem{0, 0, false, std::vector<uint8_t>(p, p + nLen)});
    return 0;
}

int32_t CDelayLine::SendEOS(int32_t)
{
    Queue(SItem{0, 0, true, {}});
    return 0;
}

void CDelayLine::Queue(SItem item)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // The end of stream is never lost and never overtakes the packets before it.
    if (!item.bEos && std::uniform_real_distribution<double>(0.0, 100.0)(m_rng) < m_dLoss) {
        ++m_nDropped;
        return;
    }
    const int nExtraUs = m_nJitterMs > 0 ? std::uniform_int_distribution<int>(0, m_nJitterMs * 1000)(m_rng) : 0;
    item.nDueUs = NowUs() + (item.bEos ? m_nJitterMs * 1000 : nExtraUs);
    item.nOrder = m_nOrder++;
    m_queue.push_back(std::move(item));
    std::push_heap(m_queue.begin(), m_queue.end(), std::greater<SItem>());
    m_wake.notify_all();
}

void CDelayLine::Drain(int nMs)
{
    // An item taken off the queue counts until B has it: the caller may tell B next that the call is over.
    std::unique_lock<std::mutex> hold(m_lock);
    m_drained.wait_for(hold, std::chrono::milliseconds(nMs), [this] { return m_queue.empty() && !m_bHandingOver; });
}

void CDelayLine::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_bStop) {
        if (m_queue.empty()) {
            m_wake.wait(hold);
            continue;
        }
        const int64_t nWaitUs = m_queue.front().nDueUs - NowUs();
        if (nWaitUs > 0) {
            m_wake.wait_for(hold, std::chrono::microseconds(nWaitUs));
            continue;
        }
        // The packet's bytes move out of the line rather than being copied.
        std::pop_heap(m_queue.begin(), m_queue.end(), std::greater<SItem>());
        SItem item = std::move(m_queue.back());
        m_queue.pop_back();
        m_bHandingOver = true;
        // B is called without the line's lock: A's sink thread keeps queueing meanwhile.
        hold.unlock();
        if (item.bEos) {
            m_pReceiver->Eos();
        } else {
            m_pReceiver->Packet(item.bytes.data(), int32_t(item.bytes.size()));
        }
        hold.lock();
        m_bHandingOver = false;
        m_drained.notify_all();
    }
}

} // namespace zavo_demo
