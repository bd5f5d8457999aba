/*
 * Turns a requested bit rate into Speex quality numbers by scanning constant tables, one per
 * variant and sample rate. The public functions choose the table by sample rate, and the LookUp
 * overloads walk it from the lowest row up. The scan stops at the first row above the request, so
 * a table must stay sorted, and among rows of equal rate the last one wins.
 */
#include "audiocodec/speex/speex_quality.h"

#include <cstddef>

namespace {

struct QualityRow {
    int nBitRate;
    SpeexMidSideQuality quality; // mid and side; single-quality tables repeat it
};

// The row index is the quality.
constexpr int kMono8k[] = {2150, 3950, 5950, 8000, 8000, 11000, 11000, 15000, 15000, 18200, 24600};
// Both mono tables are the base of the others, so a change here has to be carried into the stereo,
// intensity and mid/side rows.
constexpr int kMono16k[] = {3950, 5750, 7750, 9800, 12800, 16800, 20600, 23800, 27800, 34200, 42200};
// Each stereo rate is twice the mono rate of the same quality plus 400: quality 4 at 8000 Hz is 2
// * 8000 + 400 = 16400.
constexpr int kStereo8k[] = {4700, 8300, 12300, 16400, 16400, 22400, 22400, 30400, 30400, 36800, 49600};
constexpr int kStereo16k[] = {8300, 11900, 15900, 20000, 26000, 34000, 41600, 48000, 56000, 68800, 84800};
// Each intensity rate is the mono rate of the same quality plus 1250, as in 2150 + 1250 = 3400.
constexpr int kIntensity8k[] = {3400, 5200, 7200, 9250, 9250, 12250, 12250, 16250, 16250, 19450, 25850};
constexpr int kIntensity16k[] = {5200, 7000, 9000, 11050, 14050, 18050, 21850, 25050, 29050, 35450, 43450};

// A row's rate is the mono rate of its mid quality plus that of its side quality plus 400: {9, 6}
// is 18200 + 11000 + 400 = 29600. The order of tied rows matters: a request of 30400 passes {7, 7}
// and {8, 7} and ends on {8, 8}.
constexpr QualityRow kMidSide8k[] = {
    {4700, {0, 0}},   {8300, {1, 1}},   {12300, {2, 2}},  {16400, {3, 3}},  {16400, {4, 4}},  {22400, {5, 5}},
    {22400, {6, 6}},  {26400, {7, 6}},  {26400, {8, 6}},  {29600, {9, 6}},  {30400, {7, 7}},  {30400, {8, 7}},
    {30400, {8, 8}},  {33600, {9, 7}},  {33600, {9, 8}},  {36000, {10, 6}}, {36800, {9, 9}},  {40000, {10, 7}},
    {40000, {10, 8}}, {43200, {10, 9}}, {49600, {10, 10}},
};
constexpr QualityRow kMidSide16k[] = {
    {8300, {0, 0}},   {11900, {1, 1}},  {15900, {2, 2}},  {20000, {3, 3}},  {26000, {4, 4}},  {34000, {5, 5}},
    {41600, {6, 6}},  {44800, {7, 6}},  {48000, {7, 7}},  {48800, {8, 6}},  {52000, {8, 7}},  {55200, {9, 6}},
    {56000, {8, 8}},  {58400, {9, 7}},  {62400, {9, 8}},  {63200, {10, 6}}, {66400, {10, 7}}, {68800, {9, 9}},
    {70400, {10, 8}}, {76800, {10, 9}}, {84800, {10, 10}},
};

template <size_t N>
int LookUp(const int (&rates)[N], int nBitRate)
{
    int nQuality = 0;
    // The bound is tested before the element is read, so a request above the last row ends at
    // quality 10. With kMono8k, 8000 matches rows 3 and 4 and yields 4.
    for (size_t i = 0; i < N && rates[i] <= nBitRate; ++i) nQuality = static_cast<int>(i);
    return nQuality;
}

template <size_t N8, size_t N16>
int LookUp(const int (&rates8k)[N8], const int (&rates16k)[N16], int nBitRate, int nSampleRate)
{
    if (nSampleRate == 8000) return LookUp(rates8k, nBitRate);
    if (nSampleRate == 16000) return LookUp(rates16k, nBitRate);
    return 0;
}

template <size_t N>
SpeexMidSideQuality LookUp(const QualityRow (&rows)[N], int nBitRate)
{
    SpeexMidSideQuality quality{0, 0};
    for (size_t i = 0; i < N && rows[i].nBitRate <= nBitRate; ++i) quality = rows[i].quality;
    return quality;
}

} // namespace

int SpeexMonoQuality(int nBitRate, int nSampleRate) { return LookUp(kMono8k, kMono16k, nBitRate, nSampleRate); }

int SpeexStereoQuality(int nBitRate, int nSampleRate)
{
    return LookUp(kStereo8k, kStereo16k, nBitRate, nSampleRate);
}

int SpeexIntensityQuality(int nBitRate, int nSampleRate)
{
    return LookUp(kIntensity8k, kIntensity16k, nBitRate, nSampleRate);
}

SpeexMidSideQuality SpeexMidSideQualities(int nBitRate, int nSampleRate)
{
    if (nSampleRate == 8000) return LookUp(kMidSide8k, nBitRate);
    if (nSampleRate == 16000) return LookUp(kMidSide16k, nBitRate);
    return {0, 0};
}
