// Fade in and out (factory type 3): multiplies 16-bit PCM by a raised-cosine curve over the fade time. A fade
// starts with the first Process after a new fade time, a new format or Reset, runs over as many calls as it needs
// and then passes samples at full level. Counts are frames. Errors are thrown (see IFadeInout).
#pragma once

#include <cstdint>
#include <vector>

#include "audiodsp/base/dsp.h"

namespace audiodsp {

class CFadeInout : public CDsp, public IFadeInout {
public:
    CFadeInout() = default;

    void Reset() override { m_nPosition = 0; }
    int Process(const int16_t* pSrc, int nRate, int nChannels, int nFrames, int16_t* pDst, int* pnOutFrames) override;
    int ProcessInPlace(int16_t* pBuf, int nRate, int nChannels, int nFrames) override;
    int GetFadeTime() const override { return m_nFadeTime; }
    int SetFadeTime(int nMs) override;
    int GetFadeType() const override { return m_nFadeType; }
    int SetFadeType(int nType) override;

private:
    ~CFadeInout() override = default;

    void RebuildTables();

    int m_nPosition = 0;  // frames faded since the fade began
    int m_nTableLen = 0;  // frames the fade lasts; 0: no fade
    int m_nFadeTime = 0;  // ms
    int m_nFadeType = 0;  // -1 in, 1 out (0, never set, fades out)
    std::vector<float> m_fadeOut; // falls from 1 to 0
    std::vector<float> m_fadeIn;  // rises from 0 to 1
    bool m_bTablesStale = false;
};

} // namespace audiodsp
