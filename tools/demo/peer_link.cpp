#include "tools/demo/peer_link.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace zavo_demo {

namespace {

// A peer that stops reading blocks a send at most this long.
constexpr int kSendTimeoutMs = 2000;

} // namespace

CPeerLink::CPeerLink(int nFd) : m_nFd(nFd), m_buffer(sizeof(uint32_t) + kMaxPayload + 1)
{
    fcntl(m_nFd, F_SETFD, FD_CLOEXEC);
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    setsockopt(m_nFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

CPeerLink::~CPeerLink()
{
    Close();
}

void CPeerLink::Close()
{
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = -1;
}

bool CPeerLink::MakePair(int anFd[2])
{
    return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, anFd) == 0;
}

bool CPeerLink::IsSeqPacketSocket(int nFd)
{
    int nType = 0, nDomain = 0;
    socklen_t nTypeLen = sizeof nType, nDomainLen = sizeof nDomain;
    return getsockopt(nFd, SOL_SOCKET, SO_TYPE, &nType, &nTypeLen) == 0 &&
           getsockopt(nFd, SOL_SOCKET, SO_DOMAIN, &nDomain, &nDomainLen) == 0 && nType == SOCK_SEQPACKET &&
           nDomain == AF_UNIX;
}

bool CPeerLink::Send(uint32_t uKind, const void* pPayload, size_t nLen)
{
    if (nLen > kMaxPayload) return false;
    iovec aIov[2] = {{&uKind, sizeof uKind}, {const_cast<void*>(pPayload), nLen}};
    msghdr msg{};
    msg.msg_iov = aIov;
    msg.msg_iovlen = nLen ? 2 : 1;
    ssize_t n;
    do {
        n = sendmsg(m_nFd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof uKind + nLen);
}

CPeerLink::ERecv CPeerLink::Receive(int nTimeoutMs, uint32_t* puKind, std::vector<uint8_t>* pPayload)
{
    pollfd pfd{m_nFd, POLLIN, 0};
    int nReady;
    do {
        nReady = poll(&pfd, 1, nTimeoutMs);
    } while (nReady < 0 && errno == EINTR);
    if (nReady == 0) return ERecv::TimedOut;
    if (nReady < 0) return ERecv::Closed;
    iovec iov{m_buffer.data(), m_buffer.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(m_nFd, &msg, 0);
    } while (n < 0 && errno == EINTR);
    // 0 is the end of the link only once the peer has hung up; else it was an empty datagram.
    if (n < 0 || (n == 0 && (pfd.revents & POLLHUP))) return ERecv::Closed;
    // The buffer holds one byte more than the longest message, so an over-long one shows even without MSG_TRUNC.
    if ((msg.msg_flags & MSG_TRUNC) || size_t(n) < sizeof(uint32_t) || size_t(n) > sizeof(uint32_t) + kMaxPayload)
        return ERecv::Bad;
    std::memcpy(puKind, m_buffer.data(), sizeof(uint32_t));
    pPayload->assign(m_buffer.begin() + sizeof(uint32_t), m_buffer.begin() + n);
    return ERecv::Ok;
}

} // namespace zavo_demo
