// The receiving side of a demo call: engine B, which plays what A sends into the received WAV. A's driver sees it
// through ISideB, whether B runs in the same process (CEngineSideB) or in a second one (CRemoteSideB, which
// forwards to a CEngineSideB there).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/demo/delay_line.h"
#include "tools/demo/engine_figures.h"
#include "tools/demo/host_setup.h"
#include "tools/demo/stall_watch.h"
#include "zavo_engine.h"

namespace zavo_demo {

// A's user identifier: B receives every packet under it.
constexpr uint32_t kUidA = 1001;

// B's figures as they reach A's driver. Plain records: they cross between the two processes of one binary as is.
struct SSideBStatus {
    int32_t nReceived = 0; // packets handed to B's engine
    SFiguresNow figures;
};

// Stalls of B's process that B's own watch saw (none when B shares A's process, whose watch sees them).
constexpr int kMaxReportedStalls = 16;

struct SSideBFinal {
    int32_t nReceived = 0;
    SP_ENG_CALL_STAT call{};
    SP_ENG_STAT stat{};
    double dRecordedSeconds = 0; // B's recorder, from StartRecorder to StopRecorder
    SStageShares shares;
    int32_t nStalls = 0;
    STimeSpan aStalls[kMaxReportedStalls];
    // B's handler, host code 1 by its state (second value): ended, started, still sending, other; the last values.
    int32_t anStreamEvents[4] = {};
    int32_t anLastStreamValues[2] = {};
};

// Failures come back as the failing result (or -1) with what failed in *pWhat.
class ISideB : public IPacketReceiver {
public:
    virtual ~ISideB() = default;
    // The figures for the status line.
    virtual int32_t Status(SSideBStatus* pStatus, std::string* pWhat) = 0;
    // After A's end of stream has crossed: B plays out, stops its recorder and its engine, and reports.
    virtual int32_t Finish(SSideBFinal* pFinal, std::string* pWhat) = 0;
};

// Engines are destroyed the one way hosts may destroy them.
struct SEngineDeleter {
    void operator()(CSpeechEngine* p) const { ZAVO_DestroyEngine(p); }
};
using EnginePtr = std::unique_ptr<CSpeechEngine, SEngineDeleter>;

class CStreamEvents : public CEngineEventHandler {
public:
    int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) override;
    std::atomic<int32_t> anStream[4] = {}; // by value 2; [3]: any other value
    std::atomic<int32_t> nLastValue1{0}, nLastValue2{0};
};

// B's engine in this process, on its own endpoints ("B Speakers", "B Mic") with its microphone off. With a stall
// watch (B in a process of its own), B reports that process's stalls.
class CEngineSideB : public ISideB {
public:
    // Creates, sets up and starts B (and its recorder with options.bRecord); null with the failing call's result
    // in *pnError and its name in *pWhat.
    static std::unique_ptr<CEngineSideB> Create(const SCallOptions& options, const SCallPaths& paths,
                                                int32_t* pnError, std::string* pWhat,
                                                const CStallWatch* pWatch = nullptr);

    void Packet(const uint8_t* pData, int32_t nLen) override;
    void Eos() override;
    int32_t Status(SSideBStatus* pStatus, std::string* pWhat) override;
    int32_t Finish(SSideBFinal* pFinal, std::string* pWhat) override;

private:
    CEngineSideB(bool bRecord, const CStallWatch* pWatch) : m_bRecord(bRecord), m_pWatch(pWatch) {}

    const bool m_bRecord;
    const CStallWatch* const m_pWatch;
    std::chrono::steady_clock::time_point m_tRecordStart;
    std::atomic<int32_t> m_nReceived{0};
    CStreamEvents m_events; // outlives the engine that calls it
    EnginePtr m_pEngine;
    std::unique_ptr<CFigureSampler> m_pFigures; // goes before the engine it samples
};

} // namespace zavo_demo
