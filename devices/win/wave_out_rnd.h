// The waveOut render device ("WaveOut"): plays one speaker through the winmm waveOut interface over a ring of
// one second of prepared wave headers, one per input frame, that the driver hands back through its callback.
// Its device list is the waveOut list with the wave mapper in front (index 0); its volume is the waveOut volume
// in its own 0..0xffff range, set on both channels. A speaker gets it when DirectSound cannot be opened.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/win/win_out.h"

class CWaveOutRnd : public CWinOut {
public:
    CWaveOutRnd();
    ~CWaveOutRnd() override;

    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) override;
    // Takes effect at the next open; -1 and -2 select the wave mapper as 0 does.
    int32_t SelDev(int32_t nIndex) override;
    int32_t GetSelDev(int32_t* pnIndex) override;
    int32_t SetDevVolume(uint32_t nValue) override;
    int32_t GetDevVolume(uint32_t* pnValue) override;

    int32_t GetBufferBytes() override;
    int32_t InitDevice() override;
    int32_t StartDevice() override;
    int32_t StopDevice() override;
    int32_t UninitDevice() override;
    int32_t WriteToDevice(const void* pData, int32_t nLen, int32_t* pnWritten, int32_t bSilence) override;
    uint8_t CanWrite() override;
    int32_t GetQueuedBytes() override;

    int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) override;
    int32_t GetEndpointId(std::u16string* pId) override;

private:
    static void WaveOutProc(HWAVEOUT hWaveOut, UINT nMsg, DWORD_PTR nInstance, DWORD_PTR nParam1,
                            DWORD_PTR nParam2);
    // The open device, or one opened for a control call (8000 Hz mono) that the holder closes.
    class CControlHandle;
    bool SlotFree(int32_t nSlot) const;
    void FreeRing();

    std::atomic<int32_t> m_nDevId{-1};
    std::atomic<HWAVEOUT> m_hWaveOut{nullptr};
    int32_t m_nNext = 0;
    std::unique_ptr<WAVEHDR[]> m_pHeaders;
    std::unique_ptr<char[]> m_pData;
    // Bytes with the driver; the callback lowers it on the driver thread.
    std::atomic<int32_t> m_nQueued{0};
    bool m_bStarted = false;
    int32_t m_nSlotBytes = 0;
    int32_t m_nHeaders = 0;
};
