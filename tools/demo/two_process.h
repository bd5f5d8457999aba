// A demo call with B in a second process: the demo re-runs itself as side B ("--side-b FD") with one end of a
// socket pair. A's delay line forwards packets and the end of stream over it; B answers A's status queries and,
// at the end, reports its figures; then it exits and A analyses what B wrote.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tools/demo/child_process.h"
#include "tools/demo/peer_link.h"
#include "tools/demo/side_b.h"

namespace zavo_demo {

// A's bounded waits for B: its start-up (an engine and a sound system, slow under the sanitizers), one answer,
// the end of the call (B plays out first) and the end of B's process.
struct SSideBTimeouts {
    int nReadyMs = 30000;
    int nAnswerMs = 5000;
    int nFinalMs = 20000;
    int nExitMs = 10000;
};

// A's view of B in the other process. Every failure names the cause in one line; a child that hangs is killed.
class CRemoteSideB : public ISideB {
public:
    // Starts exe (this program) as side B and waits until B's engine runs; null with the reason in *pWhat.
    static std::unique_ptr<CRemoteSideB> Start(const std::string& exe, const SCallOptions& options,
                                               const SCallPaths& paths, std::string* pWhat,
                                               const SSideBTimeouts& timeouts = {});
    ~CRemoteSideB() override;

    // Called on A's delay-line thread; a link that has failed drops what follows.
    void Packet(const uint8_t* pData, int32_t nLen) override;
    void Eos() override;
    int32_t Status(SSideBStatus* pStatus, std::string* pWhat) override;
    // Also waits for B's process to end.
    int32_t Finish(SSideBFinal* pFinal, std::string* pWhat) override;

private:
    CRemoteSideB(int nFd, const SSideBTimeouts& timeouts) : m_timeouts(timeouts), m_link(nFd) {}
    // Waits for B's next message, which must be of uKind with exactly nLen bytes of payload.
    bool Await(uint32_t uKind, void* pRecord, size_t nLen, int nTimeoutMs, std::string* pWhat);
    // Why B is gone, once it has been reaped (killed when it does not end in time).
    std::string Gone();

    const SSideBTimeouts m_timeouts;
    CChildProcess m_child; // reaped after the link has closed
    CPeerLink m_link;
    std::atomic<bool> m_bBroken{false};
};

// Side B's process: options.nSideBFd is its end of the link. Returns the exit code: 0 after a call that ended as
// A asked, 1 when the engine or the link failed, 2 when the descriptor is not a link.
int RunSideBProcess(const SCallOptions& options);

} // namespace zavo_demo
