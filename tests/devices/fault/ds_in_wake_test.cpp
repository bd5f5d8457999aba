// The DirectSound microphone's wake-up (an event and the 20 ms timer that sets it) when either cannot be made:
// the start fails with a line, so that no capture thread runs without its wake-up, and the next start tries
// again. Every allocation of the start is failed in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/registry/ds_dev_list.h"
#include "devices/win/ds_in.h"
#include "platform/vsound/vsound.h"
#include "platform/win/sync.h"
#include "platform/win/system.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"

namespace {

constexpr const char* kEventLine = "[ERROR] DSIn -- Create Wake Event Failed, erc=";
constexpr const char* kTimerLine = "[ERROR] DSIn -- Start Capture Timer Failed !!!\n";

// The debug output in a fixed buffer: the sink must not allocate while an allocation is set to fail.
class CFixedLog {
public:
    CFixedLog()
    {
        platform::SetDebugOutputSink([this](const char* pText) {
            const size_t nLen = std::strlen(pText);
            const size_t nCopy = nLen < sizeof(m_text) - 1 - m_nLen ? nLen : sizeof(m_text) - 1 - m_nLen;
            std::memcpy(m_text + m_nLen, pText, nCopy);
            m_nLen += nCopy;
            m_text[m_nLen] = 0;
        });
    }
    ~CFixedLog() { platform::SetDebugOutputSink({}); }
    bool Has(const char* pszLine) const { return std::strstr(m_text, pszLine) != nullptr; }
    void Clear()
    {
        m_nLen = 0;
        m_text[0] = 0;
    }

private:
    char m_text[16384] = {};
    size_t m_nLen = 0;
};

class CWakeDSIn : public CDSIn {
public:
    using CAudCapBase::GetWakeEvent;
};

TEST(DSInWake, AWakeEventOrTimerThatCannotBeMadeFailsTheStartWithALineAndIsTriedAgain)
{
    testkit::CManualClockScope clock;
    platform::SetOsMajorVersion(6);
    vsound::Reset();
    GetDSCaptureList().ResetForTests();
    CFixedLog log;
    bool bCompleted = false;
    bool bEventFailed = false;
    bool bTimerFailed = false;
    for (long nNth = 1; !bCompleted && nNth < 1000; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth));
        CWakeDSIn dev;
        ASSERT_EQ(dev.SetOutputFormat(48000, 2), 0);
        ASSERT_EQ(dev.InitCapture(), 0);
        log.Clear();
        int32_t nRes = -1;
        {
            testkit::CFailNthAllocation failure(nNth);
            nRes = dev.StartCapture();
            bCompleted = !failure.Failed();
        }
        const bool bEventLine = log.Has(kEventLine);
        const bool bTimerLine = log.Has(kTimerLine);
        bEventFailed = bEventFailed || bEventLine;
        bTimerFailed = bTimerFailed || bTimerLine;
        // A start without its wake-up fails and says why; the next start tries again.
        EXPECT_EQ(nRes != 0, bEventLine || bTimerLine);
        if (nRes != 0) {
            EXPECT_EQ(dev.StartCapture(), 0);
        }
        const HANDLE hWake = dev.GetWakeEvent();
        ASSERT_NE(hWake, nullptr);
        clock.AdvanceMs(20);
        EXPECT_EQ(WaitForSingleObject(hWake, 0), WAIT_OBJECT_0);
        dev.StopCapture();
        dev.UninitCapture();
    }
    EXPECT_TRUE(bCompleted);
    EXPECT_TRUE(bEventFailed);
    EXPECT_TRUE(bTimerFailed);
    vsound::Reset();
}

} // namespace
