// The WAV writer: the header bytes field by field, the header rewritten at close, and files that other readers
// (the test kit's reader and libavformat's WAV demuxer) take.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "nodes/conv/wave_file.h"
#include "tests/common/testkit.h"
#include "tests/nodes/conv/conv_rig.h"

namespace {

using namespace convtest;

TEST(WaveFileTest, HeaderFieldsForStereo8000WithData)
{
    CScratchDir dir;
    const std::string strPath = dir.File("a.wav");
    CWaveFile wave;
    ASSERT_EQ(wave.Open(2, 8000, strPath), 0);
    std::vector<uint8_t> data(320, 0x5a);
    ASSERT_EQ(wave.Append(data.data(), 320), 0);
    // Counts sample data only, without the 44 header bytes.
    EXPECT_EQ(wave.GetDataBytes(), 320u);
    ASSERT_EQ(wave.Close(), 0);

    // Read only after Close, because the sizes in the header are final only then.
    const std::vector<uint8_t> bytes = ReadFileBytes(strPath);
    ASSERT_EQ(bytes.size(), 44u + 320u);
    // One header field. With nSize 0 the four letters in pszTag are compared and nValue is
    // ignored.
    struct Field {
        size_t nAt;
        int nSize; // 2 or 4; 0 for a four-letter tag
        uint32_t nValue;
        const char* pszTag;
    };
    // The values follow from 2 channels, 8000 Hz, 16 bits and 320 data bytes. The size at 4 leaves
    // out the first 8 bytes: 44 + 320 - 8 = 356. The byte rate at 28 is 8000 * 2 * 2 = 32000, and
    // the frame size at 32 is 2 * 2 = 4.
    const Field fields[] = {
        {0, 0, 0, "RIFF"}, {4, 4, 356, nullptr},  {8, 0, 0, "WAVE"},    {12, 0, 0, "fmt "},
        {16, 4, 16, nullptr}, {20, 2, 1, nullptr}, {22, 2, 2, nullptr}, {24, 4, 8000, nullptr},
        {28, 4, 32000, nullptr}, {32, 2, 4, nullptr}, {34, 2, 16, nullptr}, {36, 0, 0, "data"},
        {40, 4, 320, nullptr},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.nAt);
        if (f.nSize == 0)
            EXPECT_EQ(std::memcmp(bytes.data() + f.nAt, f.pszTag, 4), 0);
        else
            EXPECT_EQ(f.nSize == 4 ? U32At(bytes, f.nAt) : U16At(bytes, f.nAt), f.nValue);
    }
    // Sample data starts right behind the header, with no gap.
    EXPECT_EQ(bytes[44], 0x5a);
}

TEST(WaveFileTest, CloseWithoutDataLeavesTheBareHeader)
{
    CScratchDir dir;
    CWaveFile wave;
    ASSERT_EQ(wave.Open(1, 16000, dir.File("empty.wav")), 0);
    wave.Close();
    const std::vector<uint8_t> bytes = ReadFileBytes(dir.File("empty.wav"));
    ASSERT_EQ(bytes.size(), 44u);
    // 44 header bytes less the 8 that the size leaves out.
    EXPECT_EQ(U32At(bytes, 4), 36u);
    EXPECT_EQ(U32At(bytes, 40), 0u);
}

TEST(WaveFileTest, ReopeningFinishesTheFirstFileAndFailuresAreReported)
{
    CScratchDir dir;
    CWaveFile wave;
    EXPECT_EQ(wave.Append("ab", 2), -1); // no file
    ASSERT_EQ(wave.Open(2, 8000, dir.File("first.wav")), 0);
    const std::vector<uint8_t> data(320, 0x11);
    ASSERT_EQ(wave.Append(data.data(), 320), 0);
    // Open is called with the first file still open and no Close before it, so Open itself has to
    // finish that file using the old format and byte count.
    ASSERT_EQ(wave.Open(1, 16000, dir.File("second.wav")), 0);
    // The count starts again at 0; carried over, it would put 384 instead of 64 into the second
    // header.
    EXPECT_EQ(wave.GetDataBytes(), 0u);
    ASSERT_EQ(wave.Append(data.data(), 64), 0);
    wave.Close();
    // Each file keeps its own format and size: the first is not closed with the second's header.
    const struct {
        const char* pszFile;
        size_t nBytes;
        uint16_t nChannels;
        uint32_t nRate;
    } files[] = {{"first.wav", 320, 2, 8000}, {"second.wav", 64, 1, 16000}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.pszFile);
        const std::vector<uint8_t> bytes = ReadFileBytes(dir.File(f.pszFile));
        ASSERT_EQ(bytes.size(), 44u + f.nBytes);
        EXPECT_EQ(U32At(bytes, 4), 36u + f.nBytes);
        EXPECT_EQ(U16At(bytes, 22), f.nChannels);
        EXPECT_EQ(U32At(bytes, 24), f.nRate);
        // Both files give 32000 here (8000 * 2 * 2 and 16000 * 1 * 2), so a mix-up of the headers
        // shows in the channels, rate and frame size instead.
        EXPECT_EQ(U32At(bytes, 28), f.nRate * f.nChannels * 2u);
        EXPECT_EQ(U16At(bytes, 32), f.nChannels * 2u);
        EXPECT_EQ(U32At(bytes, 40), f.nBytes);
    }

    // Folders are not created on the way. After the failure the object holds no file.
    EXPECT_EQ(wave.Open(1, 8000, dir.File("missing/folder/x.wav")), -1);
    EXPECT_FALSE(wave.IsOpen());
}

TEST(WaveFileTest, ReadersTakeTheFile)
{
    CScratchDir dir;
    const std::string strPath = dir.File("tone.wav");
    const std::vector<int16_t> samples = Sine(16000, 2, 440.0, 16000, 8000.0); // one second
    {
        // The scope ends before the file is read, so the header already has its final sizes when
        // the readers open it.
        CWaveFile wave;
        ASSERT_EQ(wave.Open(2, 16000, strPath), 0);
        // Append takes bytes, hence two per sample.
        ASSERT_EQ(wave.Append(samples.data(), static_cast<int32_t>(samples.size() * 2)), 0);
    } // the destructor closes

    const testkit::WavData wav = testkit::ReadWav(strPath);
    EXPECT_EQ(wav.nSampleRate, 16000);
    EXPECT_EQ(wav.nChannels, 2);
    EXPECT_EQ(wav.samples, samples);

    AVFormatContext* pCtx = nullptr;
    // Naming the demuxer skips format probing, so the file has to be readable as WAV and cannot be
    // taken for something else.
    ASSERT_EQ(avformat_open_input(&pCtx, strPath.c_str(), av_find_input_format("wav"), nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(pCtx, nullptr), 0);
    ASSERT_EQ(pCtx->nb_streams, 1u);
    const AVStream* pStream = pCtx->streams[0];
    EXPECT_EQ(pStream->codecpar->sample_rate, 16000);
    EXPECT_EQ(pStream->codecpar->ch_layout.nb_channels, 2);
    EXPECT_EQ(pStream->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
    // libavformat gives the duration in AV_TIME_BASE units, a million per second. It comes out
    // right only if the data size and byte rate in the header agree.
    EXPECT_NEAR(static_cast<double>(pCtx->duration) / AV_TIME_BASE, 1.0, 0.001);
    avformat_close_input(&pCtx);
}

} // namespace
