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

// A render device named after its speaker.
class CTestRnd : public devtest::CScriptedRnd {
public:
    explicit CTestRnd(std::string strName) : m_strName(std::move(strName)) { m_pszName = m_strName.c_str(); }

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
};

} // namespace testkit
