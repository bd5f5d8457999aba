// The background queue on its own: frames cut from buffers longer than a frame, the bound on queued buffers,
// and the refusals of GetFrame.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "nodes/capmix/mix_bg_music.h"
#include "tests/common/fake_node.h"

namespace {

constexpr int64_t kUnitsPerMs = 10000;
constexpr int32_t kFrameBytes = 3840; // 20 ms of 48 kHz stereo

class MixBackgroundMusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_type.Attach(static_cast<CPCMStrmType*>(testkit::FakeType::Pcm(48000, 2).Create()));
        ASSERT_EQ(m_bg.SetFormat(m_type.Get()), RES_OK);
    }

    // A standalone buffer of the samples, stamped at nMs.
    CRefHolder<CDatBuf> Make(const std::vector<int16_t>& samples, int64_t nMs, bool bTyped = true)
    {
        CRefHolder<CDatBuf> buf;
        EXPECT_TRUE(CDatBuf::Create(buf.Put()));
        const int32_t nBytes = static_cast<int32_t>(samples.size() * 2);
        CRefHolder<CDatBlk> blk;
        EXPECT_EQ(CDatBlk::Create(blk.Put(), nBytes), RES_OK);
        memcpy(blk->GetData(), samples.data(), static_cast<size_t>(nBytes));
        EXPECT_EQ(buf->SetDatBlk(blk.Get(), 0, nBytes), RES_OK);
        buf->SetTimestamp(nMs * kUnitsPerMs);
        if (bTyped) buf->SetStrmType(m_type.Get());
        return buf;
    }

    std::vector<int16_t> Frame(int64_t nMs, int32_t* pnRes)
    {
        std::vector<int16_t> frame(kFrameBytes / 2);
        *pnRes = m_bg.GetFrame(nMs * kUnitsPerMs, reinterpret_cast<uint8_t*>(frame.data()), kFrameBytes);
        return frame;
    }

    CRefHolder<CPCMStrmType> m_type;
    CMixBackgroundMusic m_bg;
};

TEST_F(MixBackgroundMusicTest, BuffersLongerThanAFrameAreCutWithoutLoss)
{
    // 50 ms buffers (2400 frames) carrying one running ramp: the rest of a buffer is larger than a frame.
    std::vector<int16_t> ramp;
    for (int k = 0; k < 4; ++k) {
        std::vector<int16_t> samples(4800);
        for (int16_t& s : samples) {
            s = static_cast<int16_t>(ramp.size());
            ramp.push_back(s);
        }
        ASSERT_EQ(m_bg.QueueIn(Make(samples, 50 * k).Get()), RES_OK);
    }
    std::vector<int16_t> frames;
    for (int j = 0; j < 7; ++j) {
        int32_t nRes = 0;
        std::vector<int16_t> frame = Frame(20 * j, &nRes);
        ASSERT_EQ(nRes, RES_OK) << "frame " << j;
        frames.insert(frames.end(), frame.begin(), frame.end());
    }
    ramp.resize(frames.size());
    EXPECT_EQ(frames, ramp);
}

TEST_F(MixBackgroundMusicTest, QueueBeyond3000BuffersSkipsTheOldest)
{
    for (int k = 0; k < CMixBackgroundMusic::kMaxQueued + 5; ++k)
        ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920, static_cast<int16_t>(k)), 20 * k).Get()), RES_OK);
    EXPECT_EQ(m_bg.GetQueuedCount(), CMixBackgroundMusic::kMaxQueued);
    // Five advances: buffer 4 is current, and the frame lined up with it is its data.
    int32_t nRes = 0;
    EXPECT_EQ(Frame(80, &nRes), std::vector<int16_t>(1920, 4));
    EXPECT_EQ(nRes, RES_OK);
}

TEST_F(MixBackgroundMusicTest, RefusesWhatItCannotServe)
{
    EXPECT_EQ(m_bg.QueueIn(nullptr), RES_OK);
    EXPECT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920), 0, false).Get()), RES_FAIL);
    int32_t nRes = 0;
    Frame(0, &nRes);
    EXPECT_EQ(nRes, RES_FAIL); // nothing queued
    ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920, 5), 0).Get()), RES_OK);
    std::vector<int16_t> frame(1920);
    EXPECT_EQ(m_bg.GetFrame(0, nullptr, kFrameBytes), RES_FAIL);
    EXPECT_EQ(m_bg.GetFrame(0, reinterpret_cast<uint8_t*>(frame.data()), kFrameBytes - 2), RES_FAIL);
    EXPECT_EQ(Frame(0, &nRes), std::vector<int16_t>(1920, 5));
    EXPECT_EQ(nRes, RES_OK);
    // A 40 ms buffer alone: its second half waits until another buffer is queued behind it.
    ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(3840, 6), 20).Get()), RES_OK);
    EXPECT_EQ(Frame(20, &nRes), std::vector<int16_t>(1920, 6));
    EXPECT_EQ(nRes, RES_OK);
    Frame(40, &nRes);
    EXPECT_EQ(nRes, RES_FAIL);
    ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920, 7), 60).Get()), RES_OK);
    EXPECT_EQ(Frame(40, &nRes), std::vector<int16_t>(1920, 6));
    EXPECT_EQ(nRes, RES_OK);
    m_bg.Reset();
    ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920, 7), 0).Get()), RES_OK);
    ASSERT_EQ(m_bg.QueueIn(Make(std::vector<int16_t>(1920, 8), 20).Get()), RES_OK);
    Frame(0, &nRes);
    EXPECT_EQ(nRes, RES_FAIL); // reset dropped the frame buffer: no format until SetFormat
    CRefHolder<CDatBuf> raw;
    EXPECT_EQ(m_bg.PopRaw(raw.Put()), RES_OK);
    EXPECT_EQ(raw->GetTimestamp(), 0);
    EXPECT_EQ(m_bg.SetFormat(nullptr), RES_FAIL);
}

} // namespace
