// The demultiplexer driven directly: channel assignment, pre-emption, the idle sweep, ends of stream, muting,
// statistics and the occupancy periods, on the manual clock (also past 2^32 ms).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comp/libKXEng/graph/topo_ctx.h"
#include "comp/libKXEng/netsrc/dmx.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

using netsrctest::Bytes;

constexpr int64_t kMs = 10000;

// A demultiplexer of five channels in a context with an event log, started at the clock's start.
struct DmxRig {
    explicit DmxRig(int64_t nStartMs = 10000) : clock(nStartMs * kMs), nStartMs(nStartMs)
    {
        ctx.SetEventSink(&events);
        dmx.SetOwner(&ctx);
        EXPECT_EQ(dmx.SetChannelCount(5), 0);
        Start();
    }

    // Starts the node: every chain first receives an end of stream.
    void Start()
    {
        dmx.StartParser();
        EXPECT_EQ(Drain(nullptr), "0:E 1:E 2:E 3:E 4:E");
    }
    ~DmxRig() { dmx.SetOwner(nullptr); }

    // Moves the clock to t ms after the start.
    void At(int64_t nMs) { clock.AdvanceMs(nStartMs + nMs - static_cast<int64_t>(GetTickCount64())); }

    // Feeds one buffer and drains every channel: "pin:E" for an end of stream, "pin:P" for a packet, "pin:M" for
    // a muted packet, in pin order.
    std::string Feed(CDatBuf* pBuf)
    {
        dmx.ProcessInput(0, pBuf);
        return Drain(pBuf);
    }
    std::string Drain(CDatBuf* pBuf)
    {
        std::string strOut;
        for (int32_t nPin = 0; nPin < dmx.GetChannelCount(); ++nPin) {
            for (;;) {
                auto pOut = netsrctest::Fresh(2560);
                const int32_t nRes = dmx.ProcessOutput(nPin, pOut.Get());
                if (nRes != 0) {
                    EXPECT_EQ(nRes, RES_NEED_INPUT);
                    break;
                }
                const netsrctest::FrameRecord r = netsrctest::Describe(nPin, pOut.Get());
                char cKind = 'P';
                if (r.nFlags == DBF_EOS) {
                    EXPECT_EQ(r.nLength, 0);
                    EXPECT_FALSE(r.bHasType);
                    cKind = 'E';
                } else if (pBuf != nullptr) {
                    if ((r.nFlags & DBF_MUTE) != 0) cKind = 'M';
                    uint8_t* pData = nullptr;
                    int32_t nLen = 0;
                    pBuf->GetData(&nLen, &pData);
                    EXPECT_EQ(r.data, Bytes(pData, pData + nLen));
                    EXPECT_EQ(r.nFlags & ~DBF_MUTE, pBuf->GetFlags());
                    EXPECT_EQ(r.nTimestamp, pBuf->GetTimestamp());
                }
                if (!strOut.empty()) strOut += ' ';
                strOut += std::to_string(nPin) + ':' + cKind;
            }
        }
        return strOut;
    }
    // A packet ('P'), end of stream ('E') or unreadable packet ('G') of stream cKey, arriving t ms after start.
    std::string Step(char cKind, char cKey, int64_t nMs)
    {
        const uint32_t nId = static_cast<uint32_t>(cKey);
        Bytes bytes = cKind == 'E'   ? netsrctest::Eos(3, nId)
                      : cKind == 'G' ? netsrctest::Hex("00 04 00")
                                     : netsrctest::Audio(2, 0xFC, nId, 0, 1, 2, 5, netsrctest::Frames(1, 12));
        auto pBuf = netsrctest::Packet(bytes, DBF_STAMP, (nStartMs + nMs) * kMs);
        return Feed(pBuf.Get());
    }
    // Events as "A1 C0" (key as a letter, value).
    std::string Events()
    {
        std::string strOut;
        for (const auto& e : events.Take()) {
            EXPECT_EQ(e.nCode, 3000);
            if (!strOut.empty()) strOut += ' ';
            strOut += static_cast<char>(e.nValue1);
            strOut += std::to_string(e.nValue2);
        }
        return strOut;
    }
    // The counters as "err out pre pur idle".
    std::string Counters() const
    {
        DmxStat stat{};
        EXPECT_EQ(dmx.GetStat(&stat), 0);
        return std::to_string(stat.nErrPkt) + ' ' + std::to_string(stat.nOutOfCh) + ' ' +
               std::to_string(stat.nPreempt) + ' ' + std::to_string(stat.nPurged) + ' ' + std::to_string(stat.nIdle);
    }

    testkit::CManualClockScope clock;
    int64_t nStartMs;
    CTopoCtx ctx;
    netsrctest::CEventLog events;
    CDmx dmx;
};

struct Step {
    char cKind; // 'P' packet, 'E' end of stream, 'G' garbage, 'S' speaker off, 'O' speaker on
    char cKey;
    int64_t nMs;
    const char* pszOutputs;
    const char* pszEvents;
};

struct Scenario {
    const char* pszName;
    std::vector<Step> steps;
    const char* pszCounters; // "err out pre pur idle" at the end
};

const std::vector<Step> kFillAll = {
    {'P', 'A', 0, "0:P", "A1"}, {'P', 'B', 1, "1:P", "B1"}, {'P', 'C', 2, "2:P", "C1"},
    {'P', 'D', 3, "3:P", "D1"}, {'P', 'E', 4, "4:P", "E1"},
};

std::vector<Step> AfterFill(std::vector<Step> more)
{
    std::vector<Step> steps = kFillAll;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(Dmx, ChannelAssignmentScenarios)
{
    const std::vector<Scenario> scenarios = {
        {"sixth stream within a second is dropped",
         AfterFill({{'P', 'F', 500, "", ""}, {'P', 'A', 600, "0:P", ""}, {'P', 'C', 700, "2:P", ""}}),
         "0 1 0 0 0"},
        {"a channel silent for 1.2 s is taken over",
         AfterFill({{'P', 'A', 1200, "0:P", ""},
                    {'P', 'B', 1200, "1:P", ""},
                    {'P', 'D', 1200, "3:P", ""},
                    {'P', 'E', 1200, "4:P", ""},
                    {'P', 'F', 1250, "2:E 2:P", "C0 F1"},
                    {'P', 'F', 1260, "2:P", ""},
                    {'P', 'C', 1270, "", ""}}),
         "0 1 1 0 0"},
        {"a stream silent for 5 s is swept by another stream's packet",
         {{'P', 'A', 0, "0:P", "A1"},
          {'P', 'B', 1000, "1:P", "B1"},
          {'P', 'B', 4999, "1:P", ""},
          {'P', 'B', 5001, "0:E 1:P", "A0"},
          {'P', 'A', 5100, "2:P", "A1"}},
         "0 0 0 1 3"},
        {"an end of stream ends its own stream, then sweeps one silent for more than 5 s",
         {{'P', 'A', 0, "0:P", "A1"},
          {'P', 'B', 0, "1:P", "B1"},
          {'P', 'A', 5000, "0:P", ""}, // B silent for exactly 5 s stays
          {'E', 'A', 5001, "0:E 1:E", "A0 B0"}},
         "0 0 0 1 5"},
        {"ends of stream free their channels and move the search on",
         AfterFill({{'E', 'B', 10, "1:E", "B0"},
                    {'E', 'D', 11, "3:E", "D0"},
                    {'P', 'F', 12, "1:P", "F1"},
                    {'E', 'Z', 13, "", ""},
                    {'E', 'D', 14, "", ""},
                    {'P', 'G', 15, "3:P", "G1"}}),
         "0 0 0 0 0"},
        {"unreadable packets and the speaker switch",
         {{'G', 'A', 0, "", ""},
          {'P', 'A', 1, "0:P", "A1"},
          {'S', 0, 0, "", ""},
          {'P', 'A', 2, "0:M", ""},
          {'P', 'B', 3, "1:M", "B1"},
          {'O', 0, 0, "", ""},
          {'P', 'A', 4, "0:P", ""}},
         "1 0 0 0 3"},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.pszName);
        DmxRig rig;
        for (const Step& st : sc.steps) {
            SCOPED_TRACE(std::string(1, st.cKind) + st.cKey + " at " + std::to_string(st.nMs));
            if (st.cKind == 'S' || st.cKind == 'O') {
                rig.dmx.EnableSpeaker(st.cKind == 'O');
                EXPECT_EQ(rig.dmx.IsSpeakerEnabled(), st.cKind == 'O');
                continue;
            }
            EXPECT_EQ(rig.Step(st.cKind, st.cKey, st.nMs), st.pszOutputs);
            EXPECT_EQ(rig.Events(), st.pszEvents);
        }
        EXPECT_EQ(rig.Counters(), sc.pszCounters);
    }
}

TEST(Dmx, UserIdKeysTheChannel)
{
    DmxRig rig;
    const Bytes audio = netsrctest::Audio(2, 0xFC, 9, 0, 1, 2, 5, netsrctest::Frames(1, 12));
    const uint64_t nUserA = 0x0000000500000041ull;
    const uint64_t nUserB = 0x0000000600000041ull;
    auto pA = netsrctest::Packet(audio, DBF_STAMP | DBF_UID | DBF_UIDPKT, 1 * kMs, nUserA);
    auto pB = netsrctest::Packet(audio, DBF_STAMP | DBF_UID | DBF_UIDPKT, 2 * kMs, nUserB);
    EXPECT_EQ(rig.Feed(pA.Get()), "0:P");
    EXPECT_EQ(rig.Feed(pB.Get()), "1:P");
    // The event carries the key's low half; both users share it here.
    EXPECT_EQ(rig.Events(), "A1 A1");
    // The end of a user's stream, as the network source writes it (no stream identifier in the header).
    auto pEnd = netsrctest::Packet(netsrctest::Eos(3, 0, 0x40), DBF_STAMP | DBF_UID | DBF_UIDPKT, 3 * kMs, nUserB);
    EXPECT_EQ(rig.Feed(pEnd.Get()), "1:E");
    DmxStat stat{};
    ASSERT_EQ(rig.dmx.GetStat(&stat), 0);
    EXPECT_EQ(stat.aCh[0].nKeyLo, 0x41);
    EXPECT_EQ(stat.aCh[0].nKeyHi, 5);
    EXPECT_EQ(stat.aCh[0].nState, 1);
    EXPECT_EQ(stat.aCh[1].nKeyHi, 6);
    EXPECT_EQ(stat.aCh[1].nState, 2);
    EXPECT_EQ(stat.aCh[2].nState, 0);
    EXPECT_EQ(rig.dmx.GetStat(nullptr), RES_NULLPOINTER);
}

TEST(Dmx, PinsTypesAndChannelCount)
{
    DmxRig rig;
    EXPECT_STREQ(rig.dmx.GetName(), "dmx");
    int32_t nCount = 0;
    EXPECT_EQ(rig.dmx.GetOutputCount(&nCount), 0);
    EXPECT_EQ(nCount, 5);
    EXPECT_EQ(rig.dmx.SetChannelCount(0), RES_FAIL);
    EXPECT_EQ(rig.dmx.SetChannelCount(-2), RES_FAIL);
    EXPECT_EQ(rig.dmx.GetChannelCount(), 5);
    CParStrmType* pType = nullptr;
    ASSERT_EQ(rig.dmx.GetInputType(0, 0, &pType), 0);
    EXPECT_EQ(pType->GetMajorType(), 3);
    EXPECT_EQ(pType->GetSubType(), 0x3001);
    pType->Release();
    EXPECT_EQ(rig.dmx.GetInputType(0, 1, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(rig.dmx.GetInputType(1, 0, &pType), RES_INVALIDARG);
    ASSERT_EQ(rig.dmx.GetOutputType(4, 0, &pType), 0);
    pType->Release();
    EXPECT_EQ(rig.dmx.GetOutputType(5, 0, &pType), RES_INVALIDARG);
    EXPECT_EQ(rig.dmx.SetOutputType(4, nullptr), 0);
    EXPECT_EQ(rig.dmx.SetOutputType(5, nullptr), RES_INVALIDARG);
    BufferReq req{};
    ASSERT_EQ(rig.dmx.GetOutputBufferReq(4, &req), 0);
    EXPECT_EQ(req.nBytes, 2560);
    ASSERT_EQ(rig.dmx.GetInputBufferReq(0, &req), 0);
    EXPECT_EQ(req.nBytes, 2560);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(rig.dmx.ProcessInput(1, nullptr), RES_INVALIDARG);
    auto pOut = netsrctest::Fresh();
    EXPECT_EQ(rig.dmx.ProcessOutput(5, pOut.Get()), RES_INVALIDARG);
    // A new count gives a fresh table whose channels start with an end of stream and follow the speaker switch.
    rig.dmx.EnableSpeaker(false);
    ASSERT_EQ(rig.dmx.SetChannelCount(2), 0);
    EXPECT_EQ(rig.Step('P', 'A', 0), "0:E 0:M 1:E");
    // The speaker switch outlives Stop and Start.
    rig.dmx.StopParser();
    rig.dmx.StartParser();
    EXPECT_EQ(rig.Step('P', 'A', 1), "0:E 0:M 1:E");
}

TEST(Dmx, NullInputSweepsAtThePresentTime)
{
    DmxRig rig;
    EXPECT_EQ(rig.Step('P', 'A', 0), "0:P");
    rig.At(4000);
    EXPECT_EQ(rig.Feed(nullptr), "");
    rig.At(6000);
    EXPECT_EQ(rig.Feed(nullptr), "0:E");
    EXPECT_EQ(rig.Events(), "A1 A0");
    EXPECT_EQ(rig.Counters(), "0 0 0 1 5");
}

// The same timeline before, across and after the 2^32 ms point of the clock.
TEST(Dmx, OccupancyPeriodsAndStopLines)
{
    const int64_t kWrapMs = int64_t{1} << 32;
    for (int64_t nStartMs : {int64_t{10000}, kWrapMs - 500, kWrapMs - 3000, kWrapMs + 10000}) {
        SCOPED_TRACE(nStartMs);
        testkit::CDebugOutputCapture log;
        DmxRig rig(nStartMs);
        rig.Step('P', 'A', 0);
        rig.Step('P', 'B', 0);
        rig.At(100);
        rig.Step('P', 'C', 100);
        rig.At(300);
        rig.Step('E', 'C', 300);
        rig.At(1000);
        rig.dmx.StopParser();
        EXPECT_EQ(log.Joined(),
                  "[RTLOG] [info][Dmx][StopParser] ch 5, nErrPkt 0, nHb 0, nIdle 3, nOutOfCh 0, nPreempt 0, nPurged 0\n"
                  "[RTLOG] [info][Dmx][StopParser] anChTime 0\n"
                  "[RTLOG] [info][Dmx][StopParser] anChTime 100\n"
                  "[RTLOG] [info][Dmx][StopParser] anChTime 200\n"
                  "[RTLOG] [info][Dmx][StopParser] anChTime 0\n");
        DmxStat stat{};
        rig.dmx.GetStat(&stat);
        // Stop closes the period that still ran (two streams active, 700 ms).
        EXPECT_EQ(stat.anChTime[0], 0);
        EXPECT_EQ(stat.anChTime[1], 800);
        EXPECT_EQ(stat.anChTime[2], 200);
        EXPECT_EQ(stat.anChTime[3], 0);
        EXPECT_EQ(stat.nIdle, 5);

        // After a restart (the search goes on after the channel that ended last), a stream silent for 6 s is
        // swept by the next packet.
        rig.Start();
        rig.Events();
        EXPECT_EQ(rig.Step('P', 'A', 1000), "3:P");
        rig.At(7001);
        EXPECT_EQ(rig.Step('P', 'B', 7001), "3:E 4:P");
        EXPECT_EQ(rig.Events(), "A1 B1 A0");
    }
}

// Occupancy period k runs while k + 1 channels are active (four or more in the last), whatever the table's size;
// the stop closes what still runs.
TEST(Dmx, OccupancyCountsTheActiveChannels)
{
    struct Arrival {
        char cKind; // 'P' packet, 'E' end of stream
        char cKey;
        int64_t nMs;
    };
    struct Case {
        const char* pszName;
        int32_t nChannels;
        std::vector<Arrival> arrivals;
        int64_t nStopMs;
        std::vector<int32_t> anChTime;
    };
    const std::vector<Case> cases = {
        {"one stream ended by its end of stream", 5, {{'P', 'A', 0}, {'E', 'A', 2000}}, 3000, {2000, 0, 0, 0}},
        {"one stream still active at the stop", 5, {{'P', 'A', 0}, {'P', 'A', 1000}}, 1500, {1500, 0, 0, 0}},
        // B's packet at 5.5 s first opens its channel, then the sweep ends A.
        {"a stream ended by the idle sweep", 5, {{'P', 'A', 0}, {'P', 'B', 5500}}, 6000, {6000, 0, 0, 0}},
        {"five streams: four or more in the last period", 5,
         {{'P', 'A', 0}, {'P', 'B', 100}, {'P', 'C', 200}, {'P', 'D', 300}, {'P', 'E', 400}}, 1000,
         {100, 100, 100, 700}},
        {"four channels", 4, {{'P', 'A', 0}, {'P', 'B', 100}, {'P', 'C', 200}, {'P', 'D', 300}}, 1000,
         {100, 100, 100, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        DmxRig rig;
        ASSERT_EQ(rig.dmx.SetChannelCount(c.nChannels), 0);
        rig.dmx.StartParser();
        rig.Drain(nullptr);
        for (const Arrival& a : c.arrivals) {
            rig.At(a.nMs);
            rig.Step(a.cKind, a.cKey, a.nMs);
        }
        rig.At(c.nStopMs);
        rig.dmx.StopParser();
        DmxStat stat{};
        ASSERT_EQ(rig.dmx.GetStat(&stat), 0);
        EXPECT_EQ(std::vector<int32_t>(std::begin(stat.anChTime), std::end(stat.anChTime)), c.anChTime);
        EXPECT_EQ(stat.nIdle, c.nChannels) << "every channel idle after the stop";
    }
}

} // namespace
