// Helpers of the send-path tests: buffer sources standing in for the graph node, a packet reader, and a
// recording host sink and loop target.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libFormat/format.h"
#include "comp/libKXEng/graph/parser.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/netsink/mirel_enc.h"
#include "comp/libKXEng/netsink/net_loop_target.h"
#include "zavo_network_sink.h"

namespace netsinktest {

using Bytes = std::vector<uint8_t>;

// A fresh standalone buffer of nBytes with its memory attached; null when nBytes is 0 or less.
inline CDatBuf* NewBuffer(int32_t nBytes)
{
    CDatBuf* pBuf = nullptr;
    if (!CDatBuf::Create(&pBuf)) return nullptr;
    CDatBlk* pBlk = nullptr;
    if (nBytes > 0 && CDatBlk::Create(&pBlk, nBytes) == RES_OK) pBuf->AttachDatBlk(pBlk, 0, nBytes);
    return pBuf;
}

inline Bytes BufferBytes(const CDatBuf* pBuf)
{
    int32_t nLen = 0;
    uint8_t* pData = nullptr;
    pBuf->GetData(&nLen, &pData);
    return pData != nullptr ? Bytes(pData, pData + nLen) : Bytes();
}

// A packet as the receivers read it back.
struct ReadPacket {
    int nOpen = 0;        // fmt_dec_open's result
    int nEnd = 0;         // fmt_dec_next's last result (1 after the last frame)
    fmt_frm_t hdr{};
    std::vector<Bytes> frames;
    Bytes trailer;        // the bytes after the terminator: the level bytes
};

inline ReadPacket Read(const Bytes& packet)
{
    ReadPacket read;
    read.nOpen = fmt_dec_open(&read.hdr, packet.data(), static_cast<int>(packet.size()));
    if (read.nOpen != FMT_OK) return read;
    size_t nPos = static_cast<size_t>(read.hdr.ptr - packet.data());
    const uint8_t* pFrame = nullptr;
    int nLen = 0;
    while ((read.nEnd = fmt_dec_next(&read.hdr, &pFrame, &nLen)) == FMT_OK)
        read.frames.emplace_back(pFrame, pFrame + nLen);
    // Prefixed packets of versions 2 and 3: the bytes after the terminator are the level bytes.
    bool bWide = read.hdr.cVersion == 2 ? (read.hdr.cOptions & FMT_V2_WLEN) != 0 : (read.hdr.cOptions & FMT_V3_WLEN) != 0;
    if (read.nEnd == FMT_END && read.hdr.cVersion >= 2 && read.hdr.cType == FMT_TYPE_AUD) {
        size_t nPrefix = bWide ? 2 : 1;
        for (const Bytes& frame : read.frames) nPos += nPrefix + frame.size();
        nPos += nPrefix;
        if (nPos <= packet.size()) read.trailer.assign(packet.begin() + static_cast<long>(nPos), packet.end());
    }
    return read;
}

// A framer's sink that hands out standalone buffers of a fixed size and keeps what it is given.
class CPacketCollector : public CMirelEncSink {
public:
    explicit CPacketCollector(int32_t nBufferBytes = 3234) : m_nBufferBytes(nBufferBytes) {}

    int32_t GetPacketBuffer(CDatBuf** ppBuf) override
    {
        ++nBuffersGiven;
        *ppBuf = bNoBuffers ? nullptr : NewBuffer(m_nBufferBytes);
        return *ppBuf != nullptr ? RES_OK : RES_FAIL;
    }
    int32_t DeliverPacket(CDatBuf* pBuf) override
    {
        packets.push_back(BufferBytes(pBuf));
        flags.push_back(pBuf->GetFlags());
        capacities.push_back(pBuf->GetCapacity());
        return RES_OK;
    }
    uint16_t NextPacketNumber() override { return static_cast<uint16_t>(++nNumber); }

    std::vector<Bytes> packets;
    std::vector<uint32_t> flags;
    std::vector<int32_t> capacities;
    uint32_t nNumber = 0;
    int32_t nBuffersGiven = 0;
    bool bNoBuffers = false;

private:
    int32_t m_nBufferBytes;
};

// Stands in for the graph node around a node under test: output buffers of one size, nothing else.
class CBufferNotify : public CParserNotify {
public:
    explicit CBufferNotify(int32_t nBytes) : m_nBytes(nBytes) {}
    int32_t DeliverOutput(int32_t, CDatBuf*) override { return RES_OK; }
    int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf) override
    {
        *ppBuf = nPin == 0 ? NewBuffer(m_nBytes) : nullptr;
        return *ppBuf != nullptr ? RES_OK : RES_FAIL;
    }
    int32_t GetInputBuffer(int32_t, CDatBuf** ppBuf) override
    {
        *ppBuf = nullptr;
        return RES_FAIL;
    }
    int32_t PullInput(int32_t, CDatBuf*, int32_t) override { return RES_FAIL; }
    int32_t SendEventUpstream(int32_t, int32_t, int32_t, int32_t) override { return RES_FAIL; }

private:
    int32_t m_nBytes;
};

// One call the host sink or the loop target received.
struct SinkCall {
    std::string strOp; // "packet", "eos" or "loop"
    int32_t nNumber;   // -1 for "loop"
    Bytes data;
};

// Records every call; a packet whose first byte equals nBlockOnByte blocks in SendPacket until Unblock.
class CRecordingSink : public CNetworkSink, public CNetLoopTarget {
public:
    int32_t SendPacket(const void* pData, int32_t nLen, int32_t nNumber) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_calls.push_back({"packet", nNumber, Bytes(p, p + nLen)});
        m_cv.notify_all();
        if (nLen > 0 && p[0] == nBlockOnByte) {
            m_bInBlockedCall = true;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_bUnblocked; });
            m_bInBlockedCall = false;
        }
        return 77; // ignored by the engine
    }
    int32_t SendEOS(int32_t nNumber) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({"eos", nNumber, {}});
        m_cv.notify_all();
        return 77;
    }
    int32_t ReceiveNetPacket(const uint8_t* pData, int32_t nLen, int32_t nType) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({"loop", -1, Bytes(pData, pData + nLen)});
        nLoopType = nType;
        m_cv.notify_all();
        return RES_OK;
    }

    std::vector<SinkCall> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The numbers of the SendPacket calls, in order.
    std::vector<int32_t> PacketNumbers() const
    {
        std::vector<int32_t> numbers;
        for (const SinkCall& call : Calls())
            if (call.strOp == "packet") numbers.push_back(call.nNumber);
        return numbers;
    }
    // Waits (at most 5 s) until nCount calls have been made; false on time-out.
    bool WaitForCalls(size_t nCount) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_calls.size() >= nCount; });
    }
    bool WaitUntilBlocked() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_bInBlockedCall; });
    }
    void Unblock()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bUnblocked = true;
        m_cv.notify_all();
    }

    int nBlockOnByte = -1;
    std::atomic<int32_t> nLoopType{-1};

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<SinkCall> m_calls;
    bool m_bInBlockedCall = false;
    bool m_bUnblocked = false;
};

} // namespace netsinktest
