/*
 * Sorts speech blocks into classes 0, 1 and 2 from twelve band levels. Classify normalises the
 * levels, updates its histories and derives a spectral shape and a low-to-high ratio; Decide then
 * weighs these against how much the bands vary over 16 and 4 speech blocks. Blocks without speech
 * update only the totals and get class 1.
 */
#include "audiodsp/vad/vad_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace audiodsp {
namespace {

const float kNormaliser[kVadBands] = {200, 200, 200, 200, 400, 400, 400, 400, 800, 800, 800, 1600};
const float kShapeWeight[kVadBands] = {200, 400, 600, 800, 1200, 1600, 2000, 2400, 3200, 4000, 4800, 6400};
// Seven further ratio values, weighted 0.175, 0.15, 0.15, 0.125, 0.125, 0.05 and 0.025, stay at 6.0 and add a
// constant 0.8 x 6.0 to the ratio weight.
constexpr double kFixedRatioPart = 0.8 * 6.0;

// Root mean square distance from fMean, relative to fMean, so loudness cancels out: rows 1, 3, 1,
// 3 around 2 give 1 / 2 = 0.5. fMean must not be 0.
float Variation(const float (&afRows)[16][kVadBands], int nRows, int nBand, float fMean)
{
    float fSum = 0.f;
    for (int r = 0; r < nRows; ++r) fSum += (fMean - afRows[r][nBand]) * (fMean - afRows[r][nBand]);
    return std::sqrt(fSum / nRows) / fMean;
}

} // namespace

CVadClassifier::CVadClassifier()
{
    for (auto& afRow : m_afHistory) std::fill(std::begin(afRow), std::end(afRow), 0.000001f);
    for (float* p : {m_afMean16, m_afVar16, m_afMean4, m_afVar4}) std::fill(p, p + kVadBands, 1.f);
    std::fill(std::begin(m_afRatioHistory), std::end(m_afRatioHistory), 6.f);
}

int CVadClassifier::Classify(float (&afLevel)[kVadBands], bool bSpeech)
{
    float fTotal = 0.f, fShape = 0.f, fLow = 0.f, fHigh = 0.f;
    for (int k = 0; k < kVadBands; ++k) {
        afLevel[k] = (afLevel[k] + 0.00001f) / kNormaliser[k];
        fTotal += afLevel[k];
        fShape += kShapeWeight[k] * afLevel[k];
        if (k >= 1 && k <= 7) fLow += afLevel[k];
        if (k >= 8) fHigh += afLevel[k];
    }
    if (bSpeech) {
        std::copy(std::begin(afLevel), std::end(afLevel), m_afHistory[0]);
        for (int k = 0; k < kVadBands; ++k) {
            m_afMean16[k] += (afLevel[k] - m_afHistory[15][k]) / 16;
            m_afMean4[k] += (afLevel[k] - m_afHistory[3][k]) / 4;
            m_afVar16[k] = Variation(m_afHistory, 16, k, m_afMean16[k]);
            m_afVar4[k] = Variation(m_afHistory, 4, k, m_afMean4[k]);
        }
    }
    std::memmove(m_afTotals + 1, m_afTotals, 4 * sizeof(float));
    m_afTotals[0] = fTotal;
    // Mean of the shape weights, weighted by level: twelve equal levels give about 27600 / 12 =
    // 2300, which Decide counts as high.
    const double dShape = fShape / (fTotal + 0.0001);
    if (bSpeech) {
        // Shifted only after the variations have read row 0. The copy left in row 0 is overwritten
        // by the next speech block.
        std::memmove(m_afHistory[1], m_afHistory[0], (kRows - 1) * sizeof(m_afHistory[0]));
        std::memmove(m_afRatioHistory + 1, m_afRatioHistory, 3 * sizeof(float));
        // The divisors are the sums of kNormaliser over bands 1 to 7 and 8 to 11. The small offset
        // added to each level keeps silent high bands from making the divisor 0.
        m_afRatioHistory[0] = (fLow / 2200) / (fHigh / 4000);
    }
    m_fRatioAverage = (m_afRatioHistory[0] + m_afRatioHistory[1] + m_afRatioHistory[2] + m_afRatioHistory[3]) / 4;
    const double dRatioWeight = 0.2 * m_fRatioAverage + kFixedRatioPart;
    return bSpeech ? Decide(dShape, dRatioWeight) : 1;
}

int CVadClassifier::Decide(double dShape, double w) const
{
    double F = 0, G = 0;
    for (int k = 0; k < kVadBands; ++k) {
        F += m_afVar16[k];
        G += m_afVar4[k];
    }
    F /= kVadBands;
    G /= kVadBands;
    const bool bShapeHigh = dShape > 2000;
    int nClass;
    // With F = 0.5 the limits are about 15 and 75: a smaller w gives class 1, a larger one class 0
    // (class 1 again above 280), and between them the shape decides.
    if (F < 0.4 || w > 280 || w < 1 / (F - 0.4) + 5) {
        nClass = 1;
    } else if (w > 120 - 90 * F) {
        return 0;
    } else {
        nClass = bShapeHigh ? 1 : 2;
    }
    // The short-term variation can only move class 2 down: with G = 0.8 the upper limit is 68, so
    // w = 70 gives 0. A total over 25 times the previous block's does the same.
    if (nClass == 2) {
        if (G < 0.2 || w < 1 / (G - 0.2) + 2.5)
            nClass = 1;
        else if (w > 140 - 90 * G || m_afTotals[0] > 25 * m_afTotals[1])
            return 0;
    }
    if (bShapeHigh && m_afTotals[0] < 60) return 0;
    return nClass;
}

} // namespace audiodsp
