// The base of every capture source: the capture node joined with the Windows device base. It implements once for
// all capture devices the device-base controls (selection bookkeeping, mute state, volume through the mixer
// walk, device test, microphone boost) and the source-line operations (microphone or stereo-mix input). Each
// control takes the Core Audio branch on major version 6 and the mixer branch on every other version.
#pragma once

#include <string>
#include <vector>

#include "devices/base/aud_cap_base.h"
#include "devices/win/win_device.h"
#include "platform/win/sync.h"

class CWinInCap : public CAudCapBase, public CWinDevice {
public:
    CWinInCap(const char* pszName, int32_t nSourceType);
    ~CWinInCap() override;

    int32_t GetEndpointId(std::u16string* pId) override;

    // Capture operations after SetOutputFormat, in their fixed order.
    virtual int32_t HasCoreAudio() { return MajorVersion() >= 6 ? 1 : 0; }
    virtual int32_t SelectMicSource();
    virtual int32_t SelectStereoMixSource();
    virtual int32_t CheckBgMusicDevice();
    // Background-source operations (on-state, capture switch, communicate ID, two that no source supplies, the
    // hook-info lookup): the loopback and hook sources supply them.
    virtual int32_t IsCaptureOn() { return 0; }
    virtual int32_t IsStereoMixSelected();
    virtual int32_t EnableCapture(bool) { return 0; }
    virtual int32_t GetCommunicateID(int32_t*) { return 0; }
    virtual int32_t BgSourceOp12() { return 0; }
    virtual int32_t BgSourceOp13() { return 0; }
    virtual int32_t FindHookInfo(const char16_t*) { return 0; }
    virtual int32_t GetDevMicBoost(bool* pbOn);
    virtual int32_t SetDevMicBoost(bool bOn);
    virtual int32_t IsLevelEnabled(bool* pbEnabled);
    virtual int32_t ListEndpointIds(std::vector<std::u16string>*) { return -1; }
    virtual int32_t SetEndpointVolume(uint32_t) { return 0; }
    virtual int32_t GetEndpointVolume(uint32_t*) { return 0; }
    virtual int32_t GetEndpointMute(uint8_t*) { return 0; }
    virtual int32_t SelectDevice(int32_t) { return 0; }

    // Device base.
    int32_t GetDevCnt(int32_t*) override { return 0; }
    int32_t GetDevName(int32_t, char16_t*, int32_t, char16_t*, int32_t) override { return 0; }
    int32_t GetSelDev(int32_t*) override { return 0; }
    int32_t SelDev(int32_t nIndex) override;
    int32_t GetMuteState(uint8_t* pbMuted) override;
    int32_t TestDevice() override;
    int32_t SetDevVolume(uint32_t nValue) override;
    int32_t GetDevVolume(uint32_t* pnValue) override;

    // The host's selection found again by its identifier: the host index, or -1 without a selection.
    int32_t ReFindSelection();
    // Boost on/off controls of a source line (or of the same-named microphone line on the card's outputs).
    int32_t GetSrcBoost(bool* pbOn, HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& src);
    int32_t SetSrcBoost(HMIXER hMixer, const MIXERCAPSW& caps, const MIXERLINEW& src, bool bOn);

protected:
    // The host index last selected through SelDev (-1 none) and its identifier.
    int32_t SelectedIndex();

private:
    // The mixer walk of GetDevVolume and SetDevVolume: reads into *pnValue, or writes nValue.
    int32_t MixerVolume(uint32_t* pnValue, uint32_t nValue);
    int32_t CoreAudioBoost(bool* pbGet, bool bSet);
    int32_t MixerBoost(bool* pbGet, bool bSet);

    CRITICAL_SECTION m_csSelection;
    int32_t m_nSelIndex = -1;
    std::u16string m_selId;
};
