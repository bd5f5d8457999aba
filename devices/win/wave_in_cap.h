// The waveIn microphone device, for machines whose DirectSound offers neither capture nor output: one second of
// 20 ms buffers stays queued at the driver, the driver's completion event wakes the capture thread, and each
// pass hands over the full buffers in queue order, each queued again at once. Completions that set the event
// while the thread was still busy are read in the same pass, so they leave no lasting delay.
#pragma once

#include <atomic>
#include <memory>

#include "devices/win/win_in_cap.h"
#include "platform/mm/wave.h"

class CWaveInCap : public CWinInCap {
public:
    CWaveInCap();
    ~CWaveInCap() override;

    // The registry's create function: a new device, or null.
    static CAudCapBase* Create();

    // Device base.
    int32_t GetDevCnt(int32_t* pnCount) override;
    int32_t GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen) override;
    int32_t GetSelDev(int32_t* pnIndex) override;

    // Windows device base and capture base.
    int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) override;
    int32_t GetEndpointId(std::u16string* pId) override;
    int32_t ListEndpointIds(std::vector<std::u16string>* pIds) override;
    // Host index i opens waveIn device i - 1 at the next initialisation (-1 and -2: the wave mapper).
    int32_t SelectDevice(int32_t nIndex) override;
    int32_t GetEndpointMute(uint8_t* pbMuted) override;
    int32_t SetActive(bool bActive) override;

    int32_t InitCapture() override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t UninitCapture() override;
    int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) override;
    bool DrainsBacklog() const override { return true; }

    // For tests: the queue's state.
    int32_t HeaderCount() const { return m_nHeaders; }
    int32_t NextHeader() const { return m_nNext; }
    HWAVEIN Handle() const { return m_hWaveIn.load(); }

private:
    // Frees the data area and headers; only once the device is closed and holds none of them.
    void FreeQueue();

    // Written by the capture thread (open and close), read by host mixer queries.
    std::atomic<HWAVEIN> m_hWaveIn{nullptr};
    std::atomic<int32_t> m_nDevice{-1}; // -1: the wave mapper
    int32_t m_nBytesPerSec = 0;
    int32_t m_nHeaders = 0;
    int32_t m_nNext = 0;
    std::unique_ptr<uint8_t[]> m_pData;
    std::unique_ptr<WAVEHDR[]> m_pHeaders;
};
