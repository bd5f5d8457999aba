// DirectSound device lists and the capture-device naming, selection and endpoint helpers, on the virtual sound
// system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comp/libKXEng/base/autolock.h"
#include "devices/registry/cap_dev_names.h"
#include "platform/mm/wave.h"
#include "platform/vsound/vsound.h"
#include "platform/win/clock.h"
#include "platform/win/system.h"
#include "tests/common/testkit.h"

namespace {

std::u16string Str(const char16_t* p) { return std::u16string(p); }

// The sound system's driver thread keeps reading the process clock after a test, so the manual clock these
// tests install lives for the whole process.
platform::CManualClock& ListClock()
{
    // Allocated once and never deleted, so no static destructor can end it while the driver thread
    // still reads the time.
    static platform::CManualClock* s_pClock = new platform::CManualClock(10000000);
    return *s_pClock;
}

// Each test starts on version 6 with a reset sound system, refillable lists and a clock that moves
// only when the test advances it.
class DevListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProcessClock(&ListClock());
        UseVersion(6);
    }
    void TearDown() override
    {
        platform::SetProcessClock(nullptr);
        // A failure that a test armed would otherwise still be set when the next test starts.
        vsound::ClearFailures();
        platform::SetOsMajorVersion(6);
        vsound::Reset();
        GetDSCaptureList().ResetForTests();
    }
    // Switches version in the middle of a test. The lists must be reset along with the sound
    // system: the manual clock stands still, so a list filled just before would count as fresh and
    // go on answering with the records of the earlier version.
    void UseVersion(DWORD nMajor)
    {
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        GetDSCaptureList().ResetForTests();
        GetDSRenderList().ResetForTests();
    }
    // A reference to the one process-wide clock. Time that a test adds stays added for later
    // tests, so rely on differences and not on absolute times.
    platform::CManualClock& m_clock = ListClock();
};

// At file scope because the enumeration is a plain function and can't carry a counter of its own;
// a test sets it to zero before use.
int s_nEnumerations = 0;
HRESULT CountingEnumerate(LPDSENUMCALLBACKW pfnCallback, void* pContext)
{
    ++s_nEnumerations;
    GUID guid{1, 2, 3, {4}};
    // DirectSound announces its primary entry with a null GUID pointer. The list must keep that
    // entry as a record with bHasGuid false and a zeroed GUID instead of reading through the
    // pointer.
    pfnCallback(nullptr, u"Primary", u"", pContext);
    pfnCallback(&guid, u"Device", u"module", pContext);
    return 0;
}

TEST_F(DevListTest, RefilledOnlyAfter9999ms)
{
    CDSDevList list(&CountingEnumerate, DSDEVID_DefaultVoiceCapture, DSDEVID_DefaultCapture);
    s_nEnumerations = 0;
    struct Step {
        int nAdvanceMs;
        int nEnumerations;
    };
    // The advances add up. The first Get fills the list; 5000 + 4999 = 9999 ms later it is still
    // fresh, and 1 ms more makes 10000 and refills it. The age then counts from that refill, so
    // the next 10000 ms bring the third enumeration.
    const Step kSteps[] = {{0, 1}, {5000, 1}, {4999, 1}, {1, 2}, {10000, 3}, {0, 3}};
    for (const Step& s : kSteps) {
        m_clock.AdvanceMs(s.nAdvanceMs);
        CAutoLock lock(list.Lock());
        const auto& records = list.Get();
        // Still two after the second and third enumeration: a refill replaces the records and does
        // not append to them.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(s_nEnumerations, s.nEnumerations) << s.nAdvanceMs;
        EXPECT_FALSE(records[0].bHasGuid);
        EXPECT_EQ(records[0].guid, GUID{});
        EXPECT_TRUE(records[1].bHasGuid);
        EXPECT_EQ(records[1].strModule, u"module");
    }
    GUID guid{};
    // Without a context there is no list to add to. FALSE is how a DirectSound callback ends the
    // enumeration.
    EXPECT_EQ(CDSDevList::EnumCallback(&guid, u"x", u"y", nullptr), FALSE);
}

TEST_F(DevListTest, DirectSoundNamesAndDefaults)
{
    // Makes the two defaults differ, so that the cases can tell index -1 (Line In, the
    // communications default) from index -2 (Microphone).
    ASSERT_TRUE(vsound::SetDefaultEndpoint(u"Line In", vsound::ERole::Communications));
    struct Case {
        DWORD nMajor;
        int32_t nIndex;
        int32_t nResult;
        std::u16string name;
    };
    // Index 0 is the primary entry and 1 to 3 are the devices, so 4 is the first index past the
    // end. Negative indexes ask for a default: -1 works on both versions, -2 only on version 6,
    // and -3 on neither.
    const Case kCases[] = {
        {6, 0, 0, u"Primary Sound Capture Driver"},
        {6, 1, 0, u"Microphone"},
        {6, 4, 3, u""},
        {6, -1, 0, u"Line In"},
        {6, -2, 0, u"Microphone"},
        {6, -3, 3, u""},
        {5, -2, 3, u""},
        {5, -1, 0, u"ZAVO Virtual Audio"},
    };
    for (const Case& c : kCases) {
        platform::SetOsMajorVersion(c.nMajor);
        // Only version 5 rows rebuild the list. Keep them last, since a version 6 row after them
        // would run on what they left behind.
        if (c.nMajor == 5) {
            vsound::Reset();
            GetDSCaptureList().ResetForTests();
        }
        // Filled beforehand to show that a failed lookup empties the name and does not merely
        // leave it alone.
        char16_t name[64] = u"junk";
        char16_t id[64] = u"junk";
        EXPECT_EQ(DSGetDevName(GetDSCaptureList(), c.nIndex, name, 64, id, 64), c.nResult) << c.nIndex;
        EXPECT_EQ(Str(name), c.name) << c.nIndex;
        if (c.nResult == 0 && c.nIndex == 0) {
            EXPECT_EQ(Str(id), u"{00000000-0000-0000-0000-000000000000}");
        }
        // Reached by index 1 and by index -2: the default yields the same GUID as the device's own
        // entry.
        if (c.nResult == 0 && c.name == u"Microphone") {
            EXPECT_EQ(Str(id), platform::GuidToString(vsound::EndpointGuid(u"Microphone")));
        }
    }
    // A null name buffer gives -1, apart from the 3 that means no such device.
    EXPECT_EQ(DSGetDevName(GetDSCaptureList(), 0, nullptr, 8, nullptr, 0), -1);
    // The reported number is the index plus one, so 2 gives 3. The defaults don't follow that sum,
    // which would give 0 and -1; both report 1.
    EXPECT_EQ(DSReportedSelection(2), 3);
    EXPECT_EQ(DSReportedSelection(-1), 1);
    EXPECT_EQ(DSReportedSelection(-2), 1);
}

TEST_F(DevListTest, NameCopiesTruncateAndTerminate)
{
    struct Case {
        int32_t nSize;
        std::u16string expected;
    };
    // The size counts the terminator: 4 leaves room for three letters, 11 just fits the ten of
    // Microphone, and 1 holds the terminator alone. Zero or less writes nothing.
    const Case kCases[] = {{-1, u"untouched"}, {0, u"untouched"}, {1, u""}, {4, u"Mic"}, {11, u"Microphone"},
                           {64, u"Microphone"}};
    for (const Case& c : kCases) {
        char16_t buf[64] = u"untouched";
        CopyDevName(buf, c.nSize, u"Microphone");
        EXPECT_EQ(Str(buf), c.expected) << c.nSize;
    }
    char16_t name[5] = {};
    char16_t id[8] = {};
    // Cutting the texts short is no failure: the result is still 0.
    ASSERT_EQ(DSGetDevName(GetDSCaptureList(), 1, name, 5, id, 8), 0);
    EXPECT_EQ(Str(name), u"Micr");
    EXPECT_EQ(Str(id).size(), 7u);
}

TEST_F(DevListTest, ResolvedCaptureDeviceAndTheOlderMixerName)
{
    GUID guid{};
    std::u16string name = u"old";
    EXPECT_EQ(DSResolveCaptureDevice(1, &guid, &name), 0);
    EXPECT_EQ(guid, vsound::EndpointGuid(u"Microphone"));
    EXPECT_EQ(name, u"Microphone");
    name = u"old";
    EXPECT_EQ(DSResolveCaptureDevice(0, &guid, &name), 0) << "the primary entry opens the default";
    EXPECT_EQ(name, u"old") << "with Core Audio the name is left";
    EXPECT_EQ(DSResolveCaptureDevice(-2, &guid, &name), 0);
    EXPECT_EQ(DSResolveCaptureDevice(-3, &guid, &name), -1);

    UseVersion(5);
    testkit::CDebugOutputCapture log;
    name = u"old";
    // Version 5 accepts even index 99, far past the list, and takes the name from the default
    // input mixer, but it still refuses -2 below.
    EXPECT_EQ(DSResolveCaptureDevice(99, &guid, &name), 0);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, u"old");
    // The line contains a full-width colon, so an ASCII colon in the search text would not match.
    EXPECT_NE(log.Joined().find(u8"[INFO] DSIn DefaultInputMixer： "), std::string::npos);
    EXPECT_EQ(DSResolveCaptureDevice(-2, &guid, &name), -1);
    char16_t text[64] = {};
    EXPECT_EQ(DSGetModuleByGuid(nullptr, text, 64), 0) << "no match on version 5: the mixer name";
    EXPECT_EQ(Str(text), name);
}

TEST_F(DevListTest, ModuleByGuidAndEndpointIds)
{
    const std::u16string micGuid = platform::GuidToString(vsound::EndpointGuid(u"Microphone"));
    char16_t text[128] = {};
    EXPECT_EQ(DSGetModuleByGuid(micGuid.c_str(), text, 128), 0);
    EXPECT_EQ(Str(text), vsound::EndpointId(u"Microphone"));
    EXPECT_EQ(DSGetModuleByGuid(nullptr, text, 128), -1) << "a null host string matches nothing";
    EXPECT_EQ(DSGetModuleByGuid(u"{not a guid}", text, 128), -1);

    std::vector<std::u16string> ids;
    EXPECT_EQ(DSListEndpointIds(GetDSCaptureList(), &ids), 0);
    EXPECT_EQ(ids.size(), 3u) << "every entry but the primary one";

    std::u16string id;
    EXPECT_EQ(DSGetCaptureEndpointId(1, false, &id), 0);
    EXPECT_EQ(id, vsound::EndpointId(u"Microphone"));
    EXPECT_EQ(DSGetCaptureEndpointId(4, false, &id), -1);
    // The string still held the Microphone's id from the call before, so this shows that a failure
    // clears it.
    EXPECT_TRUE(id.empty());
    vsound::InjectFailure("DirectSoundCaptureCreate", {1, 0, static_cast<int32_t>(0x88780078u), false});
    EXPECT_EQ(DSGetCaptureEndpointId(1, false, &id), -1) << "the probe cannot make a capture object";
    EXPECT_EQ(DSGetCaptureEndpointId(1, true, &id), 0) << "an existing device needs no probe";
}

TEST_F(DevListTest, EmptyListAnswersThreeOrMinusOne)
{
    // With no enumeration function the list stays empty, without even a primary entry, so index 0
    // fails like any index past the end.
    CDSDevList empty(nullptr, DSDEVID_DefaultVoiceCapture, DSDEVID_DefaultCapture);
    std::vector<std::u16string> ids;
    EXPECT_EQ(DSListEndpointIds(empty, &ids), -1);
    char16_t name[8] = {};
    EXPECT_EQ(DSGetDevName(empty, 0, name, 8, nullptr, 0), 3);
}

TEST_F(DevListTest, WaveInNumberingNamesAndEndpointIds)
{
    struct Case {
        DWORD nMajor;
        bool bIdsReadable;
    };
    for (const Case& c : {Case{6, true}, Case{10, true}, Case{5, false}}) {
        UseVersion(c.nMajor);
        const int32_t nDevices = static_cast<int32_t>(waveInGetNumDevs());
        ASSERT_GT(nDevices, 0);
        // The mapper takes number 0, which moves each real device up by one: number n is waveIn
        // device n - 1.
        EXPECT_EQ(WaveInDevCount(), nDevices + 1);
        char16_t name[64] = {};
        char16_t id[64] = {};
        EXPECT_EQ(WaveInGetDevName(0, name, 64, id, 64), 0);
        EXPECT_EQ(Str(name), u"Wave Mapper");
        EXPECT_EQ(Str(id), u"Wave Mapper");
        WAVEINCAPSW caps{};
        waveInGetDevCapsW(0, &caps, sizeof(caps));
        EXPECT_EQ(WaveInGetDevName(1, name, 64, id, 64), 0);
        EXPECT_EQ(Str(name), Str(caps.szPname));
        EXPECT_EQ(WaveInGetDevName(nDevices + 1, name, 64, id, 64), -1);

        int32_t nDevice = 99;
        EXPECT_TRUE(WaveInSelection(0, &nDevice));
        // -1 is the waveIn number of the mapper itself.
        EXPECT_EQ(nDevice, -1);
        EXPECT_TRUE(WaveInSelection(nDevices, &nDevice));
        EXPECT_EQ(nDevice, nDevices - 1);
        EXPECT_FALSE(WaveInSelection(nDevices + 1, &nDevice));

        std::u16string endpoint;
        // This call takes the waveIn number and not the list number, so 0 is the first real
        // device, the one caps describes.
        EXPECT_EQ(WaveInGetEndpointId(0, &endpoint), c.bIdsReadable ? 0 : -1) << c.nMajor;
        if (c.bIdsReadable) {
            EXPECT_EQ(endpoint, vsound::EndpointId(Str(caps.szPname)));
        }
        EXPECT_EQ(WaveInGetEndpointId(-1, &endpoint), c.bIdsReadable ? 0 : -1) << "the mapper, through its mixer";
        std::vector<std::u16string> ids;
        EXPECT_EQ(WaveInListEndpointIds(&ids), c.bIdsReadable ? 0 : -1);
        // One fewer than WaveInDevCount, because the mapper is not listed.
        EXPECT_EQ(ids.size(), c.bIdsReadable ? static_cast<size_t>(nDevices) : 0u);
    }
}

} // namespace
