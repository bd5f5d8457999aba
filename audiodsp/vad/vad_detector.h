// Speech decision for one 256-sample frame at 12800 Hz: a 12-band filter bank with band levels, background-noise
// and stationarity estimates, a primary decision against an adaptive threshold, and a final decision from further
// spectral measures with burst and hangover counts.
#pragma once

#include <cstdint>

#include "audiodsp/vad/vad_front_end.h"

namespace audiodsp {

constexpr int kVadBands = 12;

class CVadDetector {
public:
    CVadDetector();

    // 1 for a speech frame, 0 otherwise.
    int Decide(const float* pFrame);
    // The speech measure of the last frame.
    float Measure() const { return m_fMeasure; }
    // The band levels of the last frame, band 0 lowest.
    float (&BandLevels())[kVadBands] { return m_afLevel; }

private:
    static constexpr int kHistoryLen = 16;

    struct Measures;
    void FilterBank(const float* pFrame);
    void SpectralMeasures(Measures& m);
    float SpeechMeasure(const Measures& m) const;
    double Likelihood(const Measures& m);
    double Threshold();
    void UpdateNoise(const Measures& m);
    int FinalDecision(const Measures& m, double dThreshold, bool bLowPower);
    void UpdateSpeechLevel();

    // Band levels and estimates.
    float m_afNoise[kVadBands];
    float m_afAverage[kVadBands];
    float m_afPrevLevel[kVadBands];
    float m_afTail[kVadBands] = {}; // part of each band level carried into the next frame
    float m_afLevel[kVadBands] = {};
    // Filter-bank memories: five pairs for the fifth-order splits, six for the third-order ones.
    float m_afFifth[5][2] = {};
    float m_afThird[6] = {};
    // Counters and the register of primary decisions (bit 0x4000 the newest).
    int16_t m_nBurst = 0;
    int16_t m_nHangover = 0;
    int16_t m_nStationary = 0;
    uint16_t m_nDecisions = 0;
    int16_t m_nSpeechEstimates = 0;
    float m_fSpeechPeak = 0.f;
    int16_t m_nSpeechPeaks = 0;
    float m_fSpeechLevel = 2050.f;
    double m_dPrevEnergy = 0;
    // Spectral measures carried from frame to frame.
    double m_adSmoothed[kVadBands] = {}; // smoothed band spectrum in dB
    double m_adPrevPriori[kVadBands] = {};
    double m_adSpreadHistory[kHistoryLen] = {};
    double m_adCentroidHistory[kHistoryLen] = {};
    double m_adCrossingHistory[kHistoryLen] = {};
    bool m_bFirstFrame = true;
    float m_fMeasure = 0.f;
};

} // namespace audiodsp
