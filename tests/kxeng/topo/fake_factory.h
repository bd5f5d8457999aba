// Test devices for the product topology: while a CTestDevices lives, the device registries make scripted
// capture devices, render devices and capture sources from it instead of their creator tables, with switches
// for the failures that node creation must survive.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/win/win_in_cap.h"
#include "tests/devices/support/scripted_cap.h"
#include "tests/devices/support/scripted_rnd.h"

namespace testkit {

struct TestDeviceConfig {
    bool bCapture = true;                    // the capture registry makes a device
    std::set<int32_t> speakersWithoutRender; // render devices not made, counted from 0 per topology
    int32_t nExtraSources = 2;               // 0, 1 (loopback) or 2 (loopback and hook)
    bool bWinDevices = false;                // the capture device and the sources are CTestWinCap
};

// A scripted device list behind the device-control queries: identifiers, the selection (reported one higher
// than taken, as the devices do), the level, and switches for failures. Touched on the test's thread only.
struct ScriptedDevList {
    std::vector<std::u16string> ids{u"dev-a", u"Dev-B", u"dev-c"};
    int32_t nCountResult = 0; // GetDevCnt answers this instead of the count while not 0
    int32_t nNameFailAt = -1; // the index whose name query fails
    int32_t nSelResult = 0;   // SelDev answers this (the selection is still taken)
    int32_t nSelected = -1;
    int32_t nSelCalls = 0;
    int32_t nVolResult = 0;   // SetVolume answers this
    int32_t nVolCalls = 0;
    int32_t nLevel = 0;

    int32_t Count(int32_t* pnCount) const;
    int32_t Name(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) const;
    int32_t Select(int32_t nIndex);
    int32_t Selected(int32_t* pnIndex) const;
};

// Forwards a scripted device's list operations to its ScriptedDevList.
#define SCRIPTED_DEV_LIST_OVERRIDES(Base)                                                                      \
    ScriptedDevList list;                                                                                       \
    int32_t GetDevCnt(int32_t* pnCount) override { return list.Count(pnCount); }                              \
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)  \
        override                                                                                                \
    {                                                                                                           \
        return list.Name(nIndex, pszName, nNameLen, pszId, nIdLen);                                             \
    }                                                                                                           \
    int32_t SelDev(int32_t nIndex) override { return list.Select(nIndex); }                                    \
    int32_t GetSelDev(int32_t* pnIndex) override { return list.Selected(pnIndex); }                            \
    int32_t SetVolume(uint32_t nVolume) override                                                                \
    {                                                                                                           \
        ++list.nVolCalls;                                                                                       \
        return list.nVolResult != 0 ? list.nVolResult : Base::SetVolume(nVolume);                               \
    }                                                                                                           \
    int32_t GetLevel(int32_t* pnLevel) override                                                                 \
    {                                                                                                           \
        *pnLevel = list.nLevel;                                                                                 \
        return 0;                                                                                               \
    }

// A render device named after its speaker.
class CTestRnd : public devtest::CScriptedRnd {
public:
    explicit CTestRnd(std::string strName) : m_strName(std::move(strName)) { m_pszName = m_strName.c_str(); }

    // What SetInputFormat answers instead of applying the format while not 0.
    std::atomic<int32_t> nInputFormatResult{0};
    std::atomic<int32_t> nPauseCalls{0};
    SCRIPTED_DEV_LIST_OVERRIDES(devtest::CScriptedRnd)
    int32_t SetInputFormat(int32_t nRate, int32_t nChannels) override
    {
        const int32_t nResult = nInputFormatResult.load();
        return nResult != 0 ? nResult : devtest::CScriptedRnd::SetInputFormat(nRate, nChannels);
    }
    int32_t Pause() override
    {
        ++nPauseCalls;
        return devtest::CScriptedRnd::Pause();
    }

private:
    std::string m_strName;
};

// A capture device or source under a name of its own.
class CTestCap : public devtest::CScriptedCap {
public:
    CTestCap(int32_t nSourceType, std::string strName) : devtest::CScriptedCap(nSourceType, ""), m_strName(std::move(strName))
    {
        m_pszName = m_strName.c_str();
    }

    // What SetOutputFormat answers instead of applying the format while not 0.
    std::atomic<int32_t> nOutputFormatResult{0};
    SCRIPTED_DEV_LIST_OVERRIDES(devtest::CScriptedCap)
    int32_t SetOutputFormat(int32_t nRate, int32_t nChannels) override
    {
        const int32_t nResult = nOutputFormatResult.load();
        return nResult != 0 ? nResult : devtest::CScriptedCap::SetOutputFormat(nRate, nChannels);
    }

private:
    std::string m_strName;
};

// A Windows capture device or source whose recording-line, background-source and boost operations answer from
// the test and are recorded in order. It delivers nothing: its capture thread waits on an event nobody sets.
class CTestWinCap : public CWinInCap {
public:
    CTestWinCap(int32_t nSourceType, std::string strName);
    ~CTestWinCap() override;

    std::atomic<int32_t> nHasCoreAudio{1};
    std::atomic<int32_t> nSelectResult{0};   // both line selections
    std::atomic<int32_t> nCheckResult{0};
    std::atomic<int32_t> nStereoMixSelected{0};
    std::atomic<bool> bCaptureOn{false};
    std::atomic<int32_t> nCommunicateId{-1}; // -1: no ID, the call answers -1
    std::atomic<int32_t> nFindResult{-1};
    std::atomic<bool> bBoost{false};
    std::atomic<int32_t> nBoostResult{0};
    std::vector<std::string> Calls() const;

    int32_t HasCoreAudio() override { return nHasCoreAudio.load(); }
    int32_t SelectMicSource() override { return Record("SelectMic", nSelectResult.load()); }
    int32_t SelectStereoMixSource() override { return Record("SelectStereoMix", nSelectResult.load()); }
    int32_t CheckBgMusicDevice() override { return Record("CheckBgMusic", nCheckResult.load()); }
    int32_t IsStereoMixSelected() override { return nStereoMixSelected.load(); }
    int32_t IsCaptureOn() override { return bCaptureOn.load() ? 1 : 0; }
    int32_t EnableCapture(bool bOn) override;
    int32_t GetCommunicateID(int32_t* pnId) override;
    int32_t FindHookInfo(const char16_t*) override { return Record("FindHookInfo", nFindResult.load()); }
    int32_t GetDevMicBoost(bool* pbOn) override;
    int32_t SetDevMicBoost(bool bOn) override;
    int32_t OpenMixer(HMIXER*, MIXERCAPSW*) override { return -1; }
    // Recorded as "Active" or "Inactive": whether the device goes on capturing with the microphone off.
    int32_t SetActive(bool bActive) override { return Record(bActive ? "Active" : "Inactive", 0); }

    int32_t InitCapture() override { return Record("Init", 0); }
    int32_t StartCapture() override { return Record("Start", 0); }
    int32_t StopCapture() override { return Record("Stop", 0); }
    int32_t UninitCapture() override { return 0; }
    int32_t FillBuffer(uint8_t*, int32_t, int32_t*) override { return 0; }

private:
    int32_t Record(const char* pszCall, int32_t nResult);

    std::string m_strName;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Only one lives at a time; it empties the registries for its life and restores their tables after.
class CTestDevices {
public:
    explicit CTestDevices(TestDeviceConfig config = {});
    ~CTestDevices();
    CTestDevices(const CTestDevices&) = delete;
    CTestDevices& operator=(const CTestDevices&) = delete;

    TestDeviceConfig& Config() { return m_config; }
    // Creator calls so far: "capture", "render", "source".
    int32_t Calls(const std::string& strKind) const;
    // Render devices count from speaker 0 again (for the next topology).
    void NextTopology() { m_nRender = 0; }
    // The devices made so far, in order (owned by their topologies).
    std::vector<CTestRnd*> Renders() const;
    std::vector<CTestCap*> Captures() const;
    // With bWinDevices: the capture devices and sources made so far, in order.
    std::vector<CTestWinCap*> WinCaps() const;

private:
    static CAudCapBase* MakeCapture();
    static CAudRndBase* MakeRender();
    static CAudCapBase* MakeLoopback();
    static CAudCapBase* MakeHook();
    CAudCapBase* MakeWin(int32_t nSourceType, const char* pszName);
    void Count(const std::string& strKind);

    TestDeviceConfig m_config;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, int32_t>> m_calls;
    std::atomic<int32_t> m_nRender{0};
    std::vector<CTestRnd*> m_renders;
    std::vector<CTestCap*> m_captures;
    std::vector<CTestWinCap*> m_winCaps;
};

} // namespace testkit
