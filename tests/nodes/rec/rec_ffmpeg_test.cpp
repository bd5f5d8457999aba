// The recorder and its writer on the FFmpeg backend: real files, local names only, faults of the file output,
// and many threads at once.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/rec/rec.h"
#include "nodes/rec/wma_sink.h"
#include "platform/win/com.h"
#include "platform/win/text.h"
#include "platform/wmf/fd_avio.h"
#include "tests/common/testkit.h"
#include "tests/nodes/rec/rec_fixture.h"
#include "tests/nodes/rec/tone.h"
#include "tests/platform/wmf/wma_file.h"

namespace {

using rectest::MakeBuf;
using Samples = std::vector<int16_t>;

constexpr int kRate = 48000;

HRESULT OpenSink(CWmaSink* pSink, const std::string& strPath)
{
    HRESULT hr = pSink->InitComAndLibs(u"/usr/lib/");
    if (SUCCEEDED(hr)) hr = pSink->SetProfileIndex(CWmaSink::kRecorderProfile);
    if (SUCCEEDED(hr)) hr = pSink->SetInputFormat();
    if (SUCCEEDED(hr)) hr = pSink->SetTags();
    if (SUCCEEDED(hr)) hr = pSink->Open(platform::Utf8ToUtf16(strPath).c_str());
    return hr;
}

// Writes the samples in 20 ms frames through a sink on the FFmpeg backend.
void WriteFile(const std::string& strPath, const Samples& samples)
{
    CWmaSink sink;
    ASSERT_EQ(OpenSink(&sink, strPath), S_OK);
    for (size_t nOffset = 0; nOffset + 1920 <= samples.size(); nOffset += 1920)
        ASSERT_EQ(sink.WriteSample(reinterpret_cast<const uint8_t*>(&samples[nOffset]), 3840), S_OK);
    EXPECT_EQ(sink.Close(), S_OK);
}

// Scripts for the file output's write(2).
std::atomic<int> g_nWriteCall{0};
std::atomic<long> g_nBytesAllowed{0};

// Call 1 fails, call 2 writes half, call 3 is interrupted: every fault a passing disk or signal makes.
ssize_t FlakyWrite(int nFd, const void* pData, size_t nLen)
{
    switch (++g_nWriteCall) {
    case 1:
        errno = EIO;
        return -1;
    case 2:
        return ::write(nFd, pData, nLen / 2 > 0 ? nLen / 2 : nLen);
    case 3:
        errno = EINTR;
        return -1;
    default:
        return ::write(nFd, pData, nLen);
    }
}

// Writes until the allowance is used up, then fails for good: a full disk.
ssize_t FullDiskWrite(int nFd, const void* pData, size_t nLen)
{
    long nAllowed = g_nBytesAllowed.load();
    if (nAllowed <= 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t nTake = nLen < static_cast<size_t>(nAllowed) ? nLen : static_cast<size_t>(nAllowed);
    ssize_t nDone = ::write(nFd, pData, nTake);
    if (nDone > 0) g_nBytesAllowed -= nDone;
    return nDone;
}

class CWriteFunctionScope {
public:
    explicit CWriteFunctionScope(platform::FileWriteFn pfn) { platform::SetFileWriteFunction(pfn); }
    ~CWriteFunctionScope() { platform::SetFileWriteFunction(nullptr); }
};

TEST(WmaFileFaults, APassingWriteFailureLeavesTheFileByteIdentical)
{
    wmatest::CTempDir dir;
    const Samples tone = rectest::Tone(3 * kRate, 2, kRate, 1000.0, 16384.0);
    WriteFile(dir.File("clean.wma"), tone);
    {
        g_nWriteCall = 0;
        CWriteFunctionScope scope(&FlakyWrite);
        WriteFile(dir.File("flaky.wma"), tone);
    }
    EXPECT_GE(g_nWriteCall.load(), 4) << "every fault was met";
    const std::vector<char> clean = wmatest::ReadBytes(dir.File("clean.wma"));
    ASSERT_GT(clean.size(), 30000u);
    EXPECT_TRUE(wmatest::ReadBytes(dir.File("flaky.wma")) == clean);
}

TEST(WmaFileFaults, AFullDiskEndsTheRecordingWithTheFramesWrittenBefore)
{
    wmatest::CTempDir dir;
    rectest::CRecInGraph<CRec> graph;
    CRec& rec = graph.Rec();
    const std::string strPath = dir.File("full.wma");
    ASSERT_EQ(rec.SetFilePath(platform::Utf8ToUtf16(strPath).c_str()), RES_OK);
    g_nBytesAllowed = 40000;
    CWriteFunctionScope scope(&FullDiskWrite);
    ASSERT_EQ(rec.StartRecorder(), RES_OK);
    const Samples frame = rectest::Tone(960, 2, kRate, 1000.0, 8000.0);
    for (int i = 0; i < 400; ++i) rec.ProcessInput(2, MakeBuf(frame, kRate, 2).Get());
    EXPECT_EQ(rec.StopRecorder(), RES_OK);
    EXPECT_FALSE(rec.IsRecording());
    EXPECT_EQ(platform::ComInitCount(), 0);

    wmatest::Decoded decoded = wmatest::DecodeFile(strPath);
    ASSERT_TRUE(decoded.bOpened);
    EXPECT_EQ(decoded.strCodec, "wmav2");
    EXPECT_GT(decoded.samples.size(), static_cast<size_t>(kRate)) << "more than a second reached the disk";
    EXPECT_LT(decoded.samples.size(), static_cast<size_t>(8 * kRate * 2)) << "not the whole 8 s";
}

TEST(WmaFilePaths, NamesThatLookLikeUrlsAreLocalFiles)
{
    wmatest::CTempDir dir;
    const std::filesystem::path oldDir = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string strStdout = dir.File("stdout.txt");
    fflush(stdout);
    const int nSavedStdout = dup(1);
    const int nCapture = open(strStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(nCapture, 1);
    const Samples tone = rectest::Tone(kRate / 5, 2, kRate, 440.0, 8000.0);
    const std::vector<std::string> names = {"pipe:1", "tcp:x.wma", "concat:a|b", "file:y.wma"};
    for (const std::string& strName : names) WriteFile(strName, tone);
    fflush(stdout);
    dup2(nSavedStdout, 1);
    close(nSavedStdout);
    close(nCapture);
    for (const std::string& strName : names) {
        SCOPED_TRACE(strName);
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.File(strName)));
        EXPECT_TRUE(wmatest::DecodeFile(dir.File(strName)).bOpened);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.wma")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("y.wma")));
    std::filesystem::current_path(oldDir);
    EXPECT_EQ(std::filesystem::file_size(strStdout), 0u) << "nothing reached stdout";
}

TEST(RecFfmpeg, TwoSecondsOfASpeakerAndTheLocalSideHoldBothTones)
{
    wmatest::CTempDir dir;
    rectest::CRecInGraph<CRec> graph;
    CRec& rec = graph.Rec();
    const std::string strPath = dir.File("call.wma");
    ASSERT_EQ(rec.SetFilePath(platform::Utf8ToUtf16(strPath).c_str()), RES_OK);
    rec.SetLocalSide(true);
    ASSERT_EQ(rec.StartRecorder(), RES_OK);
    const Samples speaker = rectest::Tone(16000 * 2, 1, 16000, 1000.0, 8000.0);
    const Samples local = rectest::Tone(kRate * 2, 2, kRate, 440.0, 8000.0);
    for (int i = 0; i < 100; ++i) {
        rec.ProcessInput(1, MakeBuf(Samples(local.begin() + i * 1920, local.begin() + (i + 1) * 1920), kRate, 2).Get());
        rec.ProcessInput(2, MakeBuf(Samples(speaker.begin() + i * 320, speaker.begin() + (i + 1) * 320), 16000, 1).Get());
    }
    ASSERT_EQ(rec.StopRecorder(), RES_OK);

    wmatest::Decoded decoded = wmatest::DecodeFile(strPath);
    ASSERT_TRUE(decoded.bOpened);
    EXPECT_EQ(decoded.nRate, kRate);
    ASSERT_GE(decoded.samples.size(), static_cast<size_t>(2 * 2 * kRate));
    // Two tones of equal level: each holds about half the power (a level of 0.7).
    const double dSpeaker = rectest::ToneLevel(decoded.samples, 2, kRate, 1000.0, kRate / 4, kRate);
    const double dLocal = rectest::ToneLevel(decoded.samples, 2, kRate, 440.0, kRate / 4, kRate);
    EXPECT_GT(dSpeaker, 0.6);
    EXPECT_GT(dLocal, 0.6);
    EXPECT_LT(rectest::ToneLevel(decoded.samples, 2, kRate, 700.0, kRate / 4, kRate), 0.1);
}

TEST(RecThreads, RenderAndCaptureThreadsPushWhileTheHostStartsAndStops)
{
    wmatest::CTempDir dir;
    rectest::CRecInGraph<CRec> graph;
    CRec& rec = graph.Rec();
    rec.SetLocalSide(true);
    std::atomic<bool> bRun{true};
    std::vector<std::thread> threads;
    for (int32_t nPin = 1; nPin <= 6; ++nPin) {
        threads.emplace_back([&rec, &bRun, nPin] {
            const Samples frame = rectest::Tone(960, 2, kRate, 200.0 * nPin, 3000.0);
            while (bRun.load()) {
                rec.ProcessInput(nPin, nPin == 4 ? nullptr : MakeBuf(frame, kRate, 2).Get());
                rec.SetRemoteSide(true);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back(dir.File("rec" + std::to_string(i) + ".wma"));
        EXPECT_EQ(rec.SetFilePath(platform::Utf8ToUtf16(files.back()).c_str()), RES_OK);
        EXPECT_EQ(rec.StartRecorder(), RES_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(rec.StopRecorder(), RES_OK);
    }
    bRun = false;
    for (std::thread& thread : threads) thread.join();
    for (const std::string& strFile : files) EXPECT_TRUE(wmatest::DecodeFile(strFile).bOpened) << strFile;
}

} // namespace
