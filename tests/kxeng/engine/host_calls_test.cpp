// Host threads calling every operation of the engine and of its two device-control objects at random, with
// valid and invalid arguments, while a call runs over the virtual sound system: speech on the microphone, the
// engine's own packets fed back in by a host network thread under three speakers, the graph started, stopped
// and rebuilt in between. Every answer must be one of the codes the operation documents; the sanitizer build
// finds the races, and a watchdog ends the run with the operations in progress when it stops moving.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/vsound/feed.h"
#include "platform/vsound/vsound.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "zavo_engine.h"

namespace {

constexpr int32_t kNull = RES_NULLPOINTER;
constexpr int32_t kFail = RES_FAIL;
// The number also sets the life-cycle rhythm: a thread's turn comes once in every kHostThreads
// rounds, and the progress array holds one slot more than this for the network thread.
constexpr int kHostThreads = 4;
// Rounds of every operation per host thread: at least one, more while the call's time lasts.
constexpr int kMaxRounds = 40;

using Codes = std::set<int32_t>;

// A file that is missing or cannot be opened gives an empty vector and no error, so the caller has
// to check for emptiness, as SetUp does with the seed packet.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The local stream's packets as the engine sends them, kept for the host's network thread to hand back. Called
// on the engine's send thread.
class CPacketSink : public CNetworkSink {
public:
    // The seed makes m_packets non-empty from the start. Pick relies on that, since it takes a
    // remainder by the size, and so does the network thread, which may ask before the engine has
    // sent anything.
    explicit CPacketSink(std::vector<uint8_t> seed) { m_packets.push_back(std::move(seed)); }
    int32_t SendPacket(const void* pData, int32_t nLen, int32_t) override
    {
        if (pData == nullptr || nLen <= 0) return 0;
        const auto* pBytes = static_cast<const uint8_t*>(pData);
        std::lock_guard<std::mutex> guard(m_mutex);
        // With kKept at 32 the list holds the seed at index 0 and the 31 latest packets, and index
        // 1 is the oldest of those. The erase needs at least two entries, so kKept must not fall
        // below 2.
        if (m_packets.size() >= kKept) m_packets.erase(m_packets.begin() + 1); // the seed packet stays
        m_packets.emplace_back(pBytes, pBytes + nLen);
        ++m_nSent;
        return 0;
    }
    int32_t SendEOS(int32_t) override { return 0; }
    // Returns a copy made under the lock. A reference would dangle once SendPacket erased or moved
    // the entry, and the callers may damage their packet without spoiling the stored one.
    std::vector<uint8_t> Pick(uint32_t nRandom) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_packets[nRandom % m_packets.size()];
    }
    int32_t Sent() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_nSent;
    }

private:
    static constexpr size_t kKept = 32;
    mutable std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_packets;
    // Counts every packet accepted since the start, including those already pushed out of the
    // list, so it can pass kKept. Guarded by m_mutex.
    int32_t m_nSent = 0;
};

// The host's handler calls back into the engine from the thread that raised the event (an engine thread, or the
// host's own during a device check), as a host may: the life cycle is refused there at once, and a query answers
// or is refused.
class CCallingBackHandler : public CEngineEventHandler {
public:
    // Can run on several threads at once, so it only touches atomics and counts violations in
    // m_nBad, which the test compares with 0 at the end. Start has to answer kFail here whatever
    // state the engine is in. GetMicState may be refused with kFail too, and otherwise has to give
    // a state from 0 to 3.
    int32_t OnEvent(int32_t nCode, int32_t, int32_t) override
    {
        ++m_nEvents;
        if (nCode < 1 || nCode > 8) ++m_nBad;
        // The pointer is null until SetUp stores the engine and again once TearDown begins, so an
        // event raised while the engine is being destroyed is counted but not answered with a call
        // into it.
        if (CSpeechEngine* pEngine = m_pEngine.load()) {
            if (pEngine->Start() != kFail) ++m_nBad;
            const int32_t nState = pEngine->GetMicState();
            if (nState != kFail && (nState < 0 || nState > 3)) ++m_nBad;
        }
        return 0;
    }
    std::atomic<CSpeechEngine*> m_pEngine{nullptr};
    std::atomic<int32_t> m_nEvents{0};
    std::atomic<int32_t> m_nBad{0};
};

// Both notifications go through the same check: the data flow has to be 0 or 1 and the identifier
// non-null. Only violations are counted, because how many notifications arrive depends on the run.
class CCountingChangeSink : public CDeviceChangeSink {
public:
    void OnDeviceActive(int32_t nDataFlow, const char16_t* pszGuid) override { Count(nDataFlow, pszGuid); }
    void OnDeviceInactive(int32_t nDataFlow, const char16_t* pszGuid) override { Count(nDataFlow, pszGuid); }
    std::atomic<int32_t> m_nBad{0};

private:
    void Count(int32_t nDataFlow, const char16_t* pszGuid)
    {
        if ((nDataFlow != 0 && nDataFlow != 1) || pszGuid == nullptr) ++m_nBad;
    }
};

// What every host thread shares: the engine, its controls, the host objects and the call's packets.
struct SCall {
    // SetUp fills the pointers, lists and buffers before any host thread exists, and they are only
    // read until the threads are joined, so they need no lock. The sink, the handler and the
    // change sink are used concurrently and guard their own state with a mutex or atomics.
    CSpeechEngine* pEngine = nullptr;
    CSpeakerControl* pSpk = nullptr;
    CMicControl* pMic = nullptr;
    std::unique_ptr<CPacketSink> pSink;
    CCallingBackHandler handler;
    CCountingChangeSink changeSink;
    std::vector<std::u16string> outIds, capIds; // identifiers of the device lists
    std::u16string dir;                         // a fresh directory for the recording and the dumps
    std::vector<uint8_t> testSound;             // whole test-sound packets
};

// One host thread's view: the call and its own random source.
struct SHost {
    SCall& call;
    // Belongs to one thread, as a generator must not be shared without a lock. Its seed is fixed,
    // so a thread draws the same sequence of numbers in every run, although the interleaving of
    // the threads still varies.
    std::mt19937 rng;

    bool Coin() { return (rng() & 1) != 0; }
    template <class T>
    T Pick(std::initializer_list<T> values)
    {
        // The list must not be empty, or the remainder would divide by zero. Repeating a value
        // raises its share: Pick({0, 0, -1}) gives 0 about two times in three.
        return *(values.begin() + rng() % values.size());
    }
    // A valid pointer or, now and then, null.
    template <class T>
    T* Ptr(T* p)
    {
        return rng() % 4 == 0 ? nullptr : p;
    }
    // Reaches two places beyond the list on either side. With 2 devices the remainder is 0 to 5
    // and the result -2 to 3, of which only 0 and 1 lie in the list. The cast comes before the
    // subtraction, so the result can go negative.
    int32_t Index(size_t nCount) { return static_cast<int32_t>(rng() % (nCount + 4)) - 2; }
    const char16_t* Id(const std::vector<std::u16string>& ids)
    {
        // About a quarter of the draws give null, a quarter an identifier that is in no list, and
        // half a listed device. The check for an empty list avoids a remainder by zero. The
        // pointers stay valid because the lists do not change while threads run.
        switch (rng() % 4) {
        case 0: return nullptr;
        case 1: return u"{no-such-device}";
        default: return ids.empty() ? u"" : ids[rng() % ids.size()].c_str();
        }
    }
    // Apart from null this is the one directory the operations are given, so recordings and dumps
    // directed by it land where TearDown removes them.
    const char16_t* Dir() { return Ptr(call.dir.c_str()); }
};

// One row of the random run: the test calls fnCall with the thread's SHost and looks the result up
// in codes. A row does not tie a code to the arguments drawn, so any listed code passes for any
// arguments. pszName is the key of the failure report, which is why overloads carry a suffix such
// as (user), and the progress record keeps the bare pointer, so it has to be a literal.
struct SOperation {
    const char* pszName;
    Codes codes;
    bool bLifeCycle; // called only in a thread's life-cycle rounds
    std::function<int32_t(SHost&)> fnCall;
};

// Result codes the engine's parts may pass through unchanged from a device or node.
const Codes kInit = {RES_OK, RES_OUTOFMEMORY, RES_CREATE_CAPTURE, RES_CREATE_RENDER, RES_BUILD_TOPO};
const Codes kStart = {RES_OK, kFail, RES_OUTOFMEMORY, RES_START_ENGINE, RES_INIT_CAPTURE, RES_START_CAPTURE,
                      RES_INIT_RENDER, RES_START_RENDER};
// kFail is not in this set, nor in kInit and kOk. The rows run on host threads outside any event
// handler, where a busy engine makes the caller wait instead of refusing it, so a refusal would be
// reported as undocumented.
const Codes kStop = {RES_OK, RES_STOP_ENGINE};
const Codes kOk = {RES_OK};
const Codes kOkNull = {RES_OK, kNull};
const Codes kOkFail = {RES_OK, kFail};
const Codes kOkFailNull = {RES_OK, kFail, kNull};
const Codes kBool = {0, 1};
// The same range that the event handler accepts, but without kFail, because a host thread is not
// turned away from the query.
const Codes kState = {0, 1, 2, 3};

// Builds the rows for the engine itself. The lambdas capture the helpers e and b by value, so the
// table stays usable after this function returns, and all that varies between calls comes from the
// SHost passed in.
std::vector<SOperation> EngineOperations()
{
    auto e = [](SHost& h) { return h.call.pEngine; };
    auto b = [](bool bValue) { return static_cast<int32_t>(bValue); };
    return {
        {"Init", kInit, true, [=](SHost& h) { return e(h)->Init(); }},
        {"Uninit", kOk, true, [=](SHost& h) { return e(h)->Uninit(); }},
        {"Start", kStart, true, [=](SHost& h) { return e(h)->Start(); }},
        {"Stop", kStop, true, [=](SHost& h) { return e(h)->Stop(); }},
        // Handing out another object than the engine's own reads as an undocumented code.
        {"GetSpeakerControl", kOkNull, false,
         [=](SHost& h) {
             // p stays null when the engine is handed a null pointer. If that call still answered
             // RES_OK, p would differ from the known control and the row would give 12345, which
             // is in no set. The usual null result leaves through the first half of the condition.
             CSpeakerControl* p = nullptr;
             const int32_t n = e(h)->GetSpeakerControl(h.Ptr(&p));
             return n == RES_OK && p != h.call.pSpk ? 12345 : n;
         }},
        {"GetMicControl", kOkNull, false,
         [=](SHost& h) {
             CMicControl* p = nullptr;
             // The same identity check as for the speaker control: an RES_OK answer counts only
             // together with the object that SetUp received.
             const int32_t n = e(h)->GetMicControl(h.Ptr(&p));
             return n == RES_OK && p != h.call.pMic ? 12345 : n;
         }},
        {"SetEventHandler", kOk, false, [=](SHost& h) { return e(h)->SetEventHandler(h.Ptr(&h.call.handler)); }},
        {"SetNetworkSink", kOk, false, [=](SHost& h) { return e(h)->SetNetworkSink(h.Ptr(h.call.pSink.get())); }},
        {"ReceiveNetPacket(user)", kOkFail, false,
         [=](SHost& h) {
             std::vector<uint8_t> packet = h.call.pSink->Pick(h.rng());
             int32_t nLen = static_cast<int32_t>(packet.size());
             const uint8_t* pBuf = packet.data();
             // Of six equally likely cases, one passes a null buffer, one a negative length, one a
             // length cut to anywhere from 0 to one byte short, and one a changed byte. The
             // remaining two leave the packet whole, so that good traffic keeps flowing as well.
             switch (h.rng() % 6) {
             case 0: pBuf = nullptr; break;
             case 1: nLen = -1; break;
             case 2: nLen = static_cast<int32_t>(h.rng() % packet.size()); break;
             // The mask is 1 to 255 and never 0, so the byte really changes. The length stays
             // right, which takes the damage past a plain length check.
             case 3: packet[h.rng() % packet.size()] ^= static_cast<uint8_t>(1 + h.rng() % 255); break;
             default: break;
             }
             return e(h)->ReceiveNetPacket(pBuf, nLen, static_cast<int32_t>(h.rng() % 4), h.Pick({0, 0, -1}));
         }},
        {"ReceiveNetPacket(type)", kOkFail, false,
         [=](SHost& h) {
             // The three-argument overload. Null data and the length are drawn independently, so
             // null can meet the full length and good data can meet 0 or -5.
             std::vector<uint8_t> packet = h.call.pSink->Pick(h.rng());
             const bool bNull = h.rng() % 5 == 0;
             return e(h)->ReceiveNetPacket(bNull ? nullptr : packet.data(),
                                           h.Pick({static_cast<int32_t>(packet.size()), 0, -5}), h.Pick({0, 1, 7}));
         }},
        {"ReceiveEOS(user)", kOkFail, false,
         [=](SHost& h) { return e(h)->ReceiveEOS(static_cast<int32_t>(h.rng() % 4), h.Pick({0, 5})); }},
        {"ReceiveEOS(stream)", kOkFail, false, [=](SHost& h) { return e(h)->ReceiveEOS(static_cast<uint32_t>(h.rng())); }},
        {"SetUserID", kOk, false, [=](SHost& h) { return e(h)->SetUserID(h.Pick<uint32_t>({0, 7, 0xFFFFFFFFu})); }},
        {"EnableMic", kOk, false, [=](SHost& h) { return e(h)->EnableMic(h.rng() % 4 != 0); }},
        {"IsMicEnabled", kBool, false, [=](SHost& h) { return b(e(h)->IsMicEnabled()); }},
        {"EnableSpeaker", kOk, false, [=](SHost& h) { return e(h)->EnableSpeaker(h.rng() % 4 != 0); }},
        {"IsSpeakerEnabled", kBool, false, [=](SHost& h) { return b(e(h)->IsSpeakerEnabled()); }},
        {"EnableVad", kOk, false, [=](SHost& h) { return e(h)->EnableVad(h.Coin()); }},
        {"IsVadEnabled", kBool, false, [=](SHost& h) { return b(e(h)->IsVadEnabled()); }},
        {"EnableAgc", kOkFail, false, [=](SHost& h) { return e(h)->EnableAgc(h.Coin()); }},
        {"IsAgcEnabled", kBool, false, [=](SHost& h) { return b(e(h)->IsAgcEnabled()); }},
        {"EnableNs", kOk, false, [=](SHost& h) { return e(h)->EnableNs(h.Coin()); }},
        {"IsNsEnabled", kBool, false, [=](SHost& h) { return b(e(h)->IsNsEnabled()); }},
        {"IsMicDeviceRunning", kBool, false, [=](SHost& h) { return b(e(h)->IsMicDeviceRunning()); }},
        {"IsSpeakerDeviceRunning", kBool, false, [=](SHost& h) { return b(e(h)->IsSpeakerDeviceRunning()); }},
        {"GetMicState", kState, false, [=](SHost& h) { return e(h)->GetMicState(); }},
        {"GetSpeakerState", kState, false, [=](SHost& h) { return e(h)->GetSpeakerState(); }},
        {"UseHookBgSource", kOk, false, [=](SHost& h) { return e(h)->UseHookBgSource(h.Coin()); }},
        {"QueryHookInfo", kOkFail, false,
         [=](SHost& h) {
             char16_t key[64] = u"voice";
             return e(h)->QueryHookInfo(h.Ptr(key));
         }},
        {"UseExtraBgSource", kOk, false, [=](SHost& h) { return e(h)->UseExtraBgSource(h.Coin()); }},
        {"CheckBgMusicDevice", kOkFail, false, [=](SHost& h) { return e(h)->CheckBgMusicDevice(); }},
        {"IsHookSourceOn", {0, 1, kFail}, false, [=](SHost& h) { return e(h)->IsHookSourceOn(); }},
        {"EnableBgMusic", kOkFailNull, false, [=](SHost& h) { return e(h)->EnableBgMusic(h.Coin()); }},
        {"GetHookCommunicateID", kOkFailNull, false,
         [=](SHost& h) {
             int32_t nId = 0;
             return e(h)->GetHookCommunicateID(h.Ptr(&nId));
         }},
        {"GetBgMusicState", {0, 1, kFail}, false, [=](SHost& h) { return e(h)->GetBgMusicState(); }},
        {"SetStreamFormat", kOkFail, false,
         [=](SHost& h) {
             return e(h)->SetStreamFormat(h.Pick({8000, 16000, 16000, 22050, 44100, 48000, 0}), h.Pick({1, 2, 2, 0, 3}));
         }},
        {"RegisterDeviceChangeSink", kOkFail, false,
         [=](SHost& h) { return e(h)->RegisterDeviceChangeSink(h.Ptr(&h.call.changeSink)); }},
        {"UnregisterDeviceChangeSink", kOkFail, false, [=](SHost& h) { return e(h)->UnregisterDeviceChangeSink(); }},
        {"SetFEC", kOkFail, false,
         [=](SHost& h) {
             return e(h)->SetFEC(h.Pick({0, 9}), h.Pick({-1, 0, 1, 2, 3}), h.Pick({-1, 0, 1, 2, 8}), h.Pick({-1, 0, 1, 3}));
         }},
        {"SetPacketDuration", kOk, false,
         [=](SHost& h) { return e(h)->SetPacketDuration(h.Pick({-40, 0, 20, 39, 40, 60, 1000})); }},
        {"SetProperty", {RES_OK, kNull, RES_INVALIDARG}, false,
         [=](SHost& h) {
             SP_ENG_PROPERTY prop{};
             // Half the draws give the proper size and the rest 100 or 0, so both the size check
             // and the lookup by handler name and index behind it get their turn.
             prop.nSize = h.Pick({SP_ENG_PROPERTY_SIZE, SP_ENG_PROPERTY_SIZE, 100, 0});
             std::snprintf(prop.szHandler, sizeof prop.szHandler, "%s", h.Pick({"prep", "mix", "nobody"}));
             prop.nIndex = h.Pick({-1, 0, 3});
             std::snprintf(prop.szName, sizeof prop.szName, "%s", "EnableInputDump");
             prop.bValue = 1;
             return e(h)->SetProperty(h.Ptr(&prop));
         }},
        {"GetCallStat", kOkNull, false,
         [=](SHost& h) {
             SP_ENG_CALL_STAT report{};
             return e(h)->GetCallStat(h.Ptr(&report));
         }},
        {"GetCallStatAndRestart", kOkNull, false,
         [=](SHost& h) {
             SP_ENG_CALL_STAT report{};
             return e(h)->GetCallStatAndRestart(h.Ptr(&report));
         }},
        {"EnableInputDump", kOk, false, [=](SHost& h) { return e(h)->EnableInputDump(h.Coin()); }},
        {"EnableOutputDump", kOk, false, [=](SHost& h) { return e(h)->EnableOutputDump(h.Coin()); }},
        {"EnableDataDump", kOk, false, [=](SHost& h) { return e(h)->EnableDataDump(h.Coin()); }},
        {"SetDumpPath", kOkNull, false, [=](SHost& h) { return e(h)->SetDumpPath(h.Dir()); }},
        {"SetupOutputDump", kOkNull, false,
         [=](SHost& h) { return e(h)->SetupOutputDump(h.Dir(), h.Ptr(u"out"), h.Ptr(u".pcm")); }},
        {"SetCodec", kOkFail, false,
         [=](SHost& h) { return e(h)->SetCodec(h.Pick({0x1001, 0x1002, 0x1003, 0x1006, 0x1006, 0x7777}), h.Coin()); }},
        {"SetBitRate", kOkFail, false,
         [=](SHost& h) { return e(h)->SetBitRate(h.Pick({-5, 7999, 8000, 16000, 32000, 64000}), h.Coin()); }},
        {"GetStat", kOkNull, false,
         [=](SHost& h) {
             auto pStat = std::make_unique<SP_ENG_STAT>();
             return e(h)->GetStat(h.Ptr(pStat.get()));
         }},
        {"ReservedOpA", kOk, false, [=](SHost& h) { return e(h)->ReservedOpA(h.Pick({-1, 0, 7}), -1.5, 3, 1e9); }},
        {"SetJitterDelay", kOk, false,
         [=](SHost& h) {
             return e(h)->SetJitterDelay(h.Pick({-1, 0, 60, 200}), h.Pick({-10, 0, 40, 500}), h.Pick({-1, 0, 300, 2000}));
         }},
        {"ReservedOpB", kOk, false,
         [=](SHost& h) { return e(h)->ReservedOpB(h.Pick({0.0, -1.0, std::numeric_limits<double>::quiet_NaN()})); }},
        {"ReservedOpC", kOk, false, [=](SHost& h) { return e(h)->ReservedOpC(h.Pick({-1, 0, 1})); }},
        {"ReservedOpD", kOk, false, [=](SHost& h) { return e(h)->ReservedOpD(h.Pick({-1, 0, 1})); }},
        {"SetJitterWindow", kOk, false,
         [=](SHost& h) { return e(h)->SetJitterWindow(h.Pick({-1, 0, 10000, 10001, 600000})); }},
        {"GetRenderStat", kOk, false,
         [=](SHost& h) {
             // The call receives a bare pointer with no length, so the array itself has to be
             // large enough for everything the engine writes through it.
             std::array<int32_t, 21> stat{};
             return e(h)->GetRenderStat(h.Ptr(stat.data()));
         }},
        {"ResetOldJitterStat", kOk, false, [=](SHost& h) { return e(h)->ResetOldJitterStat(); }},
        {"ResetRenderStat", kOk, false, [=](SHost& h) { return e(h)->ResetRenderStat(); }},
        {"SetRecordPath", kOkNull, false,
         [=](SHost& h) { return e(h)->SetRecordPath(h.Dir(), h.Ptr(u"/call"), h.Ptr(u".wma")); }},
        {"StartRecorder", kOkFailNull, false, [=](SHost& h) { return e(h)->StartRecorder(); }},
        {"StopRecorder", kOkFail, false, [=](SHost& h) { return e(h)->StopRecorder(); }},
        {"CheckInputDevice", kOkFail, false, [=](SHost& h) { return e(h)->CheckInputDevice(); }},
        {"CheckOutputDevice", kOkFail, false, [=](SHost& h) { return e(h)->CheckOutputDevice(); }},
        {"PlayTestSound", kOkFail, false,
         [=](SHost& h) {
             // SetUp makes the sound 3 * 657 = 1971 bytes long. The lengths offered are those
             // three whole packets, 656 as one byte short of a single packet, 0 and -1, and any of
             // them can come with a null pointer.
             const std::vector<uint8_t>& sound = h.call.testSound;
             return e(h)->PlayTestSound(h.Ptr(sound.data()),
                                        h.Pick({static_cast<int32_t>(sound.size()), 656, 0, -1}));
         }},
        {"StopTestSound", kOkFail, false, [=](SHost& h) { return e(h)->StopTestSound(); }},
        {"EnableLoopRender", kOk, false, [=](SHost& h) { return e(h)->EnableLoopRender(h.rng() % 4 == 0); }},
        {"Invoke", kOk, false,
         [=](SHost& h) {
             int32_t nOut = 0;
             return e(h)->Invoke(h.Pick({-1, 0, 99}), 1, 2, h.Ptr(&nOut));
         }},
    };
}

// Device results that the controls pass on: 1 for a working device, 3 for an index past the list's end.
const Codes kDevice = {RES_OK, kFail, kNull};
// Adds RES_NO_MORE_ITEMS to the device codes because Index deliberately runs past the end of the
// list, and the name queries have a code of their own for that.
const Codes kDevName = {RES_OK, kFail, kNull, RES_NO_MORE_ITEMS};
const Codes kDevTest = {0, 1, kNull};

// Rows for the one speaker control that all threads share. Indices and identifiers come from the
// lists read once in SetUp, while selection, volume and mute are changed by other threads between
// any two calls.
std::vector<SOperation> SpeakerOperations()
{
    auto s = [](SHost& h) { return h.call.pSpk; };
    return {
        {"GetOutDevCnt", kOkNull, false,
         [=](SHost& h) {
             int32_t n = 0;
             return s(h)->GetOutDevCnt(h.Ptr(&n));
         }},
        {"GetOutDevName", kDevName, false,
         [=](SHost& h) {
             SP_ENG_DEV_INFO info;
             return s(h)->GetOutDevName(h.Index(h.call.outIds.size()), h.Ptr(&info));
         }},
        {"SelectDeviceById(out)", kDevice, false, [=](SHost& h) { return s(h)->SelectDeviceById(h.Id(h.call.outIds)); }},
        {"SelOutDev", kDevice, false, [=](SHost& h) { return s(h)->SelOutDev(h.Index(h.call.outIds.size())); }},
        {"GetSelOutDev", kDevice, false,
         [=](SHost& h) {
             int32_t n = 0;
             return s(h)->GetSelOutDev(h.Ptr(&n));
         }},
        {"GetOutDevVol", kDevice, false,
         [=](SHost& h) {
             int32_t n = 0;
             return s(h)->GetOutDevVol(h.Ptr(&n));
         }},
        {"SetOutDevVol", kDevice, false, [=](SHost& h) { return s(h)->SetOutDevVol(h.Pick({-1, 0, 30000, 65535, 70000})); }},
        {"GetOutDevLvl", kOkNull, false,
         [=](SHost& h) {
             int32_t n = 0;
             return s(h)->GetOutDevLvl(h.Ptr(&n));
         }},
        {"GetRndMuteState", kDevice, false,
         [=](SHost& h) {
             bool bMute = false;
             return s(h)->GetRndMuteState(h.Ptr(&bMute));
         }},
        {"TestOutDev", kDevTest, false, [=](SHost& h) { return s(h)->TestOutDev(); }},
        {"SetRndMuteState", kDevice, false,
         [=](SHost& h) { return s(h)->SetRndMuteState(h.Id(h.call.outIds), h.rng() % 4 == 0); }},
    };
}

// The microphone counterpart, with the boost operations added. Its rows may select any capture
// device in the middle of the call, which is why SetUp puts speech on more than the default input.
std::vector<SOperation> MicOperations()
{
    auto m = [](SHost& h) { return h.call.pMic; };
    return {
        {"GetCapDevCnt", kOkNull, false,
         [=](SHost& h) {
             int32_t n = 0;
             return m(h)->GetCapDevCnt(h.Ptr(&n));
         }},
        {"GetCapDevName", kDevName, false,
         [=](SHost& h) {
             SP_ENG_DEV_INFO info;
             return m(h)->GetCapDevName(h.Index(h.call.capIds.size()), h.Ptr(&info));
         }},
        {"SelectDeviceById(cap)", kDevice, false, [=](SHost& h) { return m(h)->SelectDeviceById(h.Id(h.call.capIds)); }},
        {"SelCapDev", kDevice, false, [=](SHost& h) { return m(h)->SelCapDev(h.Index(h.call.capIds.size())); }},
        {"GetSelCapDev", kDevice, false,
         [=](SHost& h) {
             int32_t n = 0;
             return m(h)->GetSelCapDev(h.Ptr(&n));
         }},
        {"GetCapDevVol", kDevice, false,
         [=](SHost& h) {
             int32_t n = 0;
             return m(h)->GetCapDevVol(h.Ptr(&n));
         }},
        {"SetCapDevVol", kDevice, false, [=](SHost& h) { return m(h)->SetCapDevVol(h.Pick({-1, 0, 30000, 65535, 70000})); }},
        {"GetCapMicBoost", kDevice, false,
         [=](SHost& h) {
             bool bOn = false;
             return m(h)->GetCapMicBoost(h.Ptr(&bOn));
         }},
        {"SetCapMicBoost", kDevice, false, [=](SHost& h) { return m(h)->SetCapMicBoost(h.Coin()); }},
        {"GetCapDevLvl", kOkNull, false,
         [=](SHost& h) {
             int32_t n = 0;
             return m(h)->GetCapDevLvl(h.Ptr(&n));
         }},
        {"GetCapMuteState", kDevice, false,
         [=](SHost& h) {
             bool bMute = false;
             return m(h)->GetCapMuteState(h.Ptr(&bMute));
         }},
        {"TestCapDev", kDevTest, false, [=](SHost& h) { return m(h)->TestCapDev(); }},
        {"SetCapMuteState", kDevice, false,
         [=](SHost& h) { return m(h)->SetCapMuteState(h.Id(h.call.capIds), h.rng() % 4 == 0); }},
        {"GetSoftBoost", kOkFail, false,
         [=](SHost& h) {
             bool bOn = false;
             return m(h)->GetSoftBoost(h.Ptr(&bOn));
         }},
        {"SetSoftBoost", kOkFail, false, [=](SHost& h) { return m(h)->SetSoftBoost(h.Coin()); }},
        {"SetSoftBoostRatio", kOkFail, false,
         [=](SHost& h) {
             // The ratio is tried at zero, tiny, negative and not-a-number as well as at ordinary
             // values. The row asks only for a documented code, not for a particular one per
             // value.
             return m(h)->SetSoftBoostRatio(h.Pick({0.0f, 1e-6f, 2.5f, 10.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}));
         }},
    };
}

// Takes the name query as a function because the two controls name theirs differently. A device
// whose query fails is left out, so the list can be shorter than nCount and a position in it need
// not be the device's index.
std::vector<std::u16string> DeviceIds(int32_t nCount, const std::function<int32_t(int32_t, SP_ENG_DEV_INFO*)>& fnName)
{
    std::vector<std::u16string> ids;
    for (int32_t i = 0; i < nCount; ++i) {
        SP_ENG_DEV_INFO info{};
        if (fnName(i, &info) == RES_OK) ids.emplace_back(info.strDevID);
    }
    return ids;
}

// A thread's place in its run, for the watchdog's report.
struct SProgress {
    // Written by the thread that owns the slot and read by the watchdog while that thread may be
    // stuck, hence atomics and no lock. bDone is set by host threads only.
    std::atomic<const char*> pszOperation{"(not started)"};
    std::atomic<int32_t> nCalls{0};
    std::atomic<bool> bDone{false};
};

// Sets up a call that is already running before the test body starts. A failed assertion in SetUp
// skips the body but not TearDown, so TearDown has to cope with a fixture that is only partly
// built.
class HostCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        vsound::Reset();
        // Little of what is played is kept: the run is about calls, not about the sound.
        vsound::SetPlayedLimit(64 * 1024);
        // Speech on every input, whichever the host threads select.
        const testkit::WavData speech = testkit::ReadWav(testkit::DataPath("speech_16000_mono.wav"));
        ASSERT_FALSE(speech.samples.empty());
        for (const vsound::SInputDesc& input : vsound::DefaultCard(vsound::ELayout::Newer).inputs) {
            if (!input.bLoopback) {
                ASSERT_TRUE(vsound::SetInputFeed(input.name, std::make_shared<vsound::CWavFeed>(speech, true)));
            }
        }

        // mkdtemp writes the unique suffix over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char szDir[] = "/tmp/zavo_host_calls_XXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_dir = szDir;
        // Widens character by character, which is correct only for ASCII. The template and the
        // suffix that mkdtemp generates are both ASCII.
        m_call.dir = std::u16string(m_dir.begin(), m_dir.end());
        m_call.testSound.assign(3 * 657, 0x5A);

        std::vector<uint8_t> seed = ReadFile(std::string(FORMAT_CORPUS_DIR) + "/v2_00_one_frame.bin");
        ASSERT_FALSE(seed.empty());
        m_call.pSink = std::make_unique<CPacketSink>(std::move(seed));
        m_call.pEngine = ZAVO_CreateEngine();
        ASSERT_NE(m_call.pEngine, nullptr);
        // Stored before the handler is registered, so the first event already finds an engine to
        // call back.
        m_call.handler.m_pEngine.store(m_call.pEngine);
        ASSERT_EQ(m_call.pEngine->SetEventHandler(&m_call.handler), 0);
        ASSERT_EQ(m_call.pEngine->SetNetworkSink(m_call.pSink.get()), 0);
        ASSERT_EQ(m_call.pEngine->GetSpeakerControl(&m_call.pSpk), 0);
        ASSERT_EQ(m_call.pEngine->GetMicControl(&m_call.pMic), 0);
        // Every recording goes to the fresh directory, from the first StartRecorder on.
        ASSERT_EQ(m_call.pEngine->SetRecordPath(m_call.dir.c_str(), u"/call", u".wma"), 0);
        // The handler, the sink and the record path are in place before the graph is built and
        // started, so the first packets and events of the call are not missed.
        ASSERT_EQ(m_call.pEngine->Init(), 0);
        ASSERT_EQ(m_call.pEngine->EnableMic(true), 0);
        ASSERT_EQ(m_call.pEngine->Start(), 0);

        int32_t nOut = 0, nCap = 0;
        ASSERT_EQ(m_call.pSpk->GetOutDevCnt(&nOut), 0);
        ASSERT_EQ(m_call.pMic->GetCapDevCnt(&nCap), 0);
        // Read while this is still the only host thread. The test threads later use these lists
        // without a lock.
        m_call.outIds = DeviceIds(nOut, [&](int32_t i, SP_ENG_DEV_INFO* p) { return m_call.pSpk->GetOutDevName(i, p); });
        m_call.capIds = DeviceIds(nCap, [&](int32_t i, SP_ENG_DEV_INFO* p) { return m_call.pMic->GetCapDevName(i, p); });
        ASSERT_FALSE(m_call.outIds.empty());
        ASSERT_FALSE(m_call.capIds.empty());
    }

    void TearDown() override
    {
        if (m_call.pEngine) {
            // Destroyed as the run left it: a registered device-change sink, a test sound, a recording.
            m_call.handler.m_pEngine.store(nullptr);
            // Runs while the sink, handler and change sink in m_call are still alive, as the
            // fixture's members are destroyed only after TearDown. The engine may still hold
            // pointers to them until this call returns.
            EXPECT_EQ(ZAVO_DestroyEngine(m_call.pEngine), 0);
        }
        // The overload with an error code does not throw, so a leftover that cannot be removed
        // does not fail the test. m_dir is empty if SetUp stopped before the directory was made.
        std::error_code error;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, error);
    }

    SCall m_call;
    std::string m_dir;
};

// Merges the three tables, lets the call produce packets, then runs four host threads and a
// network thread while the test's own thread acts as watchdog. The threads gather results in
// shared containers, and they are judged after every thread has been joined.
TEST_F(HostCalls, EveryOperationAtRandomDuringACall)
{
    std::vector<SOperation> operations = EngineOperations();
    for (const std::vector<SOperation>& more : {SpeakerOperations(), MicOperations()})
        operations.insert(operations.end(), more.begin(), more.end());
    // Finds the row that closes each life-cycle round. The search has no end check, so the table
    // must keep a row named exactly Start.
    size_t nStart = 0;
    while (std::string(operations[nStart].pszName) != "Start") ++nStart;

    std::mutex mutex;
    // A set per operation, so a code that comes back a thousand times still makes one line in the
    // report. Guarded by mutex while the threads run.
    std::map<std::string, std::set<int32_t>> undocumented; // operation -> the codes it should not give
    std::vector<int32_t> calls(operations.size(), 0);
    std::array<SProgress, kHostThreads + 1> progress;
    // Counted from here, so the wait for the first packets uses up part of it. Even if nothing is
    // left, the unconditional first round still calls every operation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);

    auto hostThread = [&](int nThread) {
        SHost host{m_call, std::mt19937(1000 + static_cast<unsigned>(nThread))};
        SProgress& mine = progress[nThread];
        // Counted privately and added to the shared totals once at the end, so that counting does
        // not make the threads take turns on a lock and hide races in the engine.
        std::vector<int32_t> myCalls(operations.size(), 0);
        auto call = [&](size_t i) {
            const SOperation& op = operations[i];
            // Stored before the call, while nCalls rises only after it returns. An operation that
            // hangs is therefore the one the watchdog names, and its thread's count stands still.
            mine.pszOperation.store(op.pszName);
            const int32_t nResult = op.fnCall(host);
            ++mine.nCalls;
            ++myCalls[i];
            if (!op.codes.count(nResult)) {
                std::lock_guard<std::mutex> guard(mutex);
                undocumented[op.pszName].insert(nResult);
            }
            // A host's pace rather than a tight loop, so that the call runs between the calls.
            Sleep(1);
        };
        // The deadline is looked at only between rounds, so a round once begun is finished and
        // each operation in it gets its call.
        for (int nRound = 0; nRound == 0 || (nRound < kMaxRounds && std::chrono::steady_clock::now() < deadline);
             ++nRound) {
            // Every round calls each operation once, in an order of the thread's own. The life cycle joins in one
            // round of every four per thread (thread 0's first), and such a round ends with the call started again.
            const bool bLifeCycleRound = (nRound + nThread) % kHostThreads == 0;
            // With four threads, thread 0 takes the life cycle in rounds 0, 4, 8, thread 1 in 3,
            // 7, thread 2 in 2, 6 and thread 3 in 1, 5. Threads that keep pace thus rarely do it
            // together, and the others meet the rebuild in the middle of their ordinary calls.
            std::vector<size_t> round;
            for (size_t i = 0; i < operations.size(); ++i)
                if (bLifeCycleRound || !operations[i].bLifeCycle) round.push_back(i);
            std::shuffle(round.begin(), round.end(), host.rng);
            for (size_t i : round) call(i);
            // The shuffle may have put Stop or Uninit after Start, which would leave the other
            // threads working on a stopped engine until the next life-cycle round.
            if (bLifeCycleRound) call(nStart);
        }
        std::lock_guard<std::mutex> guard(mutex);
        for (size_t i = 0; i < calls.size(); ++i) calls[i] += myCalls[i];
        mine.pszOperation.store("(done)");
        mine.bDone.store(true);
    };
    // The host's network thread: the call's packets under three speakers, now and then one's end of stream.
    std::atomic<bool> bHostsDone{false};
    auto networkThread = [&] {
        std::mt19937 rng(77);
        SProgress& mine = progress[kHostThreads];
        mine.pszOperation.store("ReceiveNetPacket (network thread)");
        while (!bHostsDone.load()) {
            const std::vector<uint8_t> packet = m_call.pSink->Pick(rng());
            // Users 1 to 3 overlap with the 0 to 3 used by the random receive row, so good and
            // damaged packets, and ends of stream, meet on the same speakers.
            const int32_t nUser = 1 + static_cast<int32_t>(rng() % 3);
            const int32_t nResult =
                m_call.pEngine->ReceiveNetPacket(packet.data(), static_cast<int32_t>(packet.size()), nUser, 0);
            // kFail is accepted beside RES_OK because a host thread may be stopping or rebuilding
            // the graph at that moment.
            if (nResult != RES_OK && nResult != kFail) {
                std::lock_guard<std::mutex> guard(mutex);
                undocumented["ReceiveNetPacket (network thread)"].insert(nResult);
            }
            // About one packet in 50 is followed by an end of stream, which at 5 ms or more per
            // turn is roughly every quarter of a second. Later packets of the same user then have
            // to open the stream again.
            if (rng() % 50 == 0) m_call.pEngine->ReceiveEOS(nUser, 0);
            ++mine.nCalls;
            Sleep(5);
        }
    };

    // The call runs before the host threads join in; its packets are what the network thread hands back.
    for (int i = 0; i < 300 && m_call.pSink->Sent() < 10; ++i) Sleep(10);
    // The wait above lasts up to 300 * 10 ms = 3 s. The check does not end the test, since the
    // seed packet alone keeps the network thread supplied.
    EXPECT_GE(m_call.pSink->Sent(), 10) << "packets of the call before the host threads start";
    std::vector<std::thread> threads;
    // The threads use this function's locals by reference. Until they are joined the test must not
    // return early, so no ASSERT belongs in between: destroying a joinable std::thread ends the
    // process.
    for (int n = 0; n < kHostThreads; ++n) threads.emplace_back(hostThread, n);
    std::thread network(networkThread);

    // The watchdog: a run in which no thread moves for 30 s is a deadlock; it reports where every thread is.
    auto hostsDone = [&] {
        for (int n = 0; n < kHostThreads; ++n)
            if (!progress[n].bDone.load()) return false;
        return true;
    };
    // No total can be -1, so the first check always counts as movement and nStill begins at 0.
    int32_t nLastTotal = -1;
    for (int nStill = 0; !hostsDone(); Sleep(100)) {
        int32_t nTotal = 0;
        for (const SProgress& p : progress) nTotal += p.nCalls.load();
        nStill = nTotal == nLastTotal ? nStill + 1 : 0;
        nLastTotal = nTotal;
        // 300 checks in a row without a new call, at 100 ms each, make the 30 s.
        if (nStill >= 300) {
            for (int n = 0; n <= kHostThreads; ++n)
                std::fprintf(stderr, "thread %d stuck in %s after %d calls\n", n, progress[n].pszOperation.load(),
                             progress[n].nCalls.load());
            // A stuck thread can never be joined, so failing the test normally would hang as well.
            // Aborting ends the process after the report is written.
            std::abort();
        }
    }
    for (std::thread& thread : threads) thread.join();
    // Set only after the host threads are joined, so packets keep arriving for as long as any of
    // them makes calls. The network thread would not stop without it.
    bHostsDone.store(true);
    network.join();

    // All writers are joined by now, so the shared containers are read without the mutex.
    for (const auto& [name, codes] : undocumented) {
        std::string text;
        for (int32_t nCode : codes) text += " " + std::to_string(nCode);
        ADD_FAILURE() << name << " gave undocumented codes:" << text;
    }
    int32_t nCalls = 0;
    for (size_t i = 0; i < operations.size(); ++i) {
        // Holds even for a run of a single round: thread 0's first round includes the life cycle
        // and so covers the whole table.
        EXPECT_GT(calls[i], 0) << operations[i].pszName;
        nCalls += calls[i];
    }
    EXPECT_EQ(m_call.handler.m_nBad.load(), 0);
    EXPECT_EQ(m_call.changeSink.m_nBad.load(), 0);
    std::printf("%d host calls, %d packets sent, %d events\n", nCalls, m_call.pSink->Sent(),
                m_call.handler.m_nEvents.load());

    // The engine still runs a call afterwards.
    EXPECT_EQ(m_call.pEngine->Init(), 0);
    EXPECT_EQ(m_call.pEngine->Start(), 0);
    // State 3 is what an engine reports when it is not started. The exact state is left open,
    // because the random calls may have disabled the microphone or selected another device.
    EXPECT_NE(m_call.pEngine->GetMicState(), 3);
    EXPECT_EQ(m_call.pEngine->Stop(), 0);
}

} // namespace
