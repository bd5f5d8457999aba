// A child process the demo starts and always reaps: waits are bounded, a child that outstays them is killed, and
// one still running when the object goes is killed and reaped then.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zavo_demo {

class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Runs exe with args (argv[0] is exe). Every descriptor of this process marked close-on-exec stays behind;
    // nKeepFd (-1: none) is passed on. False with the reason in *pWhat.
    bool Spawn(const std::string& exe, const std::vector<std::string>& args, int nKeepFd, std::string* pWhat);

    // Waits at most nMs for the child to end; true once it has ended and been reaped (at once without a child).
    bool WaitExit(int nMs);
    // Kills the child and reaps it.
    void Kill();

    // True when the child ended by exit(0).
    bool ExitedCleanly() const;
    // How the child ended: "exited with status N", "was killed by signal N" or "is still running".
    std::string Describe() const;

private:
    pid_t m_pid = -1;
    bool m_bEnded = false;
    int m_nStatus = 0;
};

} // namespace zavo_demo
