// The DirectSound microphone device, the first choice of the capture-device registry: a looping one-second capture
// buffer read on each tick of its own multimedia timer, 20 ms frames for as long as more than one frame waits, with
// DC removal on every frame. When the device keeps overrunning it falls back (once) to capturing at 48000 Hz and
// converting to the output rate.
// Volume, mute and the device check go through Core Audio on major version 6 and through the mixer otherwise.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "audiodsp/base/dsp_interfaces.h"
#include "devices/win/dc_filter.h"
#include "devices/win/win_in_cap.h"
#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"

class CDSIn : public CWinInCap {
public:
    CDSIn();
    ~CDSIn() override;

    // The registry's create function: a device when DirectSound offers capture, or at least output; else null.
    static CAudCapBase* Create();

    // Device base.
    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) override;
    int32_t GetSelDev(int32_t* pnIndex) override;
    int32_t SetMuteState(const char16_t* pszDevGuid, uint8_t bMute) override;
    int32_t SetDevVolume(uint32_t nValue) override;
    int32_t GetDevVolume(uint32_t* pnValue) override;
    int32_t OnVolDB(float) override { return 0; }
    int32_t GetVolumeDB(float*) override { return 0; }

    // Windows device base and capture base.
    int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) override;
    int32_t GetEndpointId(std::u16string* pId) override;
    int32_t ListEndpointIds(std::vector<std::u16string>* pIds) override;
    int32_t SetEndpointVolume(uint32_t nValue) override;
    int32_t GetEndpointVolume(uint32_t* pnValue) override;
    int32_t GetEndpointMute(uint8_t* pbMuted) override;
    // Index not below GetDevCnt: -1. A new index re-opens a running device at once.
    int32_t SelectDevice(int32_t nIndex) override;
    // The module string of the listed device whose GUID text is pszGuid.
    int32_t GetModuleByGuid(const char16_t* pszGuid, char16_t* pszText, int32_t nTextLen);

    int32_t SetActive(bool bActive) override;
    int32_t CheckInputDevice() override;
    int32_t InitCapture() override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t UninitCapture() override;
    int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) override;
    int32_t Resume() override;
    int32_t Suspend() override;
    bool DrainsBacklog() const override { return true; }

    // The capture rate of the 48 kHz mode.
    static constexpr int32_t kCaptureRate = 48000;
    bool In48kMode() const { return m_b48kMode.load(); }
    // The process-wide overrun counter back to 0, for tests.
    static void ResetOverrunsForTests();

private:
    // The GUID to open and the device's name for its mixer: 0, or -1.
    int32_t ResolveDevice(GUID* pGuid, std::u16string* pName);
    // Stop, release, open and start again; capture ends when the device cannot be opened.
    void Reinit(bool bOnCaptureThread);
    // Sets up the endpoint volume (version 6) or the mixer and its volume and mute controls; under the volume
    // lock.
    void InitVolCtrl();
    void InitCoreAudioVolume();
    void InitMixerVolume();
    void ReleaseVolumeState();
    // Opens the mixer whose wave-in line's target is named pszName (else the first with a wave-in line).
    static int32_t FindMixer(const std::u16string& name, HMIXER* phMixer, MIXERCAPSW* pCaps);
    // The capture format's 20 ms frame and byte rate.
    int32_t CaptureFrameBytes() const;
    // The wake event and the 20 ms timer that sets it, kept until the node is destroyed; false (logged) when
    // either cannot be made, and the next start tries again.
    bool StartWakeTimer();
    // 48 kHz mode: converts the frame in m_pScratch into one output frame at pDst; false when it cannot.
    bool ConvertFrame(uint8_t* pDst, int32_t nBytes, const PCMFormatRec& out);

    std::atomic<int32_t> m_nSelected{0};
    platform::ComPtr<IDirectSoundCapture> m_pDevice;
    std::atomic<bool> m_bHaveDevice{false};
    platform::ComPtr<IDirectSoundCaptureBuffer> m_pBuffer;
    DWORD m_nReadPos = 0;
    int32_t m_nBufferBytes = 0;
    DWORD m_nBytesPerMs = 0;
    std::atomic<bool> m_bStarted{false};
    bool m_bTimerStarted = false; // under the node lock
    // More than 500 ms were waiting at the last read: one overrun, counted when it began.
    bool m_bOverrun = false;

    // Volume state, under m_csVolume.
    platform::ComPtr<IMMDeviceEnumerator> m_pEnumerator;
    platform::ComPtr<IMMDevice> m_pEndpoint;
    platform::ComPtr<IAudioEndpointVolume> m_pEndpointVolume;
    HMIXER m_hMixer = nullptr;
    MIXERCONTROLW m_volumeCtrl{};
    MIXERCONTROLW m_muteCtrl{};
    int32_t m_nVolAttempts = 0;

    // 48 kHz mode.
    std::atomic<bool> m_b48kMode{false};
    audiodsp::IResample* m_pResample = nullptr;
    audiodsp::IDsp* m_pResampleDsp = nullptr;
    std::unique_ptr<uint8_t[]> m_pConvert; // kCaptureRate * 80 / 1000 bytes
    std::unique_ptr<uint8_t[]> m_pScratch; // one capture frame

    CRITICAL_SECTION m_csVolume;
    bool m_bSelectSourceOnce = true;
    CRITICAL_SECTION m_csBuffer;
    CDcFilter m_dcFilter;
    std::atomic<bool> m_bInitialised{false};
};
