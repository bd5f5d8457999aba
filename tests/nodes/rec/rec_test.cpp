// The call recorder on the scriptable Windows Media backend: start and stop, queues, pacing and the mix.
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audiodsp/base/dsp_interfaces.h"
#include "nodes/mix/soft_mix.h"
#include "platform/win/com.h"
#include "platform/win/text.h"
#include "platform/wmf/fake_wmf.h"
#include "platform/wmf/wmf_system.h"
#include "tests/common/testkit.h"
#include "tests/nodes/rec/rec_fixture.h"

namespace {

using rectest::Constant;
using rectest::MakeBuf;
using Samples = std::vector<int16_t>;

constexpr size_t kFrameSamples = 1920;

// A recorder whose writer thread can be refused.
class CScriptedRec : public CRec {
public:
    bool m_bFailThread = false;

protected:
    int StartWriterThread() override { return m_bFailThread ? 1 : CRec::StartWriterThread(); }
};

std::u16string ModuleDir()
{
    char16_t szPath[MAX_PATH];
    DWORD nLen = GetModuleFileNameW(GetModuleHandleW(u"zavo_kx.dll"), szPath, MAX_PATH);
    std::u16string strPath(szPath, nLen);
    return strPath.substr(0, strPath.rfind(u'/') + 1);
}

Samples Ramp(size_t nSamples, int nStep)
{
    Samples samples(nSamples);
    for (size_t i = 0; i < nSamples; ++i) samples[i] = static_cast<int16_t>((static_cast<int>(i) * nStep) % 30000);
    return samples;
}

Samples Upmix(const Samples& mono)
{
    Samples stereo;
    for (int16_t n : mono) stereo.insert(stereo.end(), {n, n});
    return stereo;
}

// What the recorder's resampler gives for a stereo block at nRate: a fresh converter, as each input has.
Samples Resampled(const Samples& stereo, int nRate)
{
    audiodsp::IDsp* pDsp = nullptr;
    audiodsp::CreateDsp(audiodsp::DSP_RESAMPLE, &pDsp);
    auto* pResample = dynamic_cast<audiodsp::IResample*>(pDsp);
    Samples out(kFrameSamples);
    int nOut = static_cast<int>(out.size());
    int nRes = pResample->Process(stereo.data(), nRate, out.data(), 48000, static_cast<int>(stereo.size()), 2, &nOut);
    pDsp->Release();
    EXPECT_EQ(nRes, 0);
    out.resize(static_cast<size_t>(nOut));
    return out;
}

Samples Mixed(const std::vector<Samples>& inputs)
{
    Samples mix(kFrameSamples, 0);
    for (const Samples& input : inputs) SoftMix16(mix.data(), input.data(), kFrameSamples);
    return mix;
}

class RecTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SetSystemDirectory(u"/sys"); }
    void TearDown() override
    {
        platform::SetSystemDirectory(u"/usr/lib");
        platform::SetModuleLookupFails(false);
    }

    std::vector<Samples> Frames() const
    {
        std::vector<Samples> frames;
        for (const platform::FakeWmfSample& sample : m_fake.Samples()) {
            Samples frame(sample.data.size() / 2);
            std::memcpy(frame.data(), sample.data.data(), frame.size() * 2);
            frames.push_back(frame);
        }
        return frames;
    }
    // Waits (a few seconds at most) until the writer has written nCount frames.
    bool WaitForFrames(size_t nCount) const
    {
        for (int i = 0; i < 500 && m_fake.SampleCount() < nCount; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_fake.SampleCount() >= nCount;
    }

    testkit::CDebugOutputCapture m_log;
    platform::CFakeWmf m_fake;
    rectest::CRecInGraph<CScriptedRec> m_graph;
    CScriptedRec& m_rec = m_graph.Rec();
};

TEST_F(RecTest, AGoodStartRunsEveryWriterStepInOrder)
{
    ASSERT_EQ(m_rec.SetFilePath(u"call.wma"), RES_OK);
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    EXPECT_TRUE(m_rec.IsRecording());
    const std::vector<std::string> expected = {
        "CoInitialize",
        "LoadLibraryW /sys/wmasf.dll",
        "LoadLibraryW /sys/wmvcore.dll",
        "GetProcAddress WMCreateWriter",
        "GetProcAddress WMCreateWriterFileSink",
        "GetProcAddress WMCreateProfileManager",
        "WMCreateWriter",
        "WMCreateWriterFileSink",
        "FileSink.QueryInterface IWMWriterSink",
        "FileSink.QueryInterface IWMWriterFileSink2",
        "Writer.QueryInterface IWMWriterAdvanced",
        "FileSink.Open call.wma",
        "Writer.AddSink sink",
        "Writer.QueryInterface IWMHeaderInfo",
        "Writer.QueryInterface IWMHeaderInfo3",
        "WMCreateProfileManager",
        "ProfileManager.QueryInterface IWMProfileManager2",
        "ProfileManager.SetSystemProfileVersion 0x80000",
        "ProfileManager.LoadProfileByID 407B9450-8BDC-4EE5-88B8-6F527BD941F2",
        "Writer.SetProfile profile",
        "Writer.SetAttribute 0 Author 1 2",
        "Writer.SetAttribute 0 Title 1 2",
        "Writer.SetAttribute 0 WM/AlbumTitle 1 2",
        "Writer.SetAttribute 0 Description 1 2",
        "Writer.GetInputCount",
        "Profile.GetStreamCount",
        "Writer.GetInputFormatCount 0",
        "Writer.GetInputFormat 0 0",
        "InputProps.GetMediaType size",
        "InputProps.GetMediaType data",
        "Writer.GetInputFormat 0 1",
        "InputProps.GetMediaType size",
        "InputProps.GetMediaType data",
        "Writer.GetInputFormat 0 2",
        "InputProps.GetMediaType size",
        "InputProps.GetMediaType data",
        "Writer.GetInputProps 0",
        "InputProps.GetMediaType size",
        "InputProps.GetMediaType data",
        "InputProps.SetMediaType 48000/2/16 cb 18",
        "Writer.SetInputProps 0",
        "Writer.BeginWriting",
    };
    EXPECT_EQ(m_fake.Journal(), expected);
    const WAVEFORMATEX applied = m_fake.AppliedFormat();
    EXPECT_EQ(applied.nSamplesPerSec, 48000u);
    EXPECT_EQ(applied.nChannels, 2);
    EXPECT_EQ(applied.wBitsPerSample, 16);
    EXPECT_EQ(applied.nAvgBytesPerSec, 192000u);
    EXPECT_EQ(applied.nBlockAlign, 4);
    EXPECT_EQ(platform::ComInitCount(), 1);

    EXPECT_EQ(m_rec.StopRecorder(), RES_OK);
    EXPECT_FALSE(m_rec.HasWmaSink());
    EXPECT_EQ(m_fake.LiveObjects(), 0);
    EXPECT_EQ(platform::ComInitCount(), 0);
}

struct StartRow {
    const char* pszName;
    std::function<void(platform::CFakeWmf&, CScriptedRec&)> script;
    int32_t nCode;
    std::vector<std::string> lines;
};

TEST(RecStart, EveryFailingStepLogsItsLinesAndLeavesTheRecorderIdle)
{
    const HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
    const std::string kOpenError = "[info][StartRecorder] m_pWmaSink open error\n";
    const std::string kNoLibs = "[info][StartRecorder] Failed to initialize com and libs\n";
    auto refuseBoth = [](platform::CFakeWmf& fake, CScriptedRec&) {
        fake.RefuseDirectory(u"/sys/");
        fake.RefuseDirectory(ModuleDir());
    };
    const std::vector<StartRow> rows = {
        {"no system directory", [](platform::CFakeWmf&, CScriptedRec&) { platform::SetSystemDirectory(u""); }, -1,
         {"[info][StartRecorder] Failed to get system directory\n"}},
        {"no libraries in either directory", refuseBoth, -1, {kNoLibs}},
        {"no module handle",
         [](platform::CFakeWmf& fake, CScriptedRec&) {
             fake.RefuseDirectory(u"/sys/");
             platform::SetModuleLookupFails(true);
         },
         -1,
         {"[Error][CRec][GetModuleDirectory]: Failed to get mod handle!\n",
          "[info][StartRecorder] Failed to get DLL directory\n"}},
        {"COM refused", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("CoInitialize", RPC_E_CHANGED_MODE); },
         -1, {kNoLibs}},
        {"missing entry point",
         [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("GetProcAddress WMCreateProfileManager", E_FAIL); },
         -1, {kNoLibs}},
        {"writer", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("WMCreateWriter", E_FAIL); }, -1,
         {"[info][CWmaSink][OnInit] WMCreateWriter error\n", kOpenError}},
        {"file sink open", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("FileSink.Open", kNotFound); },
         -1, {"[info][CWmaSink][OnInit] set dst file path error\n", kOpenError}},
        {"add sink", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("Writer.AddSink", E_FAIL); }, -1,
         {"[info][CWmaSink][OnInit] set dst file path error\n", kOpenError}},
        {"header info",
         [](platform::CFakeWmf& fake, CScriptedRec&) {
             fake.FailCall("Writer.QueryInterface IWMHeaderInfo3", E_NOINTERFACE);
         },
         -1, {"[info][CWmaSink][OnInit] get hdr-info interface error\n", kOpenError}},
        {"profile version 8",
         [](platform::CFakeWmf& fake, CScriptedRec&) {
             fake.FailCall("ProfileManager.SetSystemProfileVersion 0x80000", E_INVALIDARG);
         },
         -1,
         {"[LoadSysProfile] SetSystemProfileVersion 8  fail\n", "[info][CWmaSink][OnInit] load system profile error\n",
          kOpenError}},
        {"profile load, then version 9",
         [=](platform::CFakeWmf& fake, CScriptedRec&) {
             fake.FailCall("ProfileManager.LoadProfileByID", kNotFound, 1);
             fake.FailCall("ProfileManager.SetSystemProfileVersion 0x90000", E_INVALIDARG);
         },
         -1,
         {"[LoadSysProfile] LoadProfileByID fail hr 80070002 errid ", "[LoadSysProfile] SetSystemProfileVersion 9 fail\n",
          "[info][CWmaSink][OnInit] load system profile error\n"}},
        {"both profile loads",
         [=](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("ProfileManager.LoadProfileByID", kNotFound); },
         -1,
         {"[LoadSysProfile] LoadProfileByID fail hr 80070002 errid ",
          "[LoadSysProfile] LoadProfileByID 9 fail hr 80070002 errid ",
          "[info][CWmaSink][OnInit] load system profile error\n"}},
        {"attribute",
         [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("Writer.SetAttribute 0 Title 1 2", E_FAIL); }, -1,
         {kOpenError}},
        {"two streams", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.SetStreamCount(2); }, -1,
         {"[info][CWmaSink][OnInit] only one stream and one input error\n", kOpenError}},
        {"no matching format",
         [](platform::CFakeWmf& fake, CScriptedRec&) {
             WAVEFORMATEX wfx{1, 2, 44100, 176400, 4, 16, 0};
             fake.SetInputFormats({wfx});
         },
         -1, {"[info][CWmaSink] bFindMatchFormat error\n", kOpenError}},
        {"input props", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("Writer.GetInputProps", E_FAIL); },
         -1, {"[info][CWmaSink][OnInit] get input props interface error\n", kOpenError}},
        {"input media type",
         [](platform::CFakeWmf& fake, CScriptedRec&) { fake.SetInputPropsTypes(WMMEDIATYPE_Audio, GUID{}); }, -1,
         {"[info][CWmaSink][OnInit] get input media-type error\n", kOpenError}},
        {"apply input props",
         [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("Writer.SetInputProps", E_INVALIDARG); }, -1,
         {"[info][CWmaSink][OnInit] apply change to writer error\n", kOpenError}},
        {"begin writing", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("Writer.BeginWriting", E_FAIL); },
         -1, {"[info][CWmaSink][OnInit] init writing process error\n", kOpenError}},
        {"open throws", [](platform::CFakeWmf& fake, CScriptedRec&) { fake.ThrowOnCall("FileSink.Open"); }, -1,
         {"[info][StartRecorder] catch open error\n"}},
        {"writer thread", [](platform::CFakeWmf&, CScriptedRec& rec) { rec.m_bFailThread = true; }, -1,
         {"[info][StartRecorder] SysThread_Create error\n"}},
        // Rows that start: a retried profile load, and the module's own directory after the system's.
        {"profile loads at version 9",
         [=](platform::CFakeWmf& fake, CScriptedRec&) { fake.FailCall("ProfileManager.LoadProfileByID", kNotFound, 1); },
         0, {"[LoadSysProfile] LoadProfileByID fail hr 80070002 errid "}},
        {"libraries from the module directory",
         [](platform::CFakeWmf& fake, CScriptedRec&) { fake.RefuseDirectory(u"/sys/"); }, 0, {}},
    };
    for (const StartRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        platform::SetSystemDirectory(u"/sys");
        platform::SetModuleLookupFails(false);
        testkit::CDebugOutputCapture log;
        platform::CFakeWmf fake;
        rectest::CRecInGraph<CScriptedRec> graph;
        CScriptedRec& rec = graph.Rec();
        rec.SetLocalSide(true);
        row.script(fake, rec);
        EXPECT_EQ(rec.StartRecorder(), row.nCode);
        for (const std::string& strLine : row.lines) EXPECT_NE(log.Joined().find(strLine), std::string::npos) << strLine;
        if (row.nCode == 0) {
            EXPECT_TRUE(rec.IsRecording());
            EXPECT_EQ(rec.StopRecorder(), RES_OK);
        }
        EXPECT_FALSE(rec.IsRecording());
        EXPECT_FALSE(rec.HasWmaSink());
        EXPECT_EQ(fake.LiveObjects(), 0);
        EXPECT_EQ(platform::ComInitCount(), 0);
        for (int32_t nPin = 0; nPin < CRec::kInputCount; ++nPin) {
            EXPECT_EQ(rec.ProcessInput(nPin, MakeBuf(Constant(kFrameSamples, 1), 48000, 2).Get()), RES_OK);
            EXPECT_EQ(rec.GetQueueCount(nPin), 0);
        }
    }
    platform::SetSystemDirectory(u"/usr/lib");
    platform::SetModuleLookupFails(false);
}

TEST_F(RecTest, LibrariesComeFromTheModuleDirectoryWhenTheSystemHasNone)
{
    m_fake.RefuseDirectory(u"/sys/");
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    const std::vector<std::string> loads = m_fake.Entries("LoadLibraryW");
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[0], "LoadLibraryW /sys/wmasf.dll");
    EXPECT_EQ(loads[1], "LoadLibraryW " + platform::Utf16ToUtf8(ModuleDir()) + "wmasf.dll");
    EXPECT_EQ(loads[2], "LoadLibraryW " + platform::Utf16ToUtf8(ModuleDir()) + "wmvcore.dll");
    EXPECT_EQ(m_fake.Entries("CoInitialize").size(), 2u);
    EXPECT_EQ(platform::ComInitCount(), 1);
}

TEST_F(RecTest, StartStopAndPathFollowTheirRules)
{
    EXPECT_EQ(m_rec.StopRecorder(), RES_OK) << "stop while idle";
    EXPECT_EQ(m_rec.GetFilePath(), u"kxrec.wma");
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    EXPECT_EQ(m_rec.StartRecorder(), RES_OK) << "a second start changes nothing";
    EXPECT_EQ(m_fake.Entries("CoInitialize").size(), 1u);
    EXPECT_EQ(m_fake.Entries("FileSink.Open"), std::vector<std::string>{"FileSink.Open kxrec.wma"});
    EXPECT_EQ(m_rec.StopRecorder(), RES_OK);
    EXPECT_EQ(m_rec.StopRecorder(), RES_OK);

    EXPECT_EQ(m_rec.SetFilePath(nullptr), RES_INVALIDARG);
    EXPECT_EQ(m_rec.SetFilePath(u"kxrec.wma"), RES_OK);
    EXPECT_EQ(m_rec.SetFilePath(u"KXREC.wma"), RES_OK) << "the comparison is case-sensitive";
    EXPECT_EQ(m_rec.GetFilePath(), u"KXREC.wma");
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    EXPECT_EQ(m_fake.Entries("FileSink.Open").back(), "FileSink.Open KXREC.wma");

    // The graph's stop pass ends a running recording and empties the queues.
    m_rec.SetLocalSide(true);
    m_rec.ProcessInput(1, MakeBuf(Constant(kFrameSamples, 3), 48000, 2).Get());
    EXPECT_EQ(m_rec.StopParser(), RES_OK);
    EXPECT_FALSE(m_rec.IsRecording());
    EXPECT_EQ(m_rec.GetQueueCount(1), 0);
    EXPECT_EQ(m_fake.Entries("Writer.EndWriting").size(), 2u);
    EXPECT_EQ(platform::ComInitCount(), 0);
}

TEST_F(RecTest, ProcessInputQueuesOnlyWhatTheWriterCanUse)
{
    CRefHolder<CDatBuf> frame = MakeBuf(Constant(kFrameSamples, 9), 48000, 2);
    EXPECT_EQ(m_rec.ProcessInput(2, frame.Get()), RES_OK) << "idle";
    EXPECT_EQ(m_rec.GetQueueCount(2), 0);
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);

    CRefHolder<CDatBuf> noData;
    ASSERT_TRUE(CDatBuf::Create(noData.Put()));
    CRefHolder<CDatBuf> eos = MakeBuf(Constant(kFrameSamples, 9), 48000, 2, DBF_EOS);
    // A block with room but no bytes, as a render node hands over when the decoder gave it nothing.
    CRefHolder<CDatBuf> emptyBlock = MakeBuf(Constant(kFrameSamples, 9), 48000, 2);
    ASSERT_EQ(emptyBlock->SetLength(0), RES_OK);
    struct Row {
        const char* pszName;
        int32_t nPin;
        CDatBuf* pBuf;
        int32_t nResult;
        int32_t nQueued;
    };
    const Row rows[] = {
        {"input 0 is never used", 0, frame.Get(), RES_OK, 0},
        {"pin 7", 7, frame.Get(), RES_NO_MORE_ITEMS, 0},
        {"pin -1", -1, frame.Get(), RES_NO_MORE_ITEMS, 0},
        {"null local buffer", 1, nullptr, RES_NEED_INPUT, 0},
        {"local side off", 1, frame.Get(), RES_OK, 0},
        {"speaker buffer without data", 2, noData.Get(), RES_NEED_INPUT, 0},
        {"speaker block of 0 bytes", 2, emptyBlock.Get(), RES_NEED_INPUT, 0},
        {"end of stream", 2, eos.Get(), RES_OK, 0},
        {"speaker frame", 2, frame.Get(), RES_OK, 1},
        {"no speaker buffer: silence", 3, nullptr, RES_OK, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        EXPECT_EQ(m_rec.ProcessInput(row.nPin, row.pBuf), row.nResult);
        EXPECT_EQ(m_rec.GetQueueCount(row.nPin < 0 || row.nPin > 6 ? 0 : row.nPin), row.nQueued);
    }
    // While the speakers are switched off their inputs are ignored, like the local side without the microphone.
    m_rec.SetRemoteSide(false);
    EXPECT_EQ(m_rec.ProcessInput(4, frame.Get()), RES_OK);
    EXPECT_EQ(m_rec.GetQueueCount(4), 0);
    m_rec.SetRemoteSide(true);
    EXPECT_EQ(m_rec.ProcessInput(4, frame.Get()), RES_OK);
    EXPECT_EQ(m_rec.GetQueueCount(4), 1);
}

struct MixRow {
    const char* pszName;
    std::function<void(CRec&)> push; // what the render and capture threads hand over before the stop
    std::vector<Samples> frames;     // what reaches the writer, in order
};

TEST_F(RecTest, EachInputIsConvertedToOneFrameAndMixedInInputOrder)
{
    auto push = [](CRec& rec, int32_t nPin, const Samples& samples, int32_t nRate, int32_t nChannels,
                   uint32_t nFlags = 0) { rec.ProcessInput(nPin, MakeBuf(samples, nRate, nChannels, nFlags).Get()); };
    const Samples kRamp = Ramp(kFrameSamples, 7);
    const Samples kMono16k = Ramp(320, 91);
    const Samples kMono8k = Ramp(160, 181);
    const Samples kStereo44k = Ramp(1764, 13);
    const Samples kMono48k = Ramp(960, 29);
    const Samples kZeros(kFrameSamples, 0);
    const std::vector<MixRow> rows = {
        {"a 48000 Hz stereo frame passes unchanged", [&](CRec& rec) { push(rec, 2, kRamp, 48000, 2); }, {kRamp}},
        {"the local side is left out while the microphone is off",
         [&](CRec& rec) {
             push(rec, 1, Constant(kFrameSamples, 1000), 48000, 2);
             push(rec, 2, Constant(kFrameSamples, 200), 48000, 2);
         },
         {Constant(kFrameSamples, 200)}},
        {"the local side joins while the microphone is on",
         [&](CRec& rec) {
             rec.SetLocalSide(true);
             push(rec, 1, kRamp, 48000, 2);
             push(rec, 2, Constant(kFrameSamples, -3000), 48000, 2);
         },
         {Mixed({kRamp, Constant(kFrameSamples, -3000)})}},
        {"no buffer from a render node is silence, and silence alone is a zero frame",
         [&](CRec& rec) { rec.ProcessInput(3, nullptr); }, {kZeros}},
        {"a silent buffer without memory is silence",
         [&](CRec& rec) { rec.ProcessInput(4, rectest::MakeSilentBuf().Get()); }, {kZeros}},
        {"a silent buffer with samples is left out",
         [&](CRec& rec) { push(rec, 4, kRamp, 48000, 2, DBF_SILENT); }, {}},
        {"16000 Hz mono, 640 bytes: up-mixed, then resampled",
         [&](CRec& rec) { push(rec, 2, kMono16k, 16000, 1); }, {Resampled(Upmix(kMono16k), 16000)}},
        {"8000 Hz mono, 320 bytes", [&](CRec& rec) { push(rec, 5, kMono8k, 8000, 1); },
         {Resampled(Upmix(kMono8k), 8000)}},
        {"44100 Hz stereo, 3528 bytes", [&](CRec& rec) { push(rec, 6, kStereo44k, 44100, 2); },
         {Resampled(kStereo44k, 44100)}},
        {"48000 Hz mono, 1920 bytes: up-mixed", [&](CRec& rec) { push(rec, 3, kMono48k, 48000, 1); },
         {Upmix(kMono48k)}},
        {"48000 Hz stereo of 40 ms is left out",
         [&](CRec& rec) {
             push(rec, 2, Ramp(2 * kFrameSamples, 3), 48000, 2);
             push(rec, 3, Constant(kFrameSamples, 7), 48000, 2);
         },
         {Constant(kFrameSamples, 7)}},
        {"a short frame is left out", [&](CRec& rec) { push(rec, 2, Ramp(1500, 3), 48000, 2); }, {}},
        {"rates 0 and 24000 and three channels are left out",
         [&](CRec& rec) {
             push(rec, 2, Ramp(640, 3), 0, 2);
             push(rec, 3, Ramp(960, 3), 24000, 2);
             push(rec, 4, Ramp(2880, 3), 48000, 3);
             push(rec, 5, Constant(kFrameSamples, 5), 48000, 2);
         },
         {Constant(kFrameSamples, 5)}},
        {"three channels in exactly the bytes of a stereo frame are left out",
         [&](CRec& rec) {
             push(rec, 2, Ramp(kFrameSamples, 3), 48000, 3);
             push(rec, 3, Constant(kFrameSamples, 5), 48000, 2);
         },
         {Constant(kFrameSamples, 5)}},
        {"a speaker block of 0 bytes adds no frame and keeps the local side in step",
         [&](CRec& rec) {
             rec.SetLocalSide(true);
             CRefHolder<CDatBuf> empty = MakeBuf(Constant(kFrameSamples, 50), 48000, 2);
             empty->SetLength(0);
             push(rec, 1, Constant(kFrameSamples, 1000), 48000, 2);
             push(rec, 2, Constant(kFrameSamples, 100), 48000, 2);
             push(rec, 1, Constant(kFrameSamples, 2000), 48000, 2);
             rec.ProcessInput(2, empty.Get());
             push(rec, 1, Constant(kFrameSamples, 3000), 48000, 2);
             push(rec, 2, Constant(kFrameSamples, 300), 48000, 2);
         },
         {Mixed({Constant(kFrameSamples, 1000), Constant(kFrameSamples, 100)}),
          Mixed({Constant(kFrameSamples, 2000), Constant(kFrameSamples, 300)})}},
        {"end of stream is ignored", [&](CRec& rec) { push(rec, 2, kRamp, 48000, 2, DBF_EOS); }, {}},
        {"constant inputs mix as the soft mix in input order",
         [&](CRec& rec) {
             rec.SetLocalSide(true);
             for (int32_t nPin = 1; nPin <= 6; ++nPin)
                 push(rec, nPin, Constant(kFrameSamples, static_cast<int16_t>(nPin * 3000 - 10000)), 48000, 2);
         },
         {Mixed({Constant(kFrameSamples, -7000), Constant(kFrameSamples, -4000), Constant(kFrameSamples, -1000),
                 Constant(kFrameSamples, 2000), Constant(kFrameSamples, 5000), Constant(kFrameSamples, 8000)})}},
        {"the drain writes as many frames as the longest speaker queue",
         [&](CRec& rec) {
             for (int i = 0; i < 2; ++i) push(rec, 2, Constant(kFrameSamples, 100), 48000, 2);
             for (int i = 0; i < 4; ++i) push(rec, 3, Constant(kFrameSamples, static_cast<int16_t>(i + 1)), 48000, 2);
         },
         {Mixed({Constant(kFrameSamples, 100), Constant(kFrameSamples, 1)}),
          Mixed({Constant(kFrameSamples, 100), Constant(kFrameSamples, 2)}), Constant(kFrameSamples, 3),
          Constant(kFrameSamples, 4)}},
    };
    for (const MixRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        platform::CFakeWmf fake;
        rectest::CRecInGraph<CRec> graph;
        ASSERT_EQ(graph.Rec().StartRecorder(), RES_OK);
        row.push(graph.Rec());
        ASSERT_EQ(graph.Rec().StopRecorder(), RES_OK);
        std::vector<Samples> frames;
        for (const platform::FakeWmfSample& sample : fake.Samples()) {
            Samples frame(sample.data.size() / 2);
            std::memcpy(frame.data(), sample.data.data(), frame.size() * 2);
            frames.push_back(frame);
        }
        EXPECT_EQ(frames, row.frames);
    }
}

// The mixer on its own, on the heap, so that the sanitizer build sees any write past its last frame buffer: a
// mono block longer than half a frame would come out of the up-mix longer than the frame buffer it is written to.
TEST(RecMixer, AMonoBlockLongerThanHalfAFrameIsLeftOutUnread)
{
    const Samples kFrame = Ramp(kFrameSamples, 11);
    for (int32_t nRate : {48000, 16000}) {
        SCOPED_TRACE(nRate);
        auto pMixer = std::make_unique<CRecMixer>();
        ASSERT_TRUE(pMixer->HasResamplers());
        CRefHolder<CDatBuf> stereo = MakeBuf(kFrame, 48000, 2);
        // 62.5 ms at 48000 Hz: up-mixed on the last input it would run past the mixer's end.
        CRefHolder<CDatBuf> longMono = MakeBuf(Ramp(3000, 5), nRate, 1);
        const CDatBuf* apBufs[CRecMixer::kInputCount] = {};
        apBufs[5] = stereo.Get();
        apBufs[6] = longMono.Get();
        ASSERT_TRUE(pMixer->Mix(apBufs));
        EXPECT_EQ(Samples(pMixer->GetMix(), pMixer->GetMix() + kFrameSamples), kFrame);
    }
}

TEST_F(RecTest, SixtySpeakerBuffersReleaseExactlyTenFramesAndTheStopDrainsTheRest)
{
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    for (int i = 0; i < 60; ++i)
        m_rec.ProcessInput(2, MakeBuf(Constant(kFrameSamples, static_cast<int16_t>(i + 1)), 48000, 2).Get());
    ASSERT_TRUE(WaitForFrames(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_fake.SampleCount(), 10u) << "the writer stays a second behind the speakers";
    EXPECT_EQ(m_rec.GetQueueCount(2), 50);
    ASSERT_EQ(m_rec.StopRecorder(), RES_OK);
    std::vector<Samples> frames = Frames();
    ASSERT_EQ(frames.size(), 60u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i][0], static_cast<int16_t>(i + 1));
}

TEST_F(RecTest, TheLocalQueueIsCappedWhileNoSpeakerPacesTheWriter)
{
    m_rec.SetLocalSide(true);
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    for (int i = 0; i < 600; ++i)
        m_rec.ProcessInput(1, MakeBuf(Constant(kFrameSamples, static_cast<int16_t>(i)), 48000, 2).Get());
    EXPECT_EQ(m_rec.GetQueueCount(1), CRec::kQueueCap);
    EXPECT_EQ(m_fake.SampleCount(), 0u);
    ASSERT_EQ(m_rec.StopRecorder(), RES_OK);
    // The stop's frame takes the oldest buffer kept: the first 100 were dropped.
    std::vector<Samples> frames = Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][0], 100);
}

TEST_F(RecTest, AFailingOrThrowingWriteIsLoggedAndTheRecordingGoesOn)
{
    m_fake.FailCall("Writer.WriteSample", E_FAIL, 2);
    m_fake.ThrowOnCall("Writer.WriteSample", 3);
    ASSERT_EQ(m_rec.StartRecorder(), RES_OK);
    for (int i = 0; i < 5; ++i)
        m_rec.ProcessInput(2, MakeBuf(Constant(kFrameSamples, static_cast<int16_t>(i + 1)), 48000, 2).Get());
    ASSERT_EQ(m_rec.StopRecorder(), RES_OK);
    EXPECT_EQ(m_fake.Entries("Writer.WriteSample").size(), 5u);
    std::vector<Samples> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0][0], 1);
    EXPECT_EQ(frames[1][0], 4);
    EXPECT_EQ(frames[2][0], 5);
    const std::string strLog = m_log.Joined();
    size_t nCount = 0;
    for (size_t nPos = strLog.find("[Error][CRec][SysThreadProc]: Failed to write!\n"); nPos != std::string::npos;
         nPos = strLog.find("[Error][CRec][SysThreadProc]: Failed to write!\n", nPos + 1))
        ++nCount;
    EXPECT_EQ(nCount, 1u);
}

TEST_F(RecTest, TypesAndModesOfThePins)
{
    CRefHolder<CPCMStrmType> type;
    ASSERT_EQ(CPCMStrmType::Create(type.Put(), 16000, 1, 16, STRM_FRAME_DURATION), RES_OK);
    CRefHolder<CPCMStrmType> other;
    ASSERT_EQ(CPCMStrmType::Create(other.Put(), 48000, 2, 16, STRM_FRAME_DURATION), RES_OK);
    CRefHolder<CPCMStrmType> sameFormat;
    ASSERT_EQ(CPCMStrmType::Create(sameFormat.Put(), 16000, 1, 16, 400000), RES_OK);

    EXPECT_EQ(m_rec.SetInputType(7, type.Get()), RES_INVALIDARG);
    EXPECT_EQ(m_rec.SetInputType(2, nullptr), RES_INVALIDARG);
    EXPECT_EQ(m_rec.SetInputType(2, type.Get()), RES_OK);
    EXPECT_EQ(m_rec.SetInputType(2, other.Get()), RES_FAIL);
    EXPECT_EQ(m_rec.SetInputType(2, sameFormat.Get()), RES_OK) << "rate, channels and bits decide";

    CParStrmType* pType = nullptr;
    EXPECT_EQ(m_rec.GetInputType(7, 0, &pType), RES_INVALIDARG);
    EXPECT_EQ(m_rec.GetInputType(2, 1, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_rec.GetInputType(3, 0, &pType), RES_NO_MORE_ITEMS);
    ASSERT_EQ(m_rec.GetInputType(2, 0, &pType), RES_OK);
    PCMFormatRec format{};
    pType->GetPCMFormat(&format);
    EXPECT_EQ(format.nSampleRate, 16000);
    pType->Release();

    BufferReq req{};
    EXPECT_EQ(m_rec.GetInputBufferReq(2, &req), RES_OK);
    EXPECT_EQ(req.nCount, 1);
    EXPECT_EQ(req.nBytes, 640);
    EXPECT_EQ(m_rec.GetInputBufferReq(3, &req), RES_FAIL);
    EXPECT_EQ(m_rec.GetInputBufferReq(7, &req), RES_INVALIDARG);
    EXPECT_EQ(m_rec.GetOutputBufferReq(0, &req), RES_FAIL);
    EXPECT_EQ(m_rec.GetOutputBufferReq(1, &req), RES_INVALIDARG);

    int32_t nMode = -1;
    EXPECT_EQ(m_rec.EnumInputMode(1, 0, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_PUSH);
    EXPECT_EQ(m_rec.EnumInputMode(4, 0, &nMode), RES_OK);
    EXPECT_EQ(nMode, LINK_MODE_NONE);
    EXPECT_EQ(m_rec.EnumInputMode(1, 1, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_rec.EnumInputMode(1, 0, nullptr), RES_NULLPOINTER);
    EXPECT_EQ(m_rec.EnumInputMode(7, 0, &nMode), RES_INVALIDARG);
    EXPECT_EQ(m_rec.SetInputMode(1, LINK_MODE_PULL), RES_FAIL);
    EXPECT_EQ(m_rec.SetInputMode(1, LINK_MODE_PUSH), RES_OK);
    EXPECT_EQ(m_rec.SetInputMode(5, LINK_MODE_PULL), RES_OK);
    EXPECT_EQ(m_rec.SetInputMode(7, LINK_MODE_PUSH), RES_INVALIDARG);
    EXPECT_EQ(m_rec.EnumOutputMode(0, 0, &nMode), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_rec.SetOutputMode(0, LINK_MODE_PUSH), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_rec.GetOutputType(0, 0, &pType), RES_NO_MORE_ITEMS);
    EXPECT_EQ(m_rec.ProcessOutput(0, nullptr), RES_FAIL);
    int32_t nCount = 0;
    EXPECT_EQ(m_rec.GetInputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 7);
    EXPECT_EQ(m_rec.GetOutputCount(&nCount), RES_OK);
    EXPECT_EQ(nCount, 1);
    EXPECT_STREQ(m_rec.GetName(), "rec");
}

} // namespace
