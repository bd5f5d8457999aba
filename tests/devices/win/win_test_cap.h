// A capture leaf over the Windows capture base for tests: its mixer is a mixer id of the virtual sound system,
// its endpoint an endpoint named by the test, its device list a list of endpoint names the test sets (host index
// 0 the default, index i entry i - 1), and its endpoint volume and mute go through Core Audio so that a test
// sees which branch a control took.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "devices/win/win_in_cap.h"

namespace devtest {

class CWinTestCap : public CWinInCap {
public:
    CWinTestCap() : CWinInCap("WinTestIn", CAP_SOURCE_MIC) {}
    ~CWinTestCap() override;

    // What the device stands for.
    UINT nMixerId = 0;
    std::u16string endpointName = u"Microphone";
    void SetDeviceNames(std::vector<std::u16string> names);
    std::atomic<int32_t> nSelectResult{0};
    std::atomic<int32_t> nInitResult{0};
    std::atomic<int32_t> nInits{0};
    std::vector<int32_t> Selections() const;

    int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) override;
    int32_t GetEndpointId(std::u16string* pId) override;
    int32_t ListEndpointIds(std::vector<std::u16string>* pIds) override;
    int32_t SelectDevice(int32_t nIndex) override;
    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) override;
    int32_t SetEndpointVolume(uint32_t nValue) override;
    int32_t GetEndpointVolume(uint32_t* pnValue) override;
    int32_t GetEndpointMute(uint8_t* pbMuted) override;

    int32_t InitCapture() override;
    int32_t StartCapture() override { return 0; }
    int32_t StopCapture() override { return 0; }
    int32_t UninitCapture() override { return 0; }
    int32_t FillBuffer(uint8_t*, int32_t, int32_t*) override { return 0; }

private:
    mutable std::mutex m_mutex;
    std::vector<std::u16string> m_names;
    std::vector<int32_t> m_selections;
};

} // namespace devtest
