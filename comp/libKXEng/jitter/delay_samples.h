// The history of delays the jitter buffer has held or been given, newest first, with its own lock. The start of
// play-out waits for as many frames as a recent large delay asks for.
#pragma once

#include <cstdint>
#include <map>

#include "platform/win/sync.h"

class CDelaySamples {
public:
    static constexpr int32_t kMaxSamples = 1024;
    static constexpr int32_t kDefaultWindowMs = 180000;

    CDelaySamples();
    ~CDelaySamples();
    CDelaySamples(const CDelaySamples&) = delete;
    CDelaySamples& operator=(const CDelaySamples&) = delete;

    // Adds a delay of nDelayMs taken at nNowMs (64-bit ms); drops the samples older than the window and the
    // oldest beyond kMaxSamples. A sample that cannot be stored (no memory) is lost.
    void Add(uint64_t nNowMs, int32_t nDelayMs);
    void SetWindow(int32_t nWindowMs);
    // Without a start target, takes the newest sample, then walks back through the window: a larger delay
    // becomes the target, and with bFirstLarger the walk stops at the first one. Drops the samples older than
    // the window. The target in ms, 0 when there is none.
    int32_t UpdateStartTarget(bool bFirstLarger);
    void ClearStartTarget();

    int32_t GetCount() const;
    int32_t GetWindow() const;

private:
    // Under the lock: removes what lies more than the window before the newest sample.
    void DropOldLocked();

    mutable CRITICAL_SECTION m_cs;
    std::map<int64_t, int32_t> m_samples; // negated time (ms) -> delay (ms): the newest first
    int32_t m_nWindowMs = kDefaultWindowMs;
    int32_t m_nStartTargetMs = 0;
};
