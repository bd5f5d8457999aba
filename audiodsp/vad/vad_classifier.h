// Mode-1 classifier of the voice-activity detector: splits speech frames into two classes from the variation of
// the normalised band levels, the low-to-high band ratio and the spectral shape.
#pragma once

#include "audiodsp/vad/vad_detector.h"

namespace audiodsp {

class CVadClassifier {
public:
    CVadClassifier();

    // Runs after the detector's decision of each frame; replaces afLevel by the normalised levels. Returns the
    // class (0, 1 or 2) of a speech frame and 1 for a frame without speech.
    int Classify(float (&afLevel)[kVadBands], bool bSpeech);

private:
    static constexpr int kRows = 16;

    int Decide(double dShape, double dRatioWeight) const;

    float m_afHistory[kRows][kVadBands]; // normalised levels of the last speech frames, row 0 the newest
    float m_afMean16[kVadBands];
    float m_afVar16[kVadBands];
    float m_afMean4[kVadBands];
    float m_afVar4[kVadBands];
    float m_afRatioHistory[4];
    float m_fRatioAverage = 6.f;
    float m_afTotals[5] = {}; // sum of the normalised levels per frame, entry 0 the newest
};

} // namespace audiodsp
