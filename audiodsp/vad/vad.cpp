/*
 * Checks a block, turns it into mono floats and passes it through the front end, the detector and,
 * in mode 1, the classifier. All running state sits in one VadState, which is dropped when the
 * format or mode changes and made again by the same call. A long block is thinned to two 48000 Hz
 * blocks whose results are merged.
 */
#include "audiodsp/vad/vad.h"

#include <algorithm>
#include <new>

#include "audiodsp/vad/vad_classifier.h"
#include "audiodsp/vad/vad_detector.h"
#include "audiodsp/vad/vad_front_end.h"

namespace audiodsp {

namespace {
constexpr int kStartupBlocks = 25;
constexpr int kLongBlock = 2048;         // mono samples of the long-block form: two 48000 Hz blocks
constexpr int kLongBlockKept = 1920;     // after dropping every 16th sample
constexpr int kMaxBlock = kLongBlockKept;
} // namespace

struct VadState {
    CVadFrontEnd frontEnd;
    CVadDetector detector;
    CVadClassifier classifier;
    int16_t nStartup = kStartupBlocks;
    float afMono[kMaxBlock];
    float afFrame[kVadFrameLen];
};

CVad::CVad() = default;
CVad::~CVad() = default;

int CVad::Process(const int16_t* pSamples, int nSamples, int nRate, int* pnVoice, int* pnSpare, float* pfMeasure,
                  int nChannels, int nMode)
{
    if (!m_bEnabled) return 0;
    const int nResult = Detect(pSamples, nSamples, nRate, pnVoice, pnSpare, pfMeasure, nChannels, nMode);
    m_bResult = nResult == 0;
    return nResult;
}

bool CVad::SetVadFormat(int nRate, int nChannels, int nMode)
{
    // SetFormat must stand first: with the mode test in front, || would skip storing the rate and
    // channels whenever the mode changes.
    const bool bChanged = SetFormat(nRate, nChannels) || nMode != m_nMode;
    m_nMode = static_cast<int16_t>(nMode);
    return bChanged;
}

int CVad::Detect(const int16_t* pSamples, int nSamples, int nRate, int* pnVoice, int* pnSpare, float* pfMeasure,
                 int nChannels, int nMode)
{
    if (!pSamples || !pnVoice || !pnSpare || !pfMeasure) return -1;
    if ((nRate != 8000 && nRate != 16000 && nRate != 44100 && nRate != 48000) || (nChannels != 1 && nChannels != 2) ||
        (nMode != 0 && nMode != 1))
        return -2;
    // The long-block form reads 2048 frames: 2048 mono or 4096 stereo samples, nothing else.
    const bool bLongBlock = nSamples == kLongBlock * nChannels;
    // At 44100 Hz this means 882 mono or 1764 stereo samples. The long form is accepted at each of
    // the four rates and analysed as 48000 Hz.
    if (!bLongBlock && nSamples != nRate * nChannels / 50) return -2;

    // Comes after the checks, so a rejected call leaves the stored format and the running state
    // alone. A new state also starts the startup count again.
    if (SetVadFormat(nRate, nChannels, nMode)) m_pState.reset();
    if (!m_pState) {
        m_pState.reset(new (std::nothrow) VadState);
        if (!m_pState) return -1;
        m_bCreated = true;
    }
    VadState& st = *m_pState;

    // Stereo pairs are summed (in 32 bits, without halving) and analysed as mono.
    const int nFrames = nSamples / nChannels;
    int nKept = 0;
    for (int i = 0; i < nFrames; ++i) {
        const int32_t nSum = nChannels == 1 ? pSamples[i] : pSamples[2 * i] + pSamples[2 * i + 1];
        if (bLongBlock && i % 16 == 15) continue;
        st.afMono[nKept++] = static_cast<float>(nSum);
    }

    int nVoice = 0;
    float fMeasure = 0.f;
    if (bLongBlock) {
        for (int b = 0; b < 2; ++b) {
            int nBlockVoice = 0;
            float fBlockMeasure = 0.f;
            RunBlock(st.afMono + b * (kLongBlockKept / 2), 48000, &nBlockVoice, &fBlockMeasure);
            // The first half sets the values instead of being compared with 0, so a negative
            // measure would survive. The two maxima are taken separately and may come from
            // different halves.
            nVoice = b == 0 ? nBlockVoice : std::max(nVoice, nBlockVoice);
            fMeasure = b == 0 ? fBlockMeasure : std::max(fMeasure, fBlockMeasure);
        }
    } else {
        RunBlock(st.afMono, nRate, &nVoice, &fMeasure);
    }
    // Counts calls, so a long block uses up one count for its two halves. The block has already
    // updated the detector, and its measure is still reported.
    if (st.nStartup > 0) {
        --st.nStartup;
        nVoice = 0;
    }
    *pnVoice = nVoice;
    *pfMeasure = fMeasure;
    return 0;
}

void CVad::RunBlock(const float* pBlock, int nRate, int* pnVoice, float* pfMeasure)
{
    VadState& st = *m_pState;
    st.frontEnd.Run(pBlock, nRate, st.afFrame);
    const int nDecision = st.detector.Decide(st.afFrame);
    *pfMeasure = st.detector.Measure();
    if (m_nMode == 0) {
        *pnVoice = nDecision;
        return;
    }
    // Runs for blocks without speech too, because the classifier tracks the total of every block.
    // It rescales the level array in place, so the levels must not be read afterwards as the
    // detector's own. In mode 1 the result is 0 without speech, 1 for class 0 and 2 for classes 1
    // and 2.
    const int nClass = st.classifier.Classify(st.detector.BandLevels(), nDecision == 1);
    *pnVoice = nDecision == 0 ? 0 : nClass == 0 ? 1 : 2;
}

} // namespace audiodsp
