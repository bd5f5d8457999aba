#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "devices/sources/hook_convert.h"
#include "devices/sources/hook_rec_in.h"
#include "devices/sources/hook_ring.h"
#include "platform/win/blocked.h"
#include "platform/win/clock.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"
#include "tests/devices/hook/hook_writer.h"
#include "tests/devices/hook/ring_image.h"
#include "tests/devices/support/fake_notify.h"
#include "tests/devices/support/wait_until.h"

namespace {

using hooktest::CHookWriter;

std::vector<uint8_t> Floats(std::initializer_list<float> v)
{
    std::vector<uint8_t> out(v.size() * 4);
    size_t i = 0;
    for (float x : v) std::memcpy(&out[4 * i++], &x, 4);
    return out;
}

std::vector<int16_t> Convert(int32_t nBits, const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out(HookConvertedBytes(nBits, static_cast<uint32_t>(in.size())) + 2, 0xEE);
    const int32_t n = HookConvertTo16(nBits, in.data(), static_cast<uint32_t>(in.size()), out.data());
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << "wrote past its length";
    std::vector<int16_t> s(static_cast<size_t>(n) / 2);
    if (!s.empty()) std::memcpy(s.data(), out.data(), s.size() * 2);
    return s;
}

TEST(HookConvert, EachDepthWithClampsAndPartialSamples)
{
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* pCase;
        int32_t nBits;
        std::vector<uint8_t> in;
        std::vector<int16_t> out;
    } rows[] = {
        {"float clamps, NaN is 0", 32, Floats({1.5f, -1.5f, fNaN, 0.5f, -0.5f}), {32767, -32768, 0, 16384, -16383}},
        {"float partial sample left out", 32, {0, 0, 0x80, 0x3F, 1, 2, 3}, {32767}},
        {"24 keeps the upper bytes", 24, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, {0x3322, 0x6655}},
        {"16 as it is, odd byte left out", 16, {0x01, 0x02, 0x03}, {0x0201}},
        {"8 unsigned", 8, {0, 128, 255}, {-32768, 0, 32512}},
        {"other depth gives nothing", 12, {1, 2, 3, 4}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        EXPECT_EQ(Convert(r.nBits, r.in), r.out);
    }
}

// A hook source started by the capture switch, with its writer in this process.
class HookSourceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_pSource.reset(new CHookRecIn());
        m_pSource->SetNotify(&m_notify);
        m_notify.nOutputBlock = 3840;
        ASSERT_EQ(m_pSource->EnableCapture(true), 0);
        ASSERT_EQ(m_pSource->GetCommunicateID(&m_nId), 0);
        ASSERT_TRUE(m_writer.Open(m_nId));
    }
    void TearDown() override
    {
        if (m_pSource) m_pSource->EnableCapture(false);
    }
    // Waits (real time) until nCount buffers have been delivered.
    bool WaitDelivered(size_t nCount)
    {
        return devtest::WaitUntil([&] { return m_notify.Delivered().size() >= nCount; });
    }

    devtest::CFakeNotify m_notify;
    std::unique_ptr<CHookRecIn> m_pSource;
    CHookWriter m_writer;
    int32_t m_nId = -1;
};

TEST_F(HookSourceTest, FloatStreamGivesStampedTwentyMsFramesVolumeAndEndOfStream)
{
    EXPECT_GE(m_nId, 1);
    EXPECT_LE(m_nId, 65535);
    EXPECT_EQ(m_pSource->IsCaptureOn(), 1);
    EXPECT_EQ(m_writer.View()[hookring::kStopWriting], 0);
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32)));
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k)));
    ASSERT_TRUE(WaitDelivered(2));
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeVolume, {50, 0, 0, 0}));
    for (int k = 4; k < 6; ++k) ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k)));
    ASSERT_TRUE(WaitDelivered(3));
    devtest::WaitUntil([&] { return m_writer.View()[hookring::kFormatConfirmed] == 1; }, 2000);
    EXPECT_EQ(m_writer.View()[hookring::kFormatConfirmed], 1);

    const auto got = m_notify.Delivered();
    ASSERT_EQ(got.size(), 3u);
    for (size_t f = 0; f < got.size(); ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(got[f].nLength, 3840);
        EXPECT_EQ(got[f].nFlags & ~0x80u, 0xCu);
        ASSERT_EQ(got[f].samples.size(), 1920u);
        const int nHalve = f == 2 ? 2 : 1;
        for (int i = 0; i < 1920; i += 97) {
            const int16_t nExpected = static_cast<int16_t>(hooktest::ExpectedSample(static_cast<int>(f) * 1920 + i) / nHalve);
            EXPECT_NEAR(got[f].samples[static_cast<size_t>(i)], nExpected, 1) << i;
        }
    }
    EXPECT_EQ(got[0].nFlags & 0x80u, 0x80u);
    EXPECT_EQ(got[0].nTypeRate, 48000);
    EXPECT_EQ(got[0].nTypeChannels, 2);
    EXPECT_EQ(got[1].nFlags & 0x80u, 0u);
    // One frame apart.
    EXPECT_EQ(got[1].nSeq - got[0].nSeq, 200000);
    EXPECT_FLOAT_EQ(m_pSource->GetGain(), 0.5f);

    ASSERT_EQ(m_pSource->EnableCapture(false), 0);
    const auto after = m_notify.Delivered();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[3].nFlags, 0x2u);
    int32_t nId = 0;
    EXPECT_EQ(m_pSource->GetCommunicateID(&nId), -1);
    EXPECT_EQ(m_pSource->GetCommunicateID(nullptr), static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(m_pSource->IsCaptureOn(), 0);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(m_writer.View()[i], i == hookring::kStopWriting ? 1 : 0) << i;
    EXPECT_FALSE(m_writer.Write(hookring::kTypeAudio, hooktest::FloatAudioPayload(0, 0)));
}

// 16-bit PCM audio of nBytes after the capture time, a ramp so that a frame cut at the wrong place shows.
std::vector<uint8_t> PcmAudioPayload(uint32_t nCaptureMs, int nBytes)
{
    std::vector<uint8_t> p(4 + static_cast<size_t>(nBytes));
    hookring::WriteU32(p.data(), nCaptureMs);
    for (int i = 0; i < nBytes; ++i) p[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(i / 2);
    return p;
}

// 16-bit PCM audio of the samples after the capture time.
std::vector<uint8_t> PcmPayload(uint32_t nCaptureMs, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> p(4 + samples.size() * 2);
    hookring::WriteU32(p.data(), nCaptureMs);
    if (!samples.empty()) std::memcpy(&p[4], samples.data(), samples.size() * 2);
    return p;
}

// n samples counting up from nFirst (never negative), so that bytes out of order or out of place show.
std::vector<int16_t> Counting(int nFirst, size_t n)
{
    std::vector<int16_t> v(n);
    for (size_t k = 0; k < n; ++k) v[k] = static_cast<int16_t>((nFirst + static_cast<int>(k)) & 0x7FFF);
    return v;
}

std::vector<int16_t> SamplesOf(const std::vector<devtest::BufRecord>& frames, size_t nFrom, size_t nTo)
{
    std::vector<int16_t> v;
    for (size_t i = nFrom; i < nTo && i < frames.size(); ++i)
        v.insert(v.end(), frames[i].samples.begin(), frames[i].samples.end());
    return v;
}

const std::vector<uint8_t> kMono16 = hooktest::FormatPayload(1, 1, 48000, 16);

// Records at their edges. Each row is followed by a usable format and one 20 ms frame, which must come out as the
// next frame: what a row's records may not give leaves no trace in what follows.
TEST_F(HookSourceTest, RecordsAtTheirEdges)
{
    testkit::CDebugOutputCapture debug;
    using Records = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
    const uint32_t kAudio = hookring::kTypeAudio, kFormat = hookring::kTypeFormat, kVolume = hookring::kTypeVolume;
    const auto audio = [](const std::vector<int16_t>& samples) { return PcmPayload(timeGetTime(), samples); };
    const std::vector<uint8_t> shortFormat(kMono16.begin(), kMono16.begin() + 10);
    struct Row {
        const char* pCase;
        Records records;
        std::vector<int16_t> samples; // of the frames they give
        const char* pLine;            // a line they log once, or null
    } rows[] = {
        // The bytes after a short format record are the last record's (a float format): read, they would make a
        // usable format.
        {"a format record under 18 bytes gives zeros: its audio is dropped",
         {{kFormat, hooktest::FormatPayload(3, 1, 48000, 32)},
          {kFormat, shortFormat},
          {kAudio, audio(Counting(0, 1920))}},
         {},
         "[Error][HookRecIn]: Invalid format, skip\n"},
        {"audio records under 4 bytes are ignored",
         {{kFormat, kMono16},
          {kAudio, {}},
          {kAudio, {1}},
          {kAudio, {1, 2}},
          {kAudio, {1, 2, 3}},
          {kAudio, audio(Counting(0, 960))}},
         Counting(0, 960),
         nullptr},
        {"a chunk of exactly 1 s is refused",
         {{kFormat, kMono16}, {kAudio, audio(Counting(0, 48000))}},
         {},
         "[Error][HookRecIn]: nLenHookData too big with length 96000 (over 1s)\n"},
        {"a chunk one sample under 1 s is taken", {{kFormat, kMono16}, {kAudio, audio(Counting(0, 47999))}},
         Counting(0, 49 * 960), nullptr},
        {"an 8-byte volume record is ignored",
         {{kFormat, kMono16}, {kVolume, {50, 0, 0, 0, 50, 0, 0, 0}}, {kAudio, audio(Counting(7, 960))}},
         Counting(7, 960), nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        const size_t nBefore = m_notify.Delivered().size();
        const size_t nLines = r.pLine ? testkit::CountOf(debug.Joined(), r.pLine) : 0;
        for (const auto& rec : r.records) ASSERT_TRUE(m_writer.WriteAndDrain(rec.first, rec.second));
        ASSERT_TRUE(m_writer.WriteAndDrain(kFormat, kMono16));
        ASSERT_TRUE(m_writer.WriteAndDrain(kAudio, audio(Counting(30000, 960))));
        const size_t nFrames = r.samples.size() / 960;
        ASSERT_TRUE(WaitDelivered(nBefore + nFrames + 1));
        const auto got = m_notify.Delivered();
        ASSERT_EQ(got.size(), nBefore + nFrames + 1);
        EXPECT_EQ(SamplesOf(got, nBefore, nBefore + nFrames), r.samples);
        EXPECT_EQ(got.back().samples, Counting(30000, 960));
        if (r.pLine) {
            EXPECT_EQ(testkit::CountOf(debug.Joined(), r.pLine), nLines + 1);
        }
    }
    EXPECT_FLOAT_EQ(m_pSource->GetGain(), 1.0f);
}

// Audio that cannot be delivered (no output buffers) stays staged, up to the staging area's 529200 bytes: a chunk
// that does not fit is refused whole, one that fits exactly is taken. Once buffers come back, the next chunk is
// refused too but every staged byte comes out in order, and the chunks after it are taken again.
TEST_F(HookSourceTest, AFullStagingAreaRefusesTheChunkThatDoesNotFit)
{
    const auto audio = [](const std::vector<int16_t>& samples) { return PcmPayload(timeGetTime(), samples); };
    // Records are taken in order by one thread: once a volume record has set the gain, all before it are done.
    const auto sync = [&] {
        for (uint8_t nPercent : {99, 100}) {
            ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeVolume, {nPercent, 0, 0, 0}));
            const float fGain = static_cast<float>(nPercent) / 100.0f;
            ASSERT_TRUE(devtest::WaitUntil([&] { return m_pSource->GetGain() == fGain; }));
        }
    };
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeFormat, kMono16));
    m_notify.nOutputBlock = -1;
    int nNext = 0;
    const auto next = [&](size_t n) {
        const auto v = Counting(nNext, n);
        nNext += static_cast<int>(n);
        return v;
    };
    for (int k = 0; k < 11; ++k) ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio(next(24000))));
    // 528000 bytes staged: 1200 bytes are left.
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio(std::vector<int16_t>(24000, -1))));
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio(next(600))));
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio({-1})));
    sync();
    EXPECT_TRUE(m_notify.Delivered().empty());
    m_notify.nOutputBlock = 3840;
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio(std::vector<int16_t>(360, -1))));
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, audio(next(360))));
    const size_t nFrames = static_cast<size_t>(nNext) / 960;
    ASSERT_EQ(nFrames * 960, static_cast<size_t>(nNext));
    ASSERT_TRUE(WaitDelivered(nFrames));
    const auto got = m_notify.Delivered();
    ASSERT_EQ(got.size(), nFrames);
    EXPECT_EQ(SamplesOf(got, 0, nFrames), Counting(0, static_cast<size_t>(nNext)));
}

// Every PCM format a writer may use comes out in its own type, cut into its own 20 ms frames; audio in a format
// the source cannot deliver is dropped, not cut by the last type, until a usable format comes.
TEST_F(HookSourceTest, EachWriterFormatComesOutInItsOwnTypeOrItsAudioIsDropped)
{
    testkit::CDebugOutputCapture debug;
    struct Row {
        uint16_t nChannels;
        uint32_t nRate;
        bool bUsable;
    } rows[] = {
        {2, 22050, true}, {6, 48000, true}, {2, 96000, true}, {1, 8000, true}, {8, 192000, true},
        {0, 48000, false}, {9, 48000, false}, {2, 384000, false}, {2, 0, false}, {2, 4000, false},
    };
    size_t nDelivered = 0;
    size_t nSkipped = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.nRate << " Hz, " << r.nChannels << " channels");
        ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(1, r.nChannels, r.nRate, 16)));
        const int nFrame = 2 * r.nChannels * static_cast<int>(r.nRate) / 50;
        ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, PcmAudioPayload(timeGetTime(), r.bUsable ? nFrame : 3840)));
        if (!r.bUsable) {
            ++nSkipped;
            EXPECT_TRUE(devtest::WaitUntil([&] { return testkit::CountOf(debug.Joined(), "Invalid format, skip") == nSkipped; }));
            continue;
        }
        ASSERT_TRUE(WaitDelivered(++nDelivered));
        const auto got = m_notify.Delivered().back();
        EXPECT_EQ(got.nLength, nFrame);
        EXPECT_EQ(got.nFlags & 0x80u, 0x80u);
        EXPECT_EQ(got.nTypeRate, static_cast<int32_t>(r.nRate));
        EXPECT_EQ(got.nTypeChannels, r.nChannels);
        ASSERT_EQ(got.samples.size(), static_cast<size_t>(nFrame / 2));
        EXPECT_EQ(got.samples.back(), static_cast<int16_t>(((nFrame / 2 - 1) & 0xFF) * 0x0101));
    }
    // Nothing of the refused formats' audio came out.
    EXPECT_EQ(m_notify.Delivered().size(), nDelivered);
}

// Stamps on the manual clock: a record up to 40 ms old puts its first frame at its capture time; an older one, or
// one whose capture time lies ahead of the clock, is stamped as if captured now. Audio staged from the record
// before lies that much earlier still.
class HookSourceStampTest : public HookSourceTest {
protected:
    testkit::CManualClockScope m_clock;
};

TEST_F(HookSourceStampTest, AFrameIsStampedFromItsRecordsCaptureTimeUpToFortyMilliseconds)
{
    ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32)));
    const struct Row {
        int32_t nElapsed;
        int nStagedFrames; // left from a record just before, captured now
    } rows[] = {{0, 0}, {25, 0}, {40, 0}, {41, 0}, {200, 0}, {-30, 0}, {25, 480}, {41, 480}, {200, 480}};
    size_t nFrames = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.nElapsed << " ms, " << r.nStagedFrames << " frames staged");
        m_clock.AdvanceMs(1000); // past every stamp given so far: the next frame is stamped at this time
        const uint32_t nNow = timeGetTime();
        const uint32_t nCaptureMs = nNow - static_cast<uint32_t>(r.nElapsed);
        using hooktest::FloatAudioPayload;
        if (r.nStagedFrames > 0) {
            ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio, FloatAudioPayload(nNow, 0, r.nStagedFrames)));
        }
        ASSERT_TRUE(m_writer.WriteAndDrain(hookring::kTypeAudio,
                                           FloatAudioPayload(nCaptureMs, r.nStagedFrames, 960 - r.nStagedFrames)));
        ASSERT_TRUE(WaitDelivered(++nFrames));
        const bool bFromCapture = r.nElapsed >= 0 && r.nElapsed <= 40;
        const int64_t nStart = (bFromCapture ? int64_t{nCaptureMs} : int64_t{nNow}) * 10000;
        const int64_t nStaged = int64_t{r.nStagedFrames} * 10000000 / 48000;
        // The frame's 20 ms end where the record was captured, less what was staged before it.
        EXPECT_EQ(m_notify.Delivered().back().nTimestamp, nStart - nStaged - 200000);
    }
}

// A writer that steals the named stop signal, or writes garbage and signals: the stop still returns.
TEST_F(HookSourceTest, StopReturnsWhenTheNamedStopSignalIsStolenOrTheRingIsGarbage)
{
    m_writer.Scribble({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
    m_writer.Scribble({5, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0});
    std::atomic<bool> bStolen{false};
    std::thread thief([&] { bStolen = WaitForSingleObject(m_writer.StopEvent(), 300) == WAIT_OBJECT_0; });
    Sleep(20);
    EXPECT_EQ(m_pSource->EnableCapture(false), 0);
    thief.join();
    EXPECT_TRUE(m_notify.Delivered().empty() || m_notify.Delivered().back().nFlags == 0x2u);
}

TEST(HookSource, TypesSwitchAndCommunicateIdWhileOff)
{
    CHookRecIn source;
    CParStrmType* pType = nullptr;
    EXPECT_EQ(source.GetOutputType(1, 0, &pType), static_cast<int32_t>(0x80000002u));
    EXPECT_EQ(source.GetOutputType(0, 1, &pType), 3);
    ASSERT_EQ(source.GetOutputType(0, 0, &pType), 0);
    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    EXPECT_EQ(fmt.nSampleRate, 48000);
    EXPECT_EQ(fmt.nChannels, 2);
    EXPECT_EQ(fmt.nBits, 16);
    pType->Release();
    EXPECT_EQ(source.GetSourceType(), 3);
    EXPECT_EQ(source.FindHookInfo(u"key"), -1);
    // Off: the graph's start and stop passes do nothing.
    EXPECT_EQ(source.AfterStartParser(), 0);
    EXPECT_EQ(source.IsRunning(), 0);
    EXPECT_EQ(source.BeforeStopParser(), 0);
    testkit::CDebugOutputCapture debug;
    int32_t nId = 0;
    EXPECT_EQ(source.GetCommunicateID(&nId), -1);
}

} // namespace

namespace {

// The host switches capture and reads the ID while a writer streams to whichever ID is current.
TEST(HookSource, HostTogglesCaptureAndReadsTheIdWhileAWriterStreams)
{
    devtest::CFakeNotify notify;
    CHookRecIn source;
    source.SetNotify(&notify);
    std::atomic<bool> bDone{false};
    std::atomic<int> nStarted{0};
    std::thread host([&] {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(source.EnableCapture(true), 0);
            ++nStarted;
            Sleep(15);
            EXPECT_EQ(source.EnableCapture(false), 0);
        }
        bDone = true;
    });
    int nWritten = 0;
    while (!bDone.load()) {
        int32_t nId = -1;
        if (source.GetCommunicateID(&nId) != 0) {
            Sleep(1);
            continue;
        }
        CHookWriter writer;
        if (!writer.Open(nId)) continue;
        writer.Write(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32));
        for (int k = 0; k < 4 && writer.Write(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k)); ++k)
            ++nWritten;
        Sleep(2);
    }
    host.join();
    EXPECT_EQ(nStarted.load(), 6);
    EXPECT_EQ(source.IsCaptureOn(), 0);
    int32_t nId = 0;
    EXPECT_EQ(source.GetCommunicateID(&nId), -1);
}

} // namespace
