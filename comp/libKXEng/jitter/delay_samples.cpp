/*
 * Keeps recent delays in a map keyed by negated time, so the first entry is the newest and a
 * single range erase trims the old end. Add feeds it, and UpdateStartTarget derives a start target
 * that then stays until ClearStartTarget. The public methods take the lock themselves, while
 * DropOldLocked relies on its caller holding it.
 */
#include "comp/libKXEng/jitter/delay_samples.h"

#include <new>

#include "comp/libKXEng/base/autolock.h"

CDelaySamples::CDelaySamples() { InitializeCriticalSection(&m_cs); }

CDelaySamples::~CDelaySamples() { DeleteCriticalSection(&m_cs); }

void CDelaySamples::Add(uint64_t nNowMs, int32_t nDelayMs)
{
    CAutoLock lock(&m_cs);
    int64_t nKey = -static_cast<int64_t>(nNowMs);
    // A second sample in the same millisecond goes just below (before) the first.
    while (m_samples.count(nKey) != 0) --nKey;
    try {
        m_samples.emplace(nKey, nDelayMs);
    } catch (const std::bad_alloc&) {
        return;
    }
    DropOldLocked();
    while (static_cast<int32_t>(m_samples.size()) > kMaxSamples) m_samples.erase(std::prev(m_samples.end()));
}

void CDelaySamples::SetWindow(int32_t nWindowMs)
{
    CAutoLock lock(&m_cs);
    // Nothing is trimmed here; the next Add or UpdateStartTarget applies the new window.
    m_nWindowMs = nWindowMs;
}

int32_t CDelaySamples::UpdateStartTarget(bool bFirstLarger)
{
    CAutoLock lock(&m_cs);
    DropOldLocked();
    if (m_nStartTargetMs != 0 || m_samples.empty()) return m_nStartTargetMs;
    m_nStartTargetMs = m_samples.begin()->second;
    // With delays 60, 40, 100, 200 from newest to oldest, bFirstLarger gives 100, otherwise the
    // result is 200.
    for (const auto& sample : m_samples) {
        if (sample.second <= m_nStartTargetMs) continue;
        m_nStartTargetMs = sample.second;
        if (bFirstLarger) break;
    }
    return m_nStartTargetMs;
}

void CDelaySamples::ClearStartTarget()
{
    CAutoLock lock(&m_cs);
    m_nStartTargetMs = 0;
}

int32_t CDelaySamples::GetCount() const
{
    CAutoLock lock(&m_cs);
    return static_cast<int32_t>(m_samples.size());
}

int32_t CDelaySamples::GetWindow() const
{
    CAutoLock lock(&m_cs);
    return m_nWindowMs;
}

void CDelaySamples::DropOldLocked()
{
    if (m_samples.empty()) return;
    // Keys are negated times: a sample older than newest - window has a key above newest key + window.
    int64_t nLimit = m_samples.begin()->first + m_nWindowMs;
    m_samples.erase(m_samples.upper_bound(nLimit), m_samples.end());
}
