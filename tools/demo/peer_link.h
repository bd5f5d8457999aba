// One end of the link between the two processes of a demo call: an AF_UNIX SOCK_SEQPACKET socket carrying one
// message per datagram, a 32-bit kind followed by its payload. What arrives is the other process's word: the
// receiver checks lengths and kinds before it uses a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavo_demo {

class CPeerLink {
public:
    // Payloads above this size are refused on both ends.
    static constexpr size_t kMaxPayload = 64 * 1024;

    // Takes ownership of a connected SOCK_SEQPACKET socket (marked close-on-exec here).
    explicit CPeerLink(int nFd);
    ~CPeerLink();
    CPeerLink(const CPeerLink&) = delete;
    CPeerLink& operator=(const CPeerLink&) = delete;

    // A connected pair, both close-on-exec. False when the system refuses.
    static bool MakePair(int anFd[2]);
    // True when nFd is an AF_UNIX SOCK_SEQPACKET socket.
    static bool IsSeqPacketSocket(int nFd);

    // Closes this end now: the peer reads the end of the link.
    void Close();

    // One message; false when it is too long or the peer is gone or has stopped reading for a while. Safe to call
    // from two threads: each message is one datagram.
    bool Send(uint32_t uKind, const void* pPayload, size_t nLen);

    enum class ERecv { Ok, TimedOut, Closed, Bad };
    // Waits at most nTimeoutMs for the next message. Bad: shorter than its kind or longer than kMaxPayload.
    ERecv Receive(int nTimeoutMs, uint32_t* puKind, std::vector<uint8_t>* pPayload);

private:
    int m_nFd;
    std::vector<uint8_t> m_buffer;
};

} // namespace zavo_demo
