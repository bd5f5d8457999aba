// The WMA writer on the FFmpeg backend: a real file that ffprobe and libavcodec read back.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/rec/wma_sink.h"
#include "platform/win/com.h"
#include "platform/win/text.h"
#include "tests/platform/wmf/wma_file.h"
#include "tests/nodes/rec/tone.h"

namespace {

constexpr int kRate = 48000;
constexpr int kEncoderFrame = 2048;

// A sink set up as the recorder does it, on the FFmpeg backend.
HRESULT OpenSink(CWmaSink* pSink, const std::string& strPath)
{
    HRESULT hr = pSink->InitComAndLibs(u"/usr/lib/");
    if (SUCCEEDED(hr)) hr = pSink->SetProfileIndex(CWmaSink::kRecorderProfile);
    if (SUCCEEDED(hr)) hr = pSink->SetInputFormat();
    if (SUCCEEDED(hr)) hr = pSink->SetTags();
    if (SUCCEEDED(hr)) hr = pSink->Open(platform::Utf8ToUtf16(strPath).c_str());
    return hr;
}

TEST(WmaSinkFfmpeg, OneSecondToneIsAWmaFileWithEverySample)
{
    wmatest::CTempDir dir;
    const std::string strPath = dir.File("tone.wma");
    const std::vector<int16_t> tone = rectest::Tone(kRate, 2, kRate, 1000.0, 16384.0);
    {
        CWmaSink sink;
        ASSERT_EQ(OpenSink(&sink, strPath), S_OK);
        ASSERT_TRUE(sink.IsWriting());
        for (size_t nOffset = 0; nOffset < tone.size(); nOffset += 1920)
            ASSERT_EQ(sink.WriteSample(reinterpret_cast<const uint8_t*>(&tone[nOffset]), 3840), S_OK);
        EXPECT_FLOAT_EQ(sink.GetRunningTime(), 1000.0f);
        EXPECT_EQ(sink.Close(), S_OK);
        EXPECT_EQ(platform::ComInitCount(), 0);
    }

    std::map<std::string, std::string> probe = wmatest::Probe(strPath);
    ASSERT_FALSE(probe.empty()) << "ffprobe could not read " << strPath;
    EXPECT_EQ(probe["format_name"], "asf");
    EXPECT_EQ(probe["codec_name"], "wmav2");
    EXPECT_EQ(probe["sample_rate"], "48000");
    EXPECT_EQ(probe["channels"], "2");
    const double dDuration = std::atof(probe["duration"].c_str());
    EXPECT_GE(dDuration, 1.0);
    EXPECT_LE(dDuration, 1.0 + 3.0 * kEncoderFrame / kRate);

    wmatest::Decoded decoded = wmatest::DecodeFile(strPath);
    ASSERT_TRUE(decoded.bOpened);
    ASSERT_EQ(decoded.nChannels, 2);
    rectest::ToneMatch match = rectest::FindTone(decoded.samples, 2, tone, 2, 0, 2 * kEncoderFrame + 512);
    EXPECT_GT(match.dCorrelation, 0.95) << "lag " << match.nLag;
    EXPECT_GT(match.dEnergyRatio, 0.8);
    EXPECT_LT(match.dEnergyRatio, 1.25);
    // Every input sample came out: the whole second follows the found start.
    EXPECT_LE(match.nLag + kRate, static_cast<int>(decoded.samples.size() / 2));
}

} // namespace
