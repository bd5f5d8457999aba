// The receive side as the product graph wires it, for tests, the fuzz target and the benchmark: network source
// -> demultiplexer -> one product decoder per speaker -> a frame sink standing in for each jitter buffer. The
// sinks record what reaches them; an event log stands in for the engine's event sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "comp/libKXEng/graph/topo.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "comp/libKXEng/netsrc/kx_dec.h"
#include "comp/libKXEng/netsrc/net_src.h"

namespace netsrctest {

using Bytes = std::vector<uint8_t>;

// What a frame sink saw of one buffer.
struct FrameRecord {
    int nSpeaker = -1;
    int32_t nOffset = 0; // inside the memory block (a received packet starts at 0)
    int32_t nLength = 0;
    uint32_t nFlags = 0;
    int64_t nSeq = 0;
    int64_t nTimestamp = 0;
    int64_t nKey = 0;
    int32_t nUserLo = 0;
    int32_t nUserHi = 0;
    int32_t nSubType = 0; // of the attached stream type; 0 without one
    int32_t nRate = 0;
    int32_t nChannels = 0;
    int32_t nBitRate = 0;
    bool bHasType = false;
    Bytes data;
};

struct EventRecord {
    int32_t nCode;
    int32_t nValue1;
    int32_t nValue2;
};

// The engine's event sink: records every event; an optional hook runs on the raising thread first.
class CEventLog : public CEngineEventSink {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override;
    std::vector<EventRecord> Take();
    std::function<void(const EventRecord&)> fnHook;

private:
    std::mutex m_mutex;
    std::vector<EventRecord> m_events;
};

// Describes a buffer as the sinks record it.
FrameRecord Describe(int nSpeaker, const CDatBuf* pBuf);

// Checks what the sinks got for one packet handed to the network source: every end of stream is exactly one
// (no bytes, no type), and every frame lies inside the packet (as cut to the receive buffer) and carries its bytes
// there, with the decoder's flags and a stream type. Null when all holds, else what broke.
const char* CheckFrames(const std::vector<FrameRecord>& frames, const Bytes& packet);

// A jitter buffer's stand-in: one input, no output. It records every buffer, or only counts them.
class CFrameSink : public CParserBase {
public:
    struct Log {
        std::mutex mutex;
        std::vector<FrameRecord> frames;
        std::atomic<int64_t> nCount{0};
    };

    CFrameSink(int nSpeaker, Log* pLog, bool bRecord);

    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 0); }
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_OK; }
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return RES_FAIL; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) override;
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_NO_MORE_ITEMS; }
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t, BufferReq*) override { return RES_FAIL; }
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }

private:
    int m_nSpeaker;
    Log* m_pLog;
    bool m_bRecord;
};

class CReceivePath {
public:
    explicit CReceivePath(int nSpeakers = 5, bool bRecord = true);
    // Stops and dismantles the graph; the parsers go before the topology's context.
    ~CReceivePath();
    CReceivePath(const CReceivePath&) = delete;
    CReceivePath& operator=(const CReceivePath&) = delete;

    // Whether building and linking succeeded.
    bool IsBuilt() const { return m_bBuilt; }
    int32_t Start() { return m_topo.Start(); }
    int32_t Stop() { return m_topo.Stop(); }

    CNetSrc& Src() { return *m_pSrc; }
    CDmx& Dmx() { return *m_pDmx; }
    CKXDec& Dec(int nSpeaker) { return *m_decs[static_cast<size_t>(nSpeaker)]; }
    CEventLog& Events() { return m_events; }

    // Returns once every packet accepted so far has been handed through the chain.
    void WaitDelivered() const;
    std::vector<FrameRecord> TakeFrames();
    int64_t FrameCount() const { return m_log.nCount.load(); }

private:
    CTopo m_topo; // first: the parsers below must go before their context
    CEventLog m_events;
    CFrameSink::Log m_log;
    std::unique_ptr<CNetSrc> m_pSrc;
    std::unique_ptr<CDmx> m_pDmx;
    std::vector<std::unique_ptr<CKXDec>> m_decs;
    std::vector<std::unique_ptr<CFrameSink>> m_sinks;
    bool m_bBuilt = false;
};

} // namespace netsrctest
