#include "tools/demo/two_process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

#include "tools/demo/options.h"

namespace zavo_demo {

namespace {

// Message kinds. A to B: a packet (1 to kMaxPayload bytes), the end of stream, a status query and the end of the
// call, all but the packet without payload. B to A: each answer is one fixed record.
enum : uint32_t { kPacket = 1, kEos, kQuery, kFinish, kReady = 16, kStatus, kFinal };

struct SReady {
    int32_t nError = 0; // 0: B's engine runs; else the failing call's result
    char szWhat[124] = {};
};

// B's patience with a silent A, which queries B once a second during the call.
constexpr int kIdleTimeoutMs = 30000;

// Side B serves A's messages until the end of the call; 0 when the call ended as A asked.
int ServeSideA(CPeerLink& link, ISideB& side)
{
    uint32_t uKind = 0;
    std::vector<uint8_t> payload;
    std::string what;
    for (;;) {
        if (link.Receive(kIdleTimeoutMs, &uKind, &payload) != CPeerLink::ERecv::Ok) return 1;
        if (uKind != kPacket && !payload.empty()) return 1;
        switch (uKind) {
        case kPacket:
            if (payload.empty()) return 1;
            side.Packet(payload.data(), int32_t(payload.size()));
            break;
        case kEos:
            side.Eos();
            break;
        case kQuery: {
            SSideBStatus status;
            side.Status(&status, &what);
            if (!link.Send(kStatus, &status, sizeof status)) return 1;
            break;
        }
        case kFinish: {
            SSideBFinal final;
            side.Finish(&final, &what);
            return link.Send(kFinal, &final, sizeof final) ? 0 : 1;
        }
        default:
            return 1;
        }
    }
}

} // namespace

std::unique_ptr<CRemoteSideB> CRemoteSideB::Start(const std::string& exe, const SCallOptions& o,
                                                  const SCallPaths& paths, std::string* pWhat,
                                                  const SSideBTimeouts& timeouts)
{
    int anFd[2];
    if (!CPeerLink::MakePair(anFd)) {
        *pWhat = std::string("cannot make the link to side B: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<CRemoteSideB> p(new (std::nothrow) CRemoteSideB(anFd[0], timeouts));
    if (!p) {
        close(anFd[0]);
        close(anFd[1]);
        *pWhat = "out of memory";
        return nullptr;
    }
    const bool bSpawned = p->m_child.Spawn(exe, SideBArgs(o, paths.dir, anFd[1]), anFd[1], pWhat);
    close(anFd[1]); // the child's end now lives in the child only
    if (!bSpawned) return nullptr;
    SReady ready;
    if (!p->Await(kReady, &ready, sizeof ready, timeouts.nReadyMs, pWhat)) return nullptr;
    if (ready.nError != 0) {
        ready.szWhat[sizeof ready.szWhat - 1] = '\0';
        char szCode[16];
        std::snprintf(szCode, sizeof szCode, "0x%08x", unsigned(ready.nError));
        *pWhat = std::string("side B: ") + ready.szWhat + " returned " + szCode;
        return nullptr;
    }
    return p;
}

CRemoteSideB::~CRemoteSideB()
{
    // B ends when its link closes; one that does not is killed.
    m_link.Close();
    if (!m_child.WaitExit(m_timeouts.nExitMs)) m_child.Kill();
}

void CRemoteSideB::Packet(const uint8_t* pData, int32_t nLen)
{
    // A packet the link cannot carry is lost like one the network drops.
    if (nLen <= 0 || size_t(nLen) > CPeerLink::kMaxPayload || m_bBroken) return;
    if (!m_link.Send(kPacket, pData, size_t(nLen))) m_bBroken = true;
}

void CRemoteSideB::Eos()
{
    if (!m_bBroken && !m_link.Send(kEos, nullptr, 0)) m_bBroken = true;
}

int32_t CRemoteSideB::Status(SSideBStatus* pStatus, std::string* pWhat)
{
    if (m_bBroken || !m_link.Send(kQuery, nullptr, 0)) {
        *pWhat = Gone();
        return -1;
    }
    return Await(kStatus, pStatus, sizeof *pStatus, m_timeouts.nAnswerMs, pWhat) ? 0 : -1;
}

int32_t CRemoteSideB::Finish(SSideBFinal* pFinal, std::string* pWhat)
{
    if (m_bBroken || !m_link.Send(kFinish, nullptr, 0)) {
        *pWhat = Gone();
        return -1;
    }
    if (!Await(kFinal, pFinal, sizeof *pFinal, m_timeouts.nFinalMs, pWhat)) return -1;
    // The received WAV is complete once B's process has ended.
    if (!m_child.WaitExit(m_timeouts.nExitMs)) {
        m_child.Kill();
        *pWhat = "side B did not end after the call";
        return -1;
    }
    if (!m_child.ExitedCleanly()) {
        *pWhat = "side B " + m_child.Describe() + " after the call";
        return -1;
    }
    return 0;
}

bool CRemoteSideB::Await(uint32_t uKind, void* pRecord, size_t nLen, int nTimeoutMs, std::string* pWhat)
{
    uint32_t uGot = 0;
    std::vector<uint8_t> payload;
    switch (m_link.Receive(nTimeoutMs, &uGot, &payload)) {
    case CPeerLink::ERecv::Ok:
        if (uGot == uKind && payload.size() == nLen) {
            std::memcpy(pRecord, payload.data(), nLen);
            return true;
        }
        break;
    case CPeerLink::ERecv::TimedOut:
        m_bBroken = true;
        m_child.Kill();
        *pWhat = "side B did not answer within " + std::to_string(nTimeoutMs) + " ms and was stopped";
        return false;
    case CPeerLink::ERecv::Closed:
        *pWhat = Gone();
        return false;
    case CPeerLink::ERecv::Bad:
        break;
    }
    m_bBroken = true;
    *pWhat = "side B sent a malformed message";
    return false;
}

std::string CRemoteSideB::Gone()
{
    m_bBroken = true;
    if (!m_child.WaitExit(m_timeouts.nExitMs)) m_child.Kill();
    return "side B " + m_child.Describe() + " before the call ended";
}

int RunSideBProcess(const SCallOptions& o)
{
    if (!CPeerLink::IsSeqPacketSocket(o.nSideBFd)) {
        std::fprintf(stderr, "zavo_demo: --side-b %d is not a link to side A\n", int(o.nSideBFd));
        return 2;
    }
    CPeerLink link(o.nSideBFd);
    SReady ready;
    std::string what;
    SCallPaths paths;
    if (!CallPaths(o, &paths, &what) || !ConfigureSound(ESides::B, paths.configB, paths, &what)) {
        ready.nError = -1;
        std::snprintf(ready.szWhat, sizeof ready.szWhat, "%s", what.c_str());
        link.Send(kReady, &ready, sizeof ready);
        return 1;
    }
    const CLogFile log(paths.logB); // outlives B's engine
    const CStallWatch watch;
    int32_t nError = 0;
    const std::unique_ptr<CEngineSideB> pSide = CEngineSideB::Create(o, paths, &nError, &what, &watch);
    if (!pSide) {
        ready.nError = nError;
        std::snprintf(ready.szWhat, sizeof ready.szWhat, "%s", what.c_str());
    }
    if (!link.Send(kReady, &ready, sizeof ready) || !pSide) return 1;
    return ServeSideA(link, *pSide);
}

} // namespace zavo_demo
