// The DirectSound render device ("DSOut"): plays one speaker through a one-second looping secondary buffer
// written at its own write position, kept about half full. Its device list is the process-wide DirectSound
// playback list (index -1 the voice default, -2 the plain default); its volume is the buffer's attenuation plus,
// with Core Audio, the process's session volume; its device checks report a missing volume control, a muted
// device or a volume near zero. It is the first render device of the registry: a speaker gets it whenever
// DirectSound can be opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "devices/win/win_out.h"
#include "platform/coreaudio/coreaudio.h"
#include "platform/dsound/dsound.h"
#include "platform/win/sync.h"

class CDSOut : public CWinOut {
public:
    CDSOut();
    ~CDSOut() override;

    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) override;
    // A new index rebuilds a running device; the current one does nothing.
    int32_t SelDev(int32_t nIndex) override;
    // The selected index + 1, or 1 for a default selection.
    int32_t GetSelDev(int32_t* pnIndex) override;
    int32_t SetMuteState(const char16_t* pszDevGuid, uint8_t bMute) override;
    int32_t OnVolDB(float fDB) override;
    int32_t GetVolumeDB(float* pfDB) override;

    int32_t Pause() override;
    int32_t Resume() override;
    int32_t ToReady() override;
    // Posts event 6 (no volume control), 7 (muted) or 8 (volume near zero) with the selected index.
    int32_t CheckOutputDevice() override;
    int32_t GetBufferBytes() override;
    int32_t InitDevice() override;
    int32_t StartDevice() override;
    int32_t StopDevice() override;
    int32_t UninitDevice() override;
    int32_t WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence) override;
    uint8_t CanWrite() override;
    int32_t GetQueuedBytes() override;

    // The module string of the list entry with this braced GUID string; before version 6 without a match, the
    // wave mapper's speakers line name. 0, or -1.
    virtual int32_t GetModuleByGuid(const char16_t* pszGuid, char16_t* pszOut, int32_t nLen);

    int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) override;
    int32_t GetEndpointId(std::u16string* pId) override;

private:
    // The device GUID of a selection: 0 with it (all zero for the default device), -1 when there is none. For
    // a listed entry without a GUID, bPlainDefault asks for the plain default's GUID instead of the null GUID.
    int32_t ResolveGuid(int32_t nSel, bool bPlainDefault, GUID* pGuid, bool* pbListed);
    void ComputeSizes();
    // Under the device lock.
    int32_t RefreshPosition();
    int32_t QueuedBytes() const;
    // While playing: what the device played since the last read is zeroed, so a device left unfed (a stalled
    // render thread) plays silence rather than the ring's older audio; when it played past the written data,
    // writing goes on just ahead of where it plays now. (A stall of a whole ring or more cannot be told from the
    // cursor; the device then replays what was queued.)
    void TrackPlayback(DWORD nPlay);
    // The write position just ahead of the play cursor (10 ms while playing); what was queued beyond it is zeroed.
    void WriteNearPlay();
    // Zeroes nBytes of the ring from nFrom on, all of it when nBytes reaches its size.
    void ClearRing(DWORD nFrom, int64_t nBytes);
    // Zeroes the one or two parts that Lock(nFrom, nLen, nLockFlags) gives; nothing when the lock fails. The
    // buffer must exist.
    void ZeroRegion(DWORD nFrom, DWORD nLen, DWORD nLockFlags);
    void Flush();
    void ResetPositions();
    // Under the volume-control lock.
    void InitVolCtrl();
    void InitVolCtrlCoreAudio();
    void InitVolCtrlMixer();
    void ReleaseVolCtrl();
    bool HasVolCtrl() const;
    void PostEvent(int32_t nCode);
    int32_t SetMuteStateMixer(const std::u16string& module, uint8_t bMute);
    // The product name of the wave mapper's speakers line (44100 Hz stereo, else 16000 Hz mono); empty: none.
    static std::u16string DefaultOutputMixerName();

    std::atomic<int32_t> m_nSel{0};
    platform::ComPtr<IDirectSound> m_pDS;
    // Whether m_pDS is held, for the mixer look-up that runs without the device lock.
    std::atomic<bool> m_bDSOpen{false};
    platform::ComPtr<IDirectSoundBuffer> m_pBuffer;
    float m_fLastDB = 0.0f;
    CRITICAL_SECTION m_csDevice;
    int32_t m_nBufferBytes = 0;
    int32_t m_nTargetBytes = 0;
    int32_t m_nMaxFrameSize = 0;
    int32_t m_nWritePos = 0;
    DWORD m_nPlayCursor = 0;
    DWORD m_nWriteCursor = 0;
    // The play cursor at the last read while playing; false until one was made.
    bool m_bTracking = false;
    DWORD m_nTrackedPlay = 0;
    // The position-failure line is limited per object.
    int32_t m_nPosFailures = 0;
    platform::ComPtr<IMMDeviceEnumerator> m_pEnumerator;
    platform::ComPtr<IMMDevice> m_pDevice;
    platform::ComPtr<IAudioEndpointVolume> m_pEndpointVolume;
    platform::ComPtr<ISimpleAudioVolume> m_pSessionVolume;
    HMIXER m_hMixer = nullptr;
    MIXERLINEW m_mixerLine{};
    MIXERCONTROLW m_volumeControl{};
    MIXERCONTROLW m_muteControl{};
    int32_t m_nVolCtrlRetries = 0;
    CRITICAL_SECTION m_csVolCtrl;
    std::u16string m_strDescription;
    int32_t m_nStuckReads = 0;
};
