// The WMA writer's steps, codes and log lines on the scriptable backend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/rec/wma_sink.h"
#include "platform/win/com.h"
#include "platform/wmf/fake_wmf.h"
#include "tests/common/testkit.h"

namespace {

constexpr HRESULT E_UNEXPECTED_ = static_cast<HRESULT>(0x8000FFFFu);

WAVEFORMATEX MakeWave(int nRate)
{
    WAVEFORMATEX wfx{1, 2, static_cast<DWORD>(nRate), static_cast<DWORD>(nRate) * 4, 4, 16, 0};
    return wfx;
}

class WmaSinkTest : public ::testing::Test {
protected:
    // The recorder's order of set-up steps; the result of Open.
    HRESULT SetUpSink(int nProfile = CWmaSink::kRecorderProfile)
    {
        EXPECT_GE(m_sink.InitComAndLibs(u"/sys/"), 0);
        EXPECT_GE(m_sink.SetProfileIndex(nProfile), 0);
        EXPECT_GE(m_sink.SetInputFormat(), 0);
        EXPECT_GE(m_sink.SetTags(), 0);
        return m_sink.Open(u"out.wma");
    }
    std::string Log() const { return m_log.Joined(); }

    testkit::CDebugOutputCapture m_log;
    platform::CFakeWmf m_fake;
    CWmaSink m_sink;
};

TEST_F(WmaSinkTest, CloseOnAFreshSinkReturnsOne)
{
    EXPECT_EQ(m_sink.Close(), S_FALSE);
    EXPECT_EQ(m_sink.WriteSample(nullptr, 0), E_UNEXPECTED_);
}

TEST_F(WmaSinkTest, SetUpStepsReturnOneUntilAllAreDoneAndWhenRepeated)
{
    EXPECT_EQ(m_sink.InitComAndLibs(u"/sys/"), S_FALSE);
    EXPECT_EQ(m_sink.InitComAndLibs(u"/sys/"), S_FALSE);
    EXPECT_EQ(m_sink.SetProfileIndex(6), S_FALSE);
    EXPECT_EQ(m_sink.SetInputFormat(), S_FALSE);
    EXPECT_EQ(m_sink.SetTags(), S_FALSE);
    EXPECT_TRUE(m_fake.Entries("WMCreateWriter").empty()) << "only Open finds all five flags set";
    EXPECT_EQ(m_sink.Open(u"out.wma"), S_OK);
    EXPECT_TRUE(m_sink.IsWriting());
    EXPECT_EQ(m_sink.SetInputFormat(), S_FALSE);
    EXPECT_EQ(m_sink.SetTags(), S_FALSE);

    EXPECT_EQ(m_sink.Open(u"again.wma"), S_FALSE);
    EXPECT_NE(Log().find("[Info][CWmaSink][Open] m_bFileReady fail\n"), std::string::npos);
    EXPECT_EQ(m_fake.Entries("FileSink.Open").size(), 1u);
}

TEST_F(WmaSinkTest, OpenWithoutPathFails)
{
    EXPECT_EQ(m_sink.Open(nullptr), E_POINTER);
    EXPECT_NE(Log().find("[Info][CWmaSink][Open] lpFilePath fail\n"), std::string::npos);
}

TEST_F(WmaSinkTest, TwoFramesAreWrittenAtZeroAndTwentyMsAndFlushedEachTime)
{
    ASSERT_EQ(SetUpSink(), S_OK);
    std::vector<uint8_t> first(3840, 0x11);
    std::vector<uint8_t> second(3840, 0x22);
    m_fake.ClearJournal();
    EXPECT_EQ(m_sink.WriteSample(first.data(), 3840), S_OK);
    EXPECT_EQ(m_sink.WriteSample(second.data(), 3840), S_OK);
    const std::vector<std::string> expected = {
        "Writer.AllocateSample 3840", "Buffer.GetBuffer", "Buffer.SetLength 3840", "Writer.WriteSample 0 0 1 3840",
        "Writer.Flush",
        "Writer.AllocateSample 3840", "Buffer.GetBuffer", "Buffer.SetLength 3840",
        "Writer.WriteSample 0 200000 1 3840", "Writer.Flush"};
    EXPECT_EQ(m_fake.Journal(), expected);
    std::vector<platform::FakeWmfSample> samples = m_fake.Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].data, first);
    EXPECT_EQ(samples[1].data, second);
    EXPECT_EQ(samples[1].nTime, 200000u);
    EXPECT_FLOAT_EQ(m_sink.GetRunningTime(), 40.0f);
}

TEST_F(WmaSinkTest, AFailingWriteStepReturnsItsResultAndKeepsTheTime)
{
    ASSERT_EQ(SetUpSink(), S_OK);
    std::vector<uint8_t> frame(3840, 1);
    for (const char* pszStep : {"Writer.AllocateSample", "Buffer.GetBuffer", "Buffer.SetLength", "Writer.WriteSample"}) {
        m_fake.FailCall(pszStep, static_cast<HRESULT>(0x80070070u), 1);
        EXPECT_EQ(m_sink.WriteSample(frame.data(), 3840), static_cast<HRESULT>(0x80070070u)) << pszStep;
        EXPECT_FLOAT_EQ(m_sink.GetRunningTime(), 0.0f) << pszStep;
    }
    m_fake.FailCall("Writer.Flush", E_FAIL, 1);
    EXPECT_EQ(m_sink.WriteSample(frame.data(), 3840), E_FAIL);
    EXPECT_EQ(m_fake.SampleCount(), 1u) << "a failing flush comes after the write";
    EXPECT_EQ(m_fake.LiveObjects(), 3) << "writer, file sink and profile stay; every sample buffer went";
}

TEST_F(WmaSinkTest, ProfileIndexOutsideTheTableFailsOnInit)
{
    EXPECT_EQ(SetUpSink(7), E_INVALIDARG);
    EXPECT_FALSE(m_sink.IsWriting());
    EXPECT_NE(Log().find("[MapIdxToPrfguid] idxOfCodec 7\n[RTLOG] [MapIdxToPrfguid] E_INVALIDARG\n"),
              std::string::npos);
    EXPECT_NE(Log().find("[info][CWmaSink][OnInit] load system profile error\n"), std::string::npos);
    EXPECT_EQ(m_fake.LiveObjects(), 0) << "OnInit released what it obtained";
    EXPECT_EQ(m_sink.Close(), S_OK);
    EXPECT_EQ(platform::ComInitCount(), 0);
}

TEST_F(WmaSinkTest, NoMatchingInputFormatFailsWithNotImplemented)
{
    m_fake.SetInputFormats({MakeWave(44100), MakeWave(32000)});
    EXPECT_EQ(SetUpSink(), E_NOTIMPL);
    EXPECT_NE(Log().find("[info][CWmaSink] bFindMatchFormat error\n"), std::string::npos);
    EXPECT_EQ(m_fake.LiveObjects(), 0);
}

TEST_F(WmaSinkTest, ALongDirectoryIsRefusedAndComStaysBalanced)
{
    const std::u16string strDir(249, u'd');
    EXPECT_EQ(m_sink.InitComAndLibs(strDir), static_cast<HRESULT>(0x8000FFFFu));
    EXPECT_EQ(platform::ComInitCount(), 0);
    EXPECT_TRUE(m_fake.Entries("LoadLibraryW").empty());
    EXPECT_EQ(m_sink.InitComAndLibs(strDir.substr(1)), S_FALSE) << "248 + 12 characters fit";
}

TEST_F(WmaSinkTest, CloseWithoutWritingUndoesComAndLoads)
{
    EXPECT_EQ(m_sink.InitComAndLibs(u"/sys/"), S_FALSE);
    EXPECT_EQ(platform::ComInitCount(), 1);
    EXPECT_EQ(m_sink.Close(), S_OK);
    EXPECT_EQ(platform::ComInitCount(), 0);
    EXPECT_EQ(m_fake.Entries("FreeLibrary").size(), 2u);
    EXPECT_EQ(m_sink.Close(), S_FALSE);
}

TEST_F(WmaSinkTest, CloseEndsWritingAndReleasesEverything)
{
    ASSERT_EQ(SetUpSink(), S_OK);
    m_fake.ClearJournal();
    EXPECT_EQ(m_sink.Close(), S_OK);
    const std::vector<std::string> journal = m_fake.Journal();
    const std::vector<std::string> head(journal.begin(), journal.begin() + 3);
    EXPECT_EQ(head, (std::vector<std::string>{"Writer.EndWriting", "FileSink.Close", "Writer.RemoveSink sink"}));
    EXPECT_EQ(m_fake.LiveObjects(), 0);
    EXPECT_EQ(platform::ComInitCount(), 0);
}

TEST(WmaProfiles, IndexesMapToTheSystemProfilesAndBadArgumentsAreRefused)
{
    testkit::CDebugOutputCapture log;
    GUID guid{};
    EXPECT_EQ(MapIdxToPrfguid(6, &guid), S_OK);
    EXPECT_EQ(platform::FakeWmfGuidText(guid), "407B9450-8BDC-4EE5-88B8-6F527BD941F2");
    EXPECT_EQ(MapIdxToPrfguid(0, &guid), S_OK);
    EXPECT_EQ(platform::FakeWmfGuidText(guid), "7EA3126D-E1BA-4716-89AF-F65CEE0C0C67");
    EXPECT_EQ(MapIdxToPrfguid(-1, &guid), E_INVALIDARG);
    EXPECT_EQ(guid, GUID{});
    EXPECT_EQ(MapIdxToPrfguid(3, nullptr), E_POINTER);
    EXPECT_NE(log.Joined().find("[MapIdxToPrfguid] prfGuid NULL\n"), std::string::npos);
    IWMProfile* pProfile = nullptr;
    EXPECT_EQ(LoadSysProfile(nullptr, guid, &pProfile), E_POINTER);
    EXPECT_NE(log.Joined().find("[LoadSysProfile] E_POINTER\n"), std::string::npos);
}

} // namespace
