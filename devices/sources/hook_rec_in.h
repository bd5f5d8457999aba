// The hook capture source ("HookRecIn", source type 3): audio that another process writes into named shared
// memory. A bridge thread moves the shared records into a local queue; this source's own data thread (the
// capture thread's body) converts the audio to 16-bit PCM, cuts it into stamped 20 ms buffers and delivers
// them, follows format records and applies volume records. Capture runs only while the background-music switch
// has it on; the communicate ID that the host hands to the hook process exists only while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/sources/hook_ctrl_shm.h"
#include "devices/sources/hook_item_queue.h"
#include "devices/sources/wave_ipc_bridge.h"
#include "devices/win/win_in_cap.h"
#include "zavo_result.h"

class CHookRecIn : public CWinInCap {
public:
    static constexpr int32_t kStagingBytes = 529200; // 1 s of 44100 Hz, 6 channels, 16 bits

    CHookRecIn();
    ~CHookRecIn() override;

    // Index 0: 48000 Hz, 2 channels, 16 bits, 20 ms.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Any 16-bit PCM type of 8000 to 192000 Hz and 1 to 8 channels (the writer's formats, which the background
    // resampler converts); null too.
    int32_t IsFormatSupported(const CParStrmType* pType) override;
    // Both act only while capture is on.
    int32_t AfterStartParser() override;
    int32_t BeforeStopParser() override;

    int32_t IsCaptureOn() override { return m_bCaptureOn.load() ? 1 : 0; }
    int32_t EnableCapture(bool bOn) override;
    // The bridge's ID into *pnId and 0; -1 without a bridge or an ID; 0x80000001 for a null pointer.
    int32_t GetCommunicateID(int32_t* pnId) override;
    // Keeps the host's record as the lookup key and searches the hook control table for it: -1, since the table
    // is never opened.
    int32_t FindHookInfo(const char16_t* pRecord) override;

    int32_t InitCapture() override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t UninitCapture() override;
    int32_t FillBuffer(uint8_t*, int32_t, int32_t*) override { return 0; }
    // The source has no mixer of its own.
    int32_t OpenMixer(HMIXER*, MIXERCAPSW*) override { return RES_FAIL; }

protected:
    DWORD SysThreadProc() override;

private:
    // The data thread's handling of one item of each kind; all run under the node lock.
    void OnFormat(const SHookItem& item);
    void OnAudio(const SHookItem& item);
    void OnVolume(const SHookItem& item);
    // Delivers one frame of nFrame bytes from the staging buffer at nAt; false when delivery must stop.
    bool DeliverFrame(int32_t nAt, int32_t nFrame, int32_t nBacklog);
    void ExitDataThread();

    std::atomic<bool> m_bCaptureOn{false};
    std::atomic<bool> m_bDataAbort{false};
    int32_t m_nCommunicateId = -1;
    // The last hook-info lookup's record, and the table it is searched in, which nothing in the engine opens.
    const void* m_pLookupKey = nullptr;
    std::unique_ptr<CHookCtrlShareMem> m_pHookCtrl;
    // Format state, touched by the data thread only.
    uint8_t m_waveFormat[18] = {};
    bool m_bFormatReceived = false;
    bool m_bFormatUsable = false; // the last format record gave the output type
    int32_t m_nLastRate = 44100;
    int32_t m_nLastChannels = 6;
    bool m_bFormatChanged = false;
    std::unique_ptr<uint8_t[]> m_pStaging;
    int32_t m_nStaged = 0;
    std::unique_ptr<uint8_t[]> m_pConvert;
    uint32_t m_nConvertSize = 0;
    int32_t m_nSampleDepth = 16;
    // Read and replaced under the node lock.
    std::unique_ptr<CWaveIpcBridgeThread> m_pBridge;
};
