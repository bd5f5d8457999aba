// Stream types: the PCM derivations, copying, cloning and the format block.
#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "comp/libKXEng/buffers/strm_type.h"

namespace {

// The code whose result text is "Null Pointer"; the cast keeps the bit pattern, so it compares
// equal as a negative int32_t.
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80000001);

// Each row is worked out by hand. For 48000 Hz, stereo, 16 bits and a duration of 200000,
// 48000/10000000 reduces to 3/625, 200000 * 3 / 625 gives 960 sample frames, and 4 bytes each make
// 3840. The expected bit rate is rate times bits, 48000 * 16 = 768000; the channel count does not
// enter it.
TEST(PCMStrmType, SetFormatDerivesFractionFrameBytesAlignmentAndBitRate)
{
    struct Case {
        int32_t nRate, nChannels, nBits, nDuration;
        int32_t nNum, nDen, nFrameBytes, nBlockAlign, nBitRate;
    };
    // The row with duration 209 is the first to reach a whole sample frame: 209 * 3 / 625 is just
    // over 1, where 208 would still give 0. The division comes before the multiplication by the
    // block size, so results stay multiples of it.
    const Case cases[] = {
        {48000, 2, 16, 200000, 3, 625, 3840, 4, 768000},
        {44100, 1, 16, 200000, 441, 100000, 1764, 2, 705600},
        {8000, 1, 16, 200000, 1, 1250, 320, 2, 128000},
        {16000, 2, 16, 200000, 1, 625, 1280, 4, 256000},
        {32000, 1, 16, 100000, 2, 625, 640, 2, 512000},
        // Rate, channels and bits of 0 count as 8000 Hz, mono and 16 bits.
        {0, 1, 16, 200000, 1, 1250, 320, 2, 128000},
        {16000, 0, 0, 200000, 1, 625, 640, 2, 256000},
        // Truncation to whole sample frames, towards zero.
        {48000, 2, 16, 1, 3, 625, 0, 4, 768000},
        {48000, 2, 16, 209, 3, 625, 4, 4, 768000},
        {48000, 2, 16, -200000, 3, 625, -3840, 4, 768000},
        {7, 1, 8, 200000, 7, 10000000, 0, 1, 56},
        // Long durations: 100 s is past the 32-bit fast range (numerator limit 715827882).
        {48000, 2, 16, 1000000000, 3, 625, 19200000, 4, 768000},
        {44100, 1, 16, INT_MAX, 441, 100000, 18940804, 2, 705600},
        // Values past 32 bits saturate instead of wrapping.
        {48000, 65535, 32, 1000000000, 3, 625, INT_MAX, 262140, 1536000},
        {INT_MAX, 2, 16, 200000, INT_MAX, 10000000, 171798688, 4, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nRate << " Hz " << c.nChannels << " ch " << c.nBits << " bits "
                                        << c.nDuration);
        CPCMStrmType* pType = nullptr;
        ASSERT_EQ(CPCMStrmType::Create(&pType, c.nRate, c.nChannels, c.nBits, c.nDuration), 0);
        EXPECT_EQ(pType->GetRateNum(), c.nNum);
        EXPECT_EQ(pType->GetRateDen(), c.nDen);
        EXPECT_EQ(pType->GetFrameBytes(), c.nFrameBytes);
        EXPECT_EQ(pType->GetBlockAlign(), c.nBlockAlign);
        EXPECT_EQ(pType->GetBitRate(), c.nBitRate);
        // The limits are the largest factors that multiply the numerator or denominator without
        // leaving 32 bits. For 3/625 the first is 715827882, so a duration of 1000000000 needs
        // wider arithmetic.
        EXPECT_EQ(pType->GetNumLimit(), INT_MAX / pType->GetRateNum());
        EXPECT_EQ(pType->GetDenLimit(), INT_MAX / pType->GetRateDen());
        EXPECT_TRUE(pType->IsPCM());
        // The stored format keeps what was given.
        EXPECT_EQ(pType->PCMFormat()->nSampleRate, c.nRate);
        EXPECT_EQ(pType->PCMFormat()->nChannels, c.nChannels);
        EXPECT_EQ(pType->GetDuration(), c.nDuration);
        pType->Release();
    }
}

// Walks one record through a series of changes, so each expectation depends on the steps before
// it.
TEST(PCMStrmType, DerivedValuesFollowEveryChangeAndOnlyPCMHasThem)
{
    CPCMStrmType* pType = nullptr;
    ASSERT_EQ(CPCMStrmType::Create(&pType, 48000, 2, 16, 200000), 0);
    // Setting a bit rate succeeds on a PCM record but has no visible effect, because the derived
    // 48000 * 16 wins.
    EXPECT_EQ(pType->SetBitRate(64000), 0);
    EXPECT_EQ(pType->GetBitRate(), 768000);
    pType->SetDuration(100000);
    EXPECT_EQ(pType->GetFrameBytes(), 1920);
    PCMFormatRec fmt{16000, 16, 1, {1, 2, 3, 4}};
    EXPECT_EQ(pType->SetPCMFormat(&fmt), 0);
    // The duration of 100000 set above still holds: 160 sample frames of 2 bytes.
    EXPECT_EQ(pType->GetFrameBytes(), 320);
    EXPECT_EQ(pType->SetPCMFormat(nullptr), kNullPointer);

    // Another subtype: frame bytes and bit rate 0 whatever the format says, fraction 1/1.
    pType->SetSubType(0x1002);
    pType->Recalc();
    EXPECT_EQ(pType->GetFrameBytes(), 0);
    EXPECT_EQ(pType->GetBitRate(), 0);
    EXPECT_EQ(pType->GetBlockAlign(), 0);
    // 1/1 rather than 0/0 keeps divisions by either part of the fraction defined.
    EXPECT_EQ(pType->GetRateNum(), 1);
    EXPECT_EQ(pType->GetRateDen(), 1);
    EXPECT_EQ(pType->DurationToBytes(200000), 0);
    // SetFormat makes it PCM again.
    pType->SetFormat(8000, 1, 16, 200000);
    EXPECT_EQ(pType->GetSubType(), 0x1001);
    EXPECT_EQ(pType->GetMajorType(), 1);
    EXPECT_EQ(pType->GetFrameBytes(), 320);
    // The extra values came in with SetPCMFormat; SetFormat replaces rate, channels and bits and
    // leaves them alone.
    EXPECT_EQ(pType->PCMFormat()->nExtra[3], 4);

    // A fresh record is not PCM: 1/1 and zeroes.
    CPCMStrmType fresh;
    EXPECT_EQ(fresh.GetRateNum(), 1);
    EXPECT_EQ(fresh.GetRateDen(), 1);
    EXPECT_EQ(fresh.GetFrameBytes(), 0);
    EXPECT_FALSE(fresh.IsPCM());
    pType->Release();
}

// Follows one format block through a copy, a self-copy and a reset. The pointers obtained from the
// records are borrowed: the record owns the block, and the test releases only the records.
TEST(ParStrmType, CopiesAreDeepAndNullOrSelfAreSafe)
{
    CParStrmType* pAudio = nullptr;
    ASSERT_EQ(CParStrmType::CreateAudio(&pAudio, 0x1006, 48000, 2, 16, 200000, 32000), 0);
    uint8_t* pBlock = nullptr;
    ASSERT_EQ(pAudio->AllocFormatBlock(5, &pBlock), 0);
    std::memcpy(pBlock, "\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(pAudio->GetMajorType(), 1);
    // Not PCM, so the bit rate passed to CreateAudio is reported as given instead of being
    // derived.
    EXPECT_EQ(pAudio->GetBitRate(), 32000);

    CPCMStrmType* pCopy = nullptr;
    ASSERT_EQ(CPCMStrmType::CreateCopy(&pCopy, pAudio), 0);
    int32_t nLen = 0;
    uint8_t* pCopied = nullptr;
    ASSERT_EQ(pCopy->GetFormatBlock(&nLen, &pCopied), 0);
    ASSERT_EQ(nLen, 5);
    // A different address with equal bytes proves the copy has its own block; a shared one would
    // be left dangling when either record let go of it.
    EXPECT_NE(pCopied, pBlock);
    EXPECT_EQ(std::memcmp(pCopied, pBlock, 5), 0);
    EXPECT_EQ(pCopy->GetSubType(), 0x1006);
    EXPECT_EQ(pCopy->GetFrameBytes(), 0); // not PCM

    // Copying a record onto itself keeps its format block.
    ASSERT_EQ(pAudio->CopyFrom(pAudio), 0);
    ASSERT_EQ(pAudio->GetFormatBlock(&nLen, &pCopied), 0);
    EXPECT_EQ(nLen, 5);
    // The same address and an intact last byte show that the block was not dropped before it was
    // read as the source.
    EXPECT_EQ(pCopied, pBlock);
    EXPECT_EQ(pCopied[4], 5);

    // Clone of a PCM record is a plain record with the same fields.
    CPCMStrmType* pPcm = nullptr;
    ASSERT_EQ(CPCMStrmType::Create(&pPcm, 44100, 2, 16, 200000), 0);
    CParStrmType* pClone = nullptr;
    ASSERT_EQ(pPcm->Clone(&pClone), 0);
    // The clone loses the PCM class but keeps the values: 705600 is 44100 * 16, carried over from
    // the original.
    EXPECT_EQ(dynamic_cast<CPCMStrmType*>(pClone), nullptr);
    EXPECT_EQ(pClone->GetRefCount(), 1);
    EXPECT_EQ(pClone->PCMFormat()->nSampleRate, 44100);
    EXPECT_EQ(pClone->GetBitRate(), 705600);
    EXPECT_TRUE(pClone->IsPCM());

    // CopyTo(null) resets the record it is called on; CopyFrom(null) resets the target.
    EXPECT_EQ(pClone->CopyTo(nullptr), 0);
    // The OR of the three fields is 0 only if each of them is 0.
    EXPECT_EQ(pClone->GetMajorType() | pClone->GetSubType() | pClone->GetDuration(), 0);
    EXPECT_EQ(pClone->PCMFormat()->nSampleRate, 0);
    EXPECT_EQ(pCopy->CopyFrom(nullptr), 0);
    ASSERT_EQ(pCopy->GetFormatBlock(&nLen, &pCopied), 0);
    EXPECT_EQ(nLen, 0);
    // Both outputs are written even when there is no block; pCopied still held the address of
    // pAudio's block until this call.
    EXPECT_EQ(pCopied, nullptr);
    EXPECT_EQ(pCopy->GetRateNum(), 1);
    EXPECT_EQ(pPcm->CopyTo(pCopy), 0);
    // Filling the reset record from a PCM one derives its figures anew: 882 sample frames of 4
    // bytes.
    EXPECT_EQ(pCopy->GetFrameBytes(), 3528);

    pClone->Release();
    pPcm->Release();
    pCopy->Release();
    pAudio->Release();
}

TEST(ParStrmType, NullOutPointersAreRefused)
{
    CParStrmType* pType = nullptr;
    ASSERT_EQ(CParStrmType::Create(&pType), 0);
    uint8_t* pBlock = nullptr;
    // The block is allocated first so that the refused calls below have something they could
    // wrongly change.
    ASSERT_EQ(pType->AllocFormatBlock(3, &pBlock), 0);
    int32_t nLen = 0;
    EXPECT_EQ(CParStrmType::Create(nullptr), kNullPointer);
    EXPECT_EQ(CParStrmType::CreateAudio(nullptr, 0x1001, 8000, 1, 16, 200000, 0), kNullPointer);
    EXPECT_EQ(CPCMStrmType::Create(nullptr, 8000, 1, 16, 200000), kNullPointer);
    EXPECT_EQ(CPCMStrmType::CreateCopy(nullptr, pType), kNullPointer);
    EXPECT_EQ(pType->Clone(nullptr), kNullPointer);
    // pBlock is also the address expected further down, so a refused call that cleared it would
    // make that comparison fail.
    EXPECT_EQ(pType->GetFormatBlock(nullptr, &pBlock), kNullPointer);
    EXPECT_EQ(pType->GetFormatBlock(&nLen, nullptr), kNullPointer);
    EXPECT_EQ(pType->GetPCMFormat(nullptr), kNullPointer);
    EXPECT_EQ(pType->SetPCMFormat(nullptr), kNullPointer);
    // A refused AllocFormatBlock keeps the old block.
    EXPECT_EQ(pType->AllocFormatBlock(8, nullptr), kNullPointer);
    uint8_t* pGot = nullptr;
    ASSERT_EQ(pType->GetFormatBlock(&nLen, &pGot), 0);
    EXPECT_EQ(nLen, 3);
    EXPECT_EQ(pGot, pBlock);
    // A length of 0 frees it.
    EXPECT_EQ(pType->AllocFormatBlock(0, &pGot), 0);
    // pGot held the old block's address, so null here means the call wrote it and left no pointer
    // to freed memory.
    EXPECT_EQ(pGot, nullptr);
    pType->Release();
}

} // namespace
