// Test devices for the product topology: while a CTestDevices lives, the device registries make scripted
// capture devices, render devices and capture sources from it instead of their creator tables, with switches
// for the failures that node creation must survive.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/devices/support/scripted_cap.h"
#include "tests/devices/support/scripted_rnd.h"

namespace testkit {

struct TestDeviceConfig {
    bool bCapture = true;                    // the capture registry makes a device
    std::set<int32_t> speakersWithoutRender; // render devices not made, counted from 0 per topology
    int32_t nExtraSources = 2;               // 0, 1 (loopback) or 2 (loopback and hook)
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

private:
    static CAudCapBase* MakeCapture();
    static CAudRndBase* MakeRender();
    static CAudCapBase* MakeLoopback();
    static CAudCapBase* MakeHook();
    void Count(const std::string& strKind);

    TestDeviceConfig m_config;
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, int32_t>> m_calls;
    std::atomic<int32_t> m_nRender{0};
    std::vector<CTestRnd*> m_renders;
    std::vector<CTestCap*> m_captures;
};

} // namespace testkit
