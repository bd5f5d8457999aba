// The common base of the Windows render devices (DirectSound and waveOut): the render node joined with the
// Windows device base, and the three device operations both share: the output device's mute state, the device
// test, and the mute of the microphone path that many sound cards mix into their output. Core Audio is used on
// major version 6 exactly, the mixer API on every other version.
#pragma once

#include <cstdint>

#include "devices/base/aud_rnd_base.h"
#include "devices/win/win_device.h"
#include "platform/mm/mmsystem.h"

class CWinOut : public CAudRndBase, public CWinDevice {
public:
    explicit CWinOut(const char* pszName) : CAudRndBase(pszName) {}

    // The endpoint's mute node (Core Audio) or the speakers, else headphones, line's mute (mixer): 0, or -1.
    int32_t GetMuteState(uint8_t* pbMuted) override;
    // Opens and closes the device: 1 when it opened, else 0. A running device is left alone and reports 1.
    int32_t TestDevice() override;
    // The result of the mute calls, or -1 when no microphone path into an output was found.
    int32_t MuteMicSrcOfRender(uint8_t bMute) override;

protected:
    // The 16-bit PCM format of the input type.
    WAVEFORMATEX InputWaveFormat() const;
    // The 1 ms timer period an open device holds: taken at most once, given back once.
    void HoldTimePeriod();
    void ReleaseTimePeriod();

private:
    int32_t GetMuteStateCoreAudio(uint8_t* pbMuted);
    int32_t GetMuteStateMixer(uint8_t* pbMuted);
    int32_t MuteMicSrcOfRenderWin7(uint8_t bMute);
    int32_t MuteMicSrcOfRenderMixer(uint8_t bMute);

    // timeBeginPeriod was called by the last open that succeeded.
    bool m_bTimePeriod = false;
};
