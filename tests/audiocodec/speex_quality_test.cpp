// Bit rate to Speex quality: the last row at or below the bit rate wins, so repeated bit rates take the higher
// quality; nothing below the first row, and rates other than 8000 and 16000 Hz, give 0.
#include <gtest/gtest.h>

#include "audiocodec/speex/speex_quality.h"

TEST(SpeexQualityTest, SingleQualityTables)
{
    struct Case {
        int (*pfnLookUp)(int, int);
        const char* pName;
        int nBitRate;
        int nSampleRate;
        int nQuality;
    } cases[] = {
        // The encoder rows' default bit rates.
        {SpeexMonoQuality, "mono", 42200, 16000, 10},
        {SpeexMonoQuality, "mono", 15000, 8000, 8},
        {SpeexStereoQuality, "two-channel", 84800, 16000, 10},
        {SpeexStereoQuality, "two-channel", 30400, 8000, 8},
        {SpeexIntensityQuality, "intensity", 43450, 16000, 10},
        {SpeexIntensityQuality, "intensity", 16250, 8000, 8},
        // Repeated rows, bounds and off-table rates.
        {SpeexMonoQuality, "mono", 8000, 8000, 4},
        {SpeexMonoQuality, "mono", 7999, 8000, 2},
        {SpeexMonoQuality, "mono", 2000, 8000, 0},
        {SpeexMonoQuality, "mono", 2150, 8000, 0},
        {SpeexMonoQuality, "mono", 3950, 8000, 1},
        {SpeexMonoQuality, "mono", 1000000, 16000, 10},
        {SpeexMonoQuality, "mono", 42200, 48000, 0},
        {SpeexStereoQuality, "two-channel", 16400, 8000, 4},
        {SpeexStereoQuality, "two-channel", 20000, 16000, 3},
        {SpeexIntensityQuality, "intensity", 9250, 8000, 4},
        {SpeexIntensityQuality, "intensity", 5199, 16000, 0},
        {SpeexIntensityQuality, "intensity", 16250, 32000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pfnLookUp(c.nBitRate, c.nSampleRate), c.nQuality)
            << c.pName << " " << c.nBitRate << " at " << c.nSampleRate;
}

TEST(SpeexQualityTest, MidSideTables)
{
    struct Case {
        int nBitRate;
        int nSampleRate;
        int nMid;
        int nSide;
    } cases[] = {
        {63200, 16000, 10, 6}, {30400, 8000, 8, 8},   {84800, 16000, 10, 10}, {49600, 8000, 10, 10},
        {36000, 8000, 10, 6},  {36799, 8000, 10, 6},  {36800, 8000, 9, 9},    {26400, 8000, 8, 6},
        {8299, 16000, 0, 0},   {8300, 16000, 0, 0},   {11900, 16000, 1, 1},   {58400, 16000, 9, 7},
        {100, 8000, 0, 0},     {63200, 44100, 0, 0},
    };
    for (const Case& c : cases) {
        SpeexMidSideQuality q = SpeexMidSideQualities(c.nBitRate, c.nSampleRate);
        EXPECT_EQ(q.nMid, c.nMid) << c.nBitRate << " at " << c.nSampleRate;
        EXPECT_EQ(q.nSide, c.nSide) << c.nBitRate << " at " << c.nSampleRate;
    }
}
