// The statistics window that the product topology carries: a watch list of the nodes whose figures it would
// show (speaker 0's render device, the speakers' jitter buffers, the demultiplexer) and a thread of its own.
// Nothing switches it on, and this platform has no window system to show it on: its thread, were it started,
// would only wait until the window is closed.
#pragma once

#include <array>
#include <cstdint>

#include "comp/libKXEng/base/sys_thread.h"
#include "platform/win/types.h"

class CAudRndBase;
class CJitterEx;
class CDmx;

// The watch list. Touched on the host's thread only.
class CStatBase {
public:
    static constexpr int32_t kMaxJitters = 100;

    CAudRndBase* GetRender() const { return m_pRender; }
    int32_t GetJitterCount() const { return m_nJitters; }
    CDmx* GetDmx() const { return m_pDmx; }

protected:
    // Takes the nodes to watch, at most kMaxJitters of the jitter buffers (null ones are left out).
    void Watch(CAudRndBase* pRender, CJitterEx* const* apJitters, int32_t nJitters, CDmx* pDmx);
    void ClearWatch();

private:
    CAudRndBase* m_pRender = nullptr;
    std::array<CJitterEx*, kMaxJitters> m_apJitters{};
    int32_t m_nJitters = 0;
    CDmx* m_pDmx = nullptr;
};

// The window's thread: it runs from Open until Close posts the close.
class CStatWin : public CStatBase, public CSysThread {
public:
    CStatWin();
    // Closes a window still open.
    ~CStatWin() override;

protected:
    // Starts the thread and waits until its body runs, so that any destructor may close the window: 0, or 1
    // when the thread (or one of its events) could not be made.
    int32_t Open();
    // Posts the close and waits for the thread; nothing when none runs.
    void Close();
    DWORD SysThreadProc() override;

private:
    // Auto-reset; null when they could not be made.
    HANDLE m_hRunning;
    HANDLE m_hClose;
};

class CStat : public CStatWin {
public:
    // The switch is off from construction and nothing turns it on, so the window is never shown.
    bool IsEnabled() const { return m_bEnabled; }
    // When switched on: fills the watch list and opens the window.
    void Start(CAudRndBase* pRender, CJitterEx* const* apJitters, int32_t nJitters, CDmx* pDmx);
    // When switched on: closes the window, waits for its thread and clears the watch list.
    void Stop();

private:
    bool m_bEnabled = false;
};
