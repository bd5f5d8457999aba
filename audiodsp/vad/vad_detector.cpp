/*
 * Turns one 256-sample frame into a speech or no-speech answer. Decide drives the whole frame: the
 * filter bank gives 12 band levels, the spectral measures come from those levels, and they are
 * condensed into the speech measure S and a likelihood. A primary decision, the band SNR sum
 * against a threshold from the speech and noise levels, enters a bit register that the noise
 * update, the final decision and the speech level then read. These estimates carry into the next
 * frame, so frames must come in order, once each, and the steps of Decide depend on their
 * sequence.
 */
#include "audiodsp/vad/vad_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace audiodsp {
namespace {

// Tells where the samples of one band lie in the interleaved filter output. nCount times nStep is
// 256 in each row, so the indices stay inside the frame: band 11 reads 1, 5, ... 253.
struct BandSpec {
    int nCount; // samples of the band in the filtered frame
    int nHead;  // the samples from here on also make the tail carried into the next frame
    int nOffset;
    int nStep;
    float fScale;
};
const BandSpec kBands[kVadBands] = {
    {8, 2, 0, 32, 2.f},    {8, 2, 16, 32, 2.f},   {8, 2, 24, 32, 2.f},   {8, 2, 8, 32, 2.f},
    {16, 4, 12, 16, 1.f},  {16, 4, 4, 16, 1.f},   {16, 4, 6, 16, 1.f},   {16, 4, 14, 16, 1.f},
    {32, 8, 2, 8, 0.5f},   {32, 8, 3, 8, 0.5f},   {32, 8, 7, 8, 0.5f},   {64, 16, 1, 4, 0.25f},
};
const double kCentroidWeight[kVadBands] = {200, 400, 600, 800, 1200, 1600, 2400, 3200, 4000, 4800, 6400, 0};
const double kSpreadCentre[kVadBands] = {100, 300, 500, 700, 1000, 1400, 2000, 2800, 3600, 4400, 5600, 0};

constexpr double k2Pow31 = 2147483648.0;
constexpr uint16_t kNewest = 0x4000;

// All-pass pair of a fifth-order split.
inline void SplitFifth(float& u, float& v, float (&afMem)[2])
{
    // u and v are the even and odd sample of a pair, each run through its own first-order all-pass
    // with one memory. Half the sum replaces u as the lower half band, half the difference
    // replaces v as the upper one.
    const float t = u - 0.670013f * afMem[0];
    const float fA = afMem[0] + 0.670013f * t;
    afMem[0] = t;
    const float t2 = v - 0.195007f * afMem[1];
    const float fB = afMem[1] + 0.195007f * t2;
    afMem[1] = t2;
    u = (fA + fB) * 0.5f;
    v = (fA - fB) * 0.5f;
}

inline void SplitThird(float& u, float& v, float& fMem)
{
    const float t = v - 0.407806f * fMem;
    const float fO = fMem + 0.407806f * t;
    fMem = t;
    v = (u - fO) * 0.5f;
    u = (u + fO) * 0.5f;
}

// Shifts a history by one (the oldest drops) and puts dValue in front.
inline void Push(double (&adHistory)[16], double dValue)
{
    std::memmove(adHistory + 1, adHistory, 15 * sizeof(double));
    adHistory[0] = dValue;
}

// Standard deviation of a history about its mean (the mean summed in single precision).
double Deviation(const double (&adHistory)[16])
{
    // A not-a-number entry makes the result not-a-number until 16 later pushes have moved it out
    // of the history.
    float fMean = 0.f;
    for (double d : adHistory) fMean += static_cast<float>(d);
    fMean /= 16.f;
    double dSum = 0;
    for (double d : adHistory) dSum += (d - fMean) * (d - fMean);
    return std::sqrt(dSum / 16);
}

} // namespace

// Measures of the current frame.
struct CVadDetector::Measures {
    double adPower[kVadBands]; // P: band level squared
    double adDb[kVadBands];    // D: 10 log10(P + 1)
    double dSnrSum;            // sum of squared band SNRs
    float fMeanSnrDb;          // m
    double dPowerOverNoise;    // sum of P minus the squared noise estimates
    double dChange;            // M1: spectral change against the smoothed spectrum
    double dLikelihood;        // M2
    double dEntropy;           // M3
    double dPeakToMean;        // M4
    double dCrossingDev;       // M5
    double dSpreadDev;         // M6
    double dCentroidDev;
    double dRatio; // R: power of bands 1-6 over bands 7-11
    float fSpeech; // S
};

CVadDetector::CVadDetector()
{
    std::fill(std::begin(m_afNoise), std::end(m_afNoise), 500.f);
    std::fill(std::begin(m_afAverage), std::end(m_afAverage), 500.f);
    std::fill(std::begin(m_afPrevLevel), std::end(m_afPrevLevel), 500.f);
}

int CVadDetector::Decide(const float* x)
{
    double dEnergy = 0;
    for (int i = 0; i < kVadFrameLen; ++i) dEnergy += static_cast<double>(x[i]) * x[i];
    dEnergy *= 2;
    // The test holds when the squares of the 512 samples of this and the previous frame sum to
    // less than 15000, an RMS near 5.4. FinalDecision then answers 0 whatever the measures say.
    const bool bLowPower = dEnergy + m_dPrevEnergy < 30000;
    m_dPrevEnergy = dEnergy;

    FilterBank(x);

    int nCrossings = 0;
    for (int i = 1; i < kVadFrameLen; ++i) nCrossings += (x[i] >= 0.f) != (x[i - 1] >= 0.f);
    Push(m_adCrossingHistory, nCrossings);

    Measures m;
    m.dCrossingDev = Deviation(m_adCrossingHistory);
    SpectralMeasures(m);
    m.fSpeech = SpeechMeasure(m);
    // SpectralMeasures has to see the spectrum of the earlier frames, so it is updated after that
    // call, and with S as it stands before the likelihood cut below. S near 0 lets it follow the
    // frame, S near 1 holds it.
    for (int k = 0; k < kVadBands; ++k)
        m_adSmoothed[k] = (1 - m.fSpeech) * m.adDb[k] + m.fSpeech * m_adSmoothed[k];
    m.dLikelihood = Likelihood(m);
    if (m.dLikelihood < 0.176091f) m.fSpeech *= m.dLikelihood > -1 ? 0.1f : 0.5f;
    m_fMeasure = m.fSpeech;

    const double dThreshold = Threshold();
    m_nDecisions >>= 1;
    if (m.dSnrSum > dThreshold * 12 / 128) m_nDecisions |= kNewest;
    UpdateNoise(m);
    const int nDecision = FinalDecision(m, dThreshold, bLowPower);
    UpdateSpeechLevel();
    return nDecision;
}

// Five stages of all-pass splits on the halved frame, then the band levels.
void CVadDetector::FilterBank(const float* pFrame)
{
    float x[kVadFrameLen];
    for (int i = 0; i < kVadFrameLen; ++i) x[i] = pFrame[i] * 0.5f;
    for (int i = 0; i < 128; ++i) SplitFifth(x[2 * i], x[2 * i + 1], m_afFifth[0]);
    // Results stay interleaved in x: after the first stage the even indices hold the lower half
    // band and the odd ones the upper. x[4 * i + 1] gets no further split and is read as band 11.
    for (int i = 0; i < 64; ++i) {
        SplitFifth(x[4 * i], x[4 * i + 2], m_afFifth[1]);
        SplitFifth(x[4 * i + 1], x[4 * i + 3], m_afFifth[2]);
    }
    for (int i = 0; i < 32; ++i) {
        SplitFifth(x[8 * i], x[8 * i + 4], m_afFifth[3]);
        SplitFifth(x[8 * i + 2], x[8 * i + 6], m_afFifth[4]);
        SplitThird(x[8 * i + 3], x[8 * i + 7], m_afThird[0]);
    }
    for (int i = 0; i < 16; ++i) {
        SplitThird(x[16 * i], x[16 * i + 8], m_afThird[1]);
        SplitThird(x[16 * i + 4], x[16 * i + 12], m_afThird[2]);
        SplitThird(x[16 * i + 6], x[16 * i + 14], m_afThird[3]);
    }
    for (int i = 0; i < 8; ++i) {
        SplitThird(x[32 * i], x[32 * i + 16], m_afThird[4]);
        SplitThird(x[32 * i + 8], x[32 * i + 24], m_afThird[5]);
    }
    for (int k = 0; k < kVadBands; ++k) {
        const BandSpec& b = kBands[k];
        float fHead = 0.f, fTail = 0.f;
        for (int i = 0; i < b.nCount; ++i) {
            const float fAbs = std::fabs(x[b.nStep * i + b.nOffset]);
            (i < b.nHead ? fHead : fTail) += fAbs;
        }
        // Bands with fewer samples get a larger factor: 4 x 8 in band 0 and 0.5 x 64 in band 11
        // both make 32. A steady magnitude a thus gives 32a plus a carried tail of 24a, 56a in
        // every band.
        const float fScale = b.fScale * 2.f;
        m_afLevel[k] = fScale * (fHead + fTail) + m_afTail[k];
        m_afTail[k] = fScale * fTail;
    }
}

void CVadDetector::SpectralMeasures(Measures& m)
{
    m.dSnrSum = 0;
    m.fMeanSnrDb = 0.f;
    m.dPowerOverNoise = 0;
    double dPowerSum = 0, dLevelSum = 0, dPowerMax = 0, dLow = 0, dHigh = 0, dCentroid = 0;
    for (int k = 0; k < kVadBands; ++k) {
        const float fLevel = m_afLevel[k];
        // The noise estimates do not fall below 400, and the added 0.01 keeps the logarithm below
        // finite for a zero level.
        const float fSnr = (fLevel + 0.01f) / m_afNoise[k];
        const double dPower = static_cast<double>(fLevel) * fLevel;
        m.adPower[k] = dPower;
        m.adDb[k] = 10 * std::log10(dPower + 1);
        m.dSnrSum += fSnr * fSnr;
        m.fMeanSnrDb += 10.f * std::log10(fSnr * fSnr);
        m.dPowerOverNoise += dPower - static_cast<double>(m_afNoise[k]) * m_afNoise[k];
        dPowerSum += dPower;
        dLevelSum += fLevel;
        dPowerMax = std::max(dPowerMax, dPower);
        dCentroid += dPower * kCentroidWeight[k];
        (k <= 6 ? dLow : dHigh) += k >= 1 ? dPower : 0;
    }
    m.fMeanSnrDb /= 12.f;

    // An all-zero frame has no centroid, spread or ratio: they become not-a-number, and every comparison with
    // them (or with deviations over them) is false.
    dCentroid /= dPowerSum;
    double dSpread = 0;
    for (int k = 0; k < kVadBands; ++k)
        dSpread += m.adPower[k] * (kSpreadCentre[k] - dCentroid) * (kSpreadCentre[k] - dCentroid);
    dSpread = std::sqrt(dSpread / dPowerSum);
    Push(m_adSpreadHistory, dSpread);
    Push(m_adCentroidHistory, dCentroid);
    m.dSpreadDev = Deviation(m_adSpreadHistory);
    m.dCentroidDev = Deviation(m_adCentroidHistory);
    m.dRatio = dLow / dHigh;

    m.dEntropy = 0;
    for (int k = 0; k < kVadBands; ++k) {
        const double p = m_afLevel[k] / (1 + dLevelSum);
        if (p > 0) m.dEntropy += p * std::log10(p);
    }
    m.dEntropy *= -3.333;
    // Equal bands give 0. All power in one band gives 10 log10(12), about 10.8, which is over the
    // 10.65 that FinalDecision accepts.
    m.dPeakToMean = 10 * std::log10((dPowerMax + 0.001) / (dPowerSum / 12 + 0.001));

    if (m_bFirstFrame) std::copy(std::begin(m.adDb), std::end(m.adDb), m_adSmoothed);
    m.dChange = 0;
    // Differences are cut to whole dB: 2.7 and -1.4 add 2 and 1, and less than 1 dB adds nothing.
    // The first frame is compared with itself and yields 0.
    for (int k = 0; k < kVadBands; ++k) m.dChange += std::fabs(std::trunc(m.adDb[k] - m_adSmoothed[k]));
}

// S, rounded to single precision after each step.
float CVadDetector::SpeechMeasure(const Measures& m) const
{
    // A logistic curve of the mean SNR: 0 dB gives about 0.5. The steps that follow can lower S
    // but not raise it, so it stays between 0 and 1, as the weighting in Decide needs.
    float s = static_cast<float>(1 / (std::exp(-0.687 * m.fMeanSnrDb) + 1.001));
    const double q = m.dPowerOverNoise / 1073741824.0;
    if (q <= 0)
        s = s * 0.5f;
    else if (q < 1)
        s = static_cast<float>(s * std::sqrt(q));
    if (m.dPeakToMean > 10.6) s = static_cast<float>(s / m.dPeakToMean);
    if (m.dEntropy > 3.2) s = static_cast<float>(s * (0.75 + 1 / (std::exp(m.dEntropy) + 1.001)));
    // An unchanged spectrum gives the factor 1 - 1 = 0, a change of 5 gives 1 - 0.985^5, about
    // 0.07. The first frame is exempt because its change is 0 by construction and would wipe out
    // S.
    if (!m_bFirstFrame && m.dChange < 10) {
        const double dBeta = m.dChange <= 1 ? 0.95 : m.dChange <= 5 ? 0.985 : 0.99;
        s = static_cast<float>(s * (1 - std::pow(dBeta, m.dChange)));
    }
    if (m.dCrossingDev < 1)
        s = s * 0.1f;
    else if (m.dCrossingDev < 10)
        s = static_cast<float>(s * (1 - 1 / m.dCrossingDev));
    if (m.dRatio < 1) s = static_cast<float>(s * m.dRatio);
    return s;
}

// Mean log-likelihood ratio of speech over the bands, from a-posteriori and a-priori SNRs.
double CVadDetector::Likelihood(const Measures& m)
{
    double dSum = 0;
    for (int k = 0; k < kVadBands; ++k) {
        const double dNoise = m_afNoise[k];
        const double dPost = std::clamp(m.adPower[k] / (dNoise * dNoise + 1), 0.3, 316.0);
        // The a-priori SNR is a slow average: dPost 10 after a previous value of 0 gives 0.5, and
        // the band then adds about 1.27. The value is stored for the next frame, so a second call
        // in one frame would distort it.
        const double dPrio = std::clamp(0.95 * m_adPrevPriori[k] + 0.05 * dPost, 0.3, 316.0);
        m_adPrevPriori[k] = dPrio;
        // log10(e^(post prio / (1 + prio)) / (1 + prio)) without the exponential, which could overflow.
        dSum += dPost * dPrio / (1 + dPrio) * M_LOG10E - std::log10(1 + dPrio);
    }
    return dSum / kVadBands;
}

double CVadDetector::Threshold()
{
    float fNoiseLevel = 0.f;
    for (int k = 1; k < kVadBands; ++k) fNoiseLevel += m_afNoise[k];
    fNoiseLevel /= 16.f;
    if (m_fSpeechLevel < fNoiseLevel) m_fSpeechLevel = fNoiseLevel;
    // The speech-to-noise term; equal levels give its lower bound.
    double dSpeechTerm = -96;
    if (m_fSpeechLevel > fNoiseLevel) {
        // In the first frame the speech level 2050 and the noise level 343.75 give a speech term
        // near -23 and a noise term near -397, so the threshold is about 348 and the SNR sum must
        // pass 32.6. A wider gap raises the speech term, louder noise lowers the noise term.
        const double dLog = -1024 * std::log2((m_fSpeechLevel - fNoiseLevel) / k2Pow31);
        dSpeechTerm = std::clamp(-96 - (dLog - 22527) * 0.040894568, -96.0, 96.0);
    }
    const double dNoiseTerm = (-1024 * std::log2(fNoiseLevel / k2Pow31) - 31744) * 0.046027765;
    return std::max(dSpeechTerm + dNoiseTerm + 768, 204.8);
}

// Stationarity, the averaged band levels and the background-noise estimates.
void CVadDetector::UpdateNoise(const Measures& m)
{
    const bool bNewest = (m_nDecisions & kNewest) != 0;
    // 0x7F80 covers the newest eight primary decisions, 0x7800 further down the newest four.
    if (m_nDecisions & 0x7F80) {
        double dSum = 0;
        for (int k = 0; k < kVadBands; ++k) {
            const float fA = std::max(m_afLevel[k], 184.f), fB = std::max(m_afAverage[k], 184.f);
            // Equal levels add 64 per band, 768 in all. Passing 800 takes ratios that sum to more
            // than 12.5, such as one band at 1.6 times its average with the others unchanged. The
            // floor of 184 hides changes in quiet bands.
            dSum += 64 * std::max(fA, fB) / std::min(fA, fB);
        }
        if (dSum > 800)
            m_nStationary = 20;
        else if (bNewest && m_nStationary > 0)
            --m_nStationary;
    } else {
        m_nStationary = 20;
    }
    const float fFollow = m_nStationary == 20 ? 1.f : bNewest ? 0.1f : 0.5f;
    for (int k = 0; k < kVadBands; ++k) m_afAverage[k] += fFollow * (m_afLevel[k] - m_afAverage[k]);

    // With these defaults an estimate can sink but not rise, which keeps speech out of the noise.
    // The branches let it rise after four frames without a primary detection, once the
    // stationarity count is 0, or when the measures together look like noise.
    float fDown = 0.05f, fUp = 0.f, fStep = 0.f;
    if (!(m_nDecisions & 0x7800)) {
        fDown = 0.064f, fUp = 0.05f, fStep = 2.f;
    } else if (m_nStationary == 0) {
        fDown = 0.057f, fUp = 0.015f, fStep = 2.f;
    } else if (m.fSpeech < 0.08f && m.dEntropy > 3.1 && m.dChange < 10 && m.dPeakToMean < 10 &&
               (m.dSpreadDev < 150 || m.dCentroidDev < 200)) {
        fDown = 0.05f, fUp = 0.05f, fStep = 2.f;
    }
    for (int k = 0; k < kVadBands; ++k) {
        // The level compared is that of the previous frame. Noise 500 and level 1500 with fUp 0.05
        // and fStep 2 become 500 + 2 + 50 = 552; level 300 with fDown 0.05 gives 500 - 10 - 2 =
        // 488.
        const float fDiff = m_afPrevLevel[k] - m_afNoise[k];
        if (fDiff < 0)
            m_afNoise[k] = std::max(m_afNoise[k] + fDown * fDiff - 2.f, 400.f);
        else
            m_afNoise[k] = std::min(m_afNoise[k] + fStep + fUp * fDiff, 20000.f);
    }
    // A separate copy is kept because BandLevels hands out m_afLevel for writing, and the
    // classifier replaces it by normalised levels.
    std::copy(std::begin(m_afLevel), std::end(m_afLevel), m_afPrevLevel);
}

int CVadDetector::FinalDecision(const Measures& m, double dThreshold, bool bLowPower)
{
    // A threshold of 348 gives a hangover of 8 frames, armed by 4 speech frames in a row; the
    // lowest threshold, 204.8, gives 12 frames after 3.
    const int nHangLen = std::clamp(12 - static_cast<int>(std::trunc((dThreshold - 217.6) * 0.030570652 + 0.5)), 3, 12);
    const int nBurstLen = std::clamp(8 - static_cast<int>(std::trunc(0.5 - (dThreshold - 768) * 0.009084302)), 3, 8);
    m_bFirstFrame = false;
    if (bLowPower) {
        m_nBurst = 0;
        m_nHangover = 0;
        return 0;
    }
    const double M1 = m.dChange, M2 = m.dLikelihood, M3 = m.dEntropy, M4 = m.dPeakToMean, M5 = m.dCrossingDev,
                 M6 = m.dSpreadDev;
    // Three of the refusals need a negative likelihood, so a frame that fits speech better than
    // noise passes them. Entropy and peak-to-mean refuse by themselves: 12 nearly equal bands have
    // an entropy close to 3.6.
    const bool bSpeech = !(M1 < 3 && M2 < 0) && M3 <= 3.55 && M4 <= 10.65 && !(M2 < 0 && m.fSpeech < 0.05f) &&
                         !(M5 < 8 && M6 < 100 && M2 < 0) &&
                         ((m_nDecisions & kNewest) || M2 > 1 || m.fSpeech > 0.1f);
    if (bSpeech) {
        if (++m_nBurst >= nBurstLen) m_nHangover = static_cast<int16_t>(nHangLen);
        return 1;
    }
    m_nBurst = 0;
    if (m_nHangover > 0) {
        --m_nHangover;
        return 1;
    }
    return 0;
}

void CVadDetector::UpdateSpeechLevel()
{
    float fLevel = 0.f;
    for (int k = 1; k < kVadBands; ++k) fLevel += m_afLevel[k];
    fLevel /= 16.f;
    // Starts the peak search again when the frames looked at outnumber the frames counted by more
    // than 55, so a peak does not linger through a long pause.
    if (m_nSpeechPeaks - m_nSpeechEstimates + 80 < 25) {
        m_fSpeechPeak = 0.f;
        m_nSpeechPeaks = 0;
        m_nSpeechEstimates = 0;
    }
    ++m_nSpeechEstimates;
    if (((m_nDecisions & kNewest) || fLevel > m_fSpeechLevel) && fLevel > 129.15f) {
        m_fSpeechPeak = std::max(m_fSpeechPeak, fLevel);
        if (++m_nSpeechPeaks >= 25) {
            const float fHalf = m_fSpeechPeak / 2;
            // The peak has to be above 820. Speech level 2050 and peak 6000 give 2050 + 0.15 x
            // (3000 - 2050) = 2192.5.
            if (fHalf > 410.f) m_fSpeechLevel += 0.15f * (fHalf - m_fSpeechLevel);
            m_fSpeechPeak = 0.f;
            m_nSpeechPeaks = 0;
            m_nSpeechEstimates = 0;
        }
    }
}

} // namespace audiodsp
