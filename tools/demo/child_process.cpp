/*
 * Starts a child process with fork and exec and follows it until it has been reaped. Spawn stores
 * the pid, WaitExit polls for the end and Kill forces it; both keep the wait status that
 * ExitedCleanly and Describe decode. Once the child counts as ended, no method waits on or signals
 * the pid again, because the system may reuse the number for another process.
 */
#include "tools/demo/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zavo_demo {

CChildProcess::~CChildProcess()
{
    if (!WaitExit(0)) Kill();
}

bool CChildProcess::Spawn(const std::string& exe, const std::vector<std::string>& args, int nKeepFd,
                          std::string* pWhat)
{
    if (m_pid > 0) {
        *pWhat = "a child is already running";
        return false;
    }
    // Everything the child needs is built before the fork: between fork and exec only async-signal-safe calls.
    std::vector<std::string> argvText;
    argvText.reserve(args.size() + 1);
    argvText.push_back(exe);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argvText's own strings, so argvText must stay unchanged from here
    // until execv.
    for (std::string& s : argvText) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        *pWhat = std::string("cannot start a process: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Clearing the descriptor's flags drops close-on-exec in the child alone; the parent's
        // descriptor keeps its own.
        if (nKeepFd >= 0) fcntl(nKeepFd, F_SETFD, 0);
        execv(argv[0], argv.data());
        // A failed exec appears as exit status 127, not as false from Spawn. _exit leaves the
        // stdio buffers and exit handlers copied from the parent alone.
        _exit(127);
    }
    m_pid = pid;
    m_bEnded = false;
    return true;
}

bool CChildProcess::WaitExit(int nMs)
{
    if (m_pid <= 0 || m_bEnded) return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    for (;;) {
        // The child is polled before the deadline is tested, so WaitExit(0), as the destructor
        // calls it, still reaps a child that has already ended.
        const pid_t n = waitpid(m_pid, &m_nStatus, WNOHANG);
        if (n == m_pid || (n < 0 && errno != EINTR)) {
            m_bEnded = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CChildProcess::Kill()
{
    if (m_pid <= 0 || m_bEnded) return;
    kill(m_pid, SIGKILL);
    pid_t n;
    do {
        n = waitpid(m_pid, &m_nStatus, 0);
    } while (n < 0 && errno == EINTR);
    m_bEnded = true;
}

bool CChildProcess::ExitedCleanly() const
{
    return m_bEnded && WIFEXITED(m_nStatus) && WEXITSTATUS(m_nStatus) == 0;
}

std::string CChildProcess::Describe() const
{
    if (!m_bEnded) return "is still running";
    if (WIFEXITED(m_nStatus)) return "exited with status " + std::to_string(WEXITSTATUS(m_nStatus));
    if (WIFSIGNALED(m_nStatus)) return "was killed by signal " + std::to_string(WTERMSIG(m_nStatus));
    return "ended";
}

} // namespace zavo_demo
