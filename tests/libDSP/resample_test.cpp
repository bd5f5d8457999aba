// The FIR resampler: opening, history size, the processing contract and its behaviour on signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "comp/libDSP/resample.h"

namespace {

TEST(FirResample, OpenTable)
{
    struct Case {
        int32_t nIn, nOut, nChannels, nResult;
        bool bOpen, bCoefs;
        int32_t nQuot, nRem;
    };
    const Case aCases[] = {
        {44100, 48000, 1, -1, true, false, 0, 441},  // 441:480 has no filter
        {16000, 8000, 1, 0, true, true, 2, 0},
        {8000, 16000, 2, 0, true, true, 0, 1},
        {16000, 48000, 1, 0, true, true, 0, 1},
        {48000, 8000, 2, 0, true, true, 6, 0},
        {16000, 16000, 1, -1, true, false, 1, 0},   // 1:1 is not in the table
        {16000, 8000, 3, -1, false, false, 0, 0},   // channels
        {16000, 8000, 0, -1, false, false, 0, 0},
        {0, 8000, 1, -1, true, false, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.nIn << " -> " << c.nOut << " x" << c.nChannels);
        resample_t h{};
        EXPECT_EQ(resample_open(&h, c.nIn, c.nOut, c.nChannels), c.nResult);
        EXPECT_EQ(h.nInit, c.bOpen ? RESAMPLE_OPEN : RESAMPLE_CLOSED);
        EXPECT_EQ(h.pCoefs != nullptr, c.bCoefs);
        if (c.bCoefs) {
            EXPECT_EQ(h.nStepQuot, c.nQuot);
            EXPECT_EQ(h.nStepRem, c.nRem);
            EXPECT_EQ(h.nInBits, 16);
            EXPECT_EQ(h.nOutBits, 16);
        }
    }
}

TEST(FirResample, RefusesNullAndClosedHandles)
{
    resample_t h{};
    int32_t nLeft = 0;
    int16_t aIn[512] = {};
    int16_t aOut[512] = {};
    EXPECT_EQ(resample_open(nullptr, 16000, 8000, 1), -1);
    for (resample_t* p : {static_cast<resample_t*>(nullptr), &h}) {  // h was never opened
        EXPECT_EQ(resample_close(p), -1);
        EXPECT_EQ(resample_reset(p), -1);
        EXPECT_EQ(resample_get_size(p), -1);
        EXPECT_EQ(resample_process(p, aIn, sizeof(aIn), &nLeft, aOut, sizeof(aOut)), -1);
    }
    ASSERT_EQ(resample_open(&h, 16000, 8000, 1), 0);
    EXPECT_EQ(resample_close(&h), 0);
    EXPECT_EQ(h.nInit, RESAMPLE_CLOSED);
    EXPECT_EQ(resample_process(&h, aIn, sizeof(aIn), &nLeft, aOut, sizeof(aOut)), -1);
}

TEST(FirResample, ProcessContract)
{
    resample_t h{};
    ASSERT_EQ(resample_open(&h, 8000, 16000, 1), 0);
    EXPECT_EQ(resample_get_size(&h), 510);
    resample_t hs{};
    ASSERT_EQ(resample_open(&hs, 16000, 48000, 2), 0);
    EXPECT_EQ(resample_get_size(&hs), 1020);

    std::vector<int16_t> in(255 + 512, 0);
    std::vector<int16_t> out(2048, 0x5555);
    int32_t nLeft = -7;
    // Fewer than 256 samples: nothing made, every byte left.
    EXPECT_EQ(resample_process(&h, in.data(), 255 * 2, &nLeft, out.data(), 4096), 0);
    EXPECT_EQ(nLeft, 510);
    // 255 primed samples and 512 new ones: 1024 samples out, the 255 history samples left.
    EXPECT_EQ(resample_process(&h, in.data(), static_cast<int32_t>(in.size() * 2), &nLeft, out.data(), 4096), 2048);
    EXPECT_EQ(nLeft, 510);
    // Null buffers, no input: 0 without work.
    EXPECT_EQ(resample_process(&h, nullptr, 100, &nLeft, out.data(), 4096), 0);
    EXPECT_EQ(resample_process(&h, in.data(), 100, nullptr, out.data(), 4096), 0);
    EXPECT_EQ(resample_process(&h, in.data(), 100, &nLeft, nullptr, 4096), 0);
    EXPECT_EQ(resample_process(&h, in.data(), 0, &nLeft, out.data(), 4096), 0);
    // The room bounds the output; what could not be made stays as input.
    std::fill(out.begin(), out.end(), 0x5555);
    EXPECT_EQ(resample_process(&h, in.data(), static_cast<int32_t>(in.size() * 2), &nLeft, out.data(), 21), 20);
    EXPECT_EQ(nLeft, static_cast<int32_t>(in.size() * 2) - 5 * 2);  // two outputs per input sample
    EXPECT_EQ(out[10], 0x5555);

    // A handle left without coefficients processes nothing.
    resample_t hn{};
    ASSERT_EQ(resample_open(&hn, 44100, 48000, 1), -1);
    EXPECT_EQ(resample_process(&hn, in.data(), static_cast<int32_t>(in.size() * 2), &nLeft, out.data(), 4096), 0);
}

// Feeds a whole stream through a handle the way a caller must: silence history after the reset, and the unused
// tail of each call kept in front of the next call's input.
std::vector<int16_t> RunStream(resample_t* h, const std::vector<int16_t>& signal, const std::vector<size_t>& chunks)
{
    const size_t nCh = static_cast<size_t>(h->nChannels);
    std::vector<int16_t> pending(static_cast<size_t>(resample_get_size(h)) / 2, 0);
    std::vector<int16_t> out;
    size_t nPos = 0;
    size_t nChunk = 0;
    while (nPos < signal.size()) {
        const size_t nTake = std::min(chunks[nChunk++ % chunks.size()] * nCh, signal.size() - nPos);
        pending.insert(pending.end(), signal.begin() + nPos, signal.begin() + nPos + nTake);
        nPos += nTake;
        std::vector<int16_t> buf(pending.size() * 6 + 16);
        int32_t nLeft = 0;
        const int32_t nMade = resample_process(h, pending.data(), static_cast<int32_t>(pending.size() * 2), &nLeft,
                                               buf.data(), static_cast<int32_t>(buf.size() * 2));
        out.insert(out.end(), buf.begin(), buf.begin() + nMade / 2);
        pending.erase(pending.begin(), pending.end() - nLeft / 2);
    }
    return out;
}

struct Ratio {
    int32_t nIn, nOut;
};
const Ratio kRatios[] = {{8000, 16000}, {16000, 48000}, {8000, 48000}, {16000, 8000}, {48000, 16000}, {48000, 8000}};

TEST(FirResample, SignalsThroughEveryRatio)
{
    for (const Ratio& r : kRatios) {
        for (int32_t nCh : {1, 2}) {
            SCOPED_TRACE(testing::Message() << r.nIn << " -> " << r.nOut << " x" << nCh);
            const size_t nFrames = static_cast<size_t>(r.nIn) / 5;  // 200 ms
            // DC comes out as DC within 1 LSB once the filter has filled.
            std::vector<int16_t> dc(nFrames * nCh, 10000);
            resample_t h{};
            ASSERT_EQ(resample_open(&h, r.nIn, r.nOut, nCh), 0);
            const std::vector<int16_t> dcOut = RunStream(&h, dc, {nFrames});
            // The first full output stands 255 input samples in, behind the silent history.
            const size_t nFilled = (256u * static_cast<size_t>(r.nOut) / static_cast<size_t>(r.nIn) + 2) * nCh;
            ASSERT_GT(dcOut.size(), nFilled + 100);
            for (size_t i = nFilled; i < dcOut.size(); ++i) ASSERT_NEAR(dcOut[i], 10000, 1) << i;

            // A tone on the left only leaves the right at exactly 0.
            std::vector<int16_t> tone(nFrames * nCh, 0);
            for (size_t i = 0; i < nFrames; ++i)
                tone[i * nCh] = static_cast<int16_t>(12000.0 * std::sin(2.0 * 3.14159265 * 300.0 * i / r.nIn));
            ASSERT_EQ(resample_reset(&h), 0);
            const std::vector<int16_t> whole = RunStream(&h, tone, {nFrames});
            if (nCh == 2) {
                for (size_t i = 1; i < whole.size(); i += 2) ASSERT_EQ(whole[i], 0) << i;
            }
            // The same stream in uneven calls gives the same samples.
            ASSERT_EQ(resample_reset(&h), 0);
            const std::vector<int16_t> pieces = RunStream(&h, tone, {1, 7, 255, 256, 3, 1000, 37});
            EXPECT_EQ(pieces, whole);
            // Output length follows the ratio.
            EXPECT_NEAR(static_cast<double>(whole.size()) / nCh,
                        static_cast<double>(nFrames) * r.nOut / r.nIn, 2.0 * r.nOut / r.nIn + 1);
        }
    }
}

TEST(FirResample, FullScaleClipsWithoutWrapping)
{
    resample_t h{};
    ASSERT_EQ(resample_open(&h, 8000, 16000, 1), 0);
    // A full-scale square wave overshoots through the low-pass; the samples clip at full scale.
    std::vector<int16_t> square(4000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 4) % 2 ? 32767 : -32768;
    const std::vector<int16_t> out = RunStream(&h, square, {square.size()});
    int nTop = 0;
    for (size_t i = 600; i < out.size(); ++i) {
        if (out[i] == 32767 || out[i] == -32768) ++nTop;
        // A wrapped sample would jump across the whole range between neighbours.
        ASSERT_LT(std::abs(static_cast<int>(out[i]) - static_cast<int>(out[i - 1])), 40000) << i;
    }
    EXPECT_GT(nTop, 0);
}

}  // namespace
