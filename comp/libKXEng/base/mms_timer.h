// The shared 20 ms multimedia timer. Clients register an auto-reset event with a period that is a multiple of
// 20 ms; one process-wide timer ticks every 20 ms and sets each client's event on the ticks that are multiples of
// its period / 20. Render devices wake from it (20 ms), the test-sound feeder too (80 ms).
#pragma once

#include <atomic>

#include "platform/win/types.h"

class CMMSTimer {
public:
    CMMSTimer() = default;
    // Unregisters and closes the event.
    ~CMMSTimer();
    CMMSTimer(const CMMSTimer&) = delete;
    CMMSTimer& operator=(const CMMSTimer&) = delete;

    // 1 when registered (a client already registered keeps its first period), 0 when the period is not a
    // positive multiple of 20 or the registration failed: the event could not be made (tried once), the shared
    // timer could not be started, or the map could not take the client. A refused client has no entry. Creates
    // the client's event on first use.
    int Register(int nPeriodMs);
    // Removes the client; the last one stops the shared timer.
    void Unregister();

    // For a record that drives a private timer (a capture device's own 20 ms timer): kills the timer whose
    // identifier m_nPeriod holds, and closes the event.
    void Close();

    HANDLE GetEvent() const { return m_hEvent; }

    // Whether the shared timer runs now (it runs while any client is registered).
    static bool IsSharedTimerRunning();
    // For tests: while set, every Register fails (returns 0) and changes nothing.
    static void FailRegistrationsForTest(bool bFail);
    // The ticks of the shared timer so far in this process (never reset): a client at period P is woken on the
    // ticks that are multiples of P / 20.
    static unsigned long long GetTicks();

    // The client's event, null until the first registration.
    HANDLE m_hEvent = nullptr;
    // The registered period in ms; in a private-timer record, the timer identifier. A registration writes it
    // under the shared lock while the client's own thread reads it to time its waits.
    std::atomic<UINT> m_nPeriod{0};
};
