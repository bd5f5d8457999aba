// The loopback capture source ("LoopbackRecIn", source type 4): what the default render endpoint plays, read
// through the Core Audio loopback client as background music. The base's capture thread calls FillBuffer back
// to back; the 5 ms sleep on an empty device paces it. Capture runs only while the background-music switch has
// it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/win/win_in_cap.h"
#include "platform/coreaudio/coreaudio.h"
#include "zavo_result.h"

class CLoopbackRecIn : public CWinInCap {
public:
    static constexpr int32_t kStagingBytes = 192000; // 1 s of 48000 Hz stereo 16-bit audio

    CLoopbackRecIn();
    ~CLoopbackRecIn() override;

    // Index 0: the stream format (or 48000 Hz stereo 16-bit when the endpoint cannot be activated), 20 ms.
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t AfterStartParser() override;
    int32_t BeforeStopParser() override;
    int32_t EnableCapture(bool bOn) override;
    int32_t IsCaptureOn() override { return m_bCaptureOn.load() ? 1 : 0; }

    int32_t InitCapture() override;
    int32_t StartCapture() override;
    int32_t StopCapture() override;
    int32_t UninitCapture() override;
    int32_t FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog) override;
    // After a read that found nothing (no client, a failing endpoint, no packet): 5 ms without the node lock.
    void BeforePass() override;
    int32_t IsFormatSupported(const CParStrmType*) override { return RES_OK; }
    int32_t OpenMixer(HMIXER*, MIXERCAPSW*) override { return RES_FAIL; }

protected:
    // The default render endpoint's audio client (console role); tests supply their own.
    virtual HRESULT ActivateClient(IAudioClient** ppClient);

private:
    struct CFormatFree {
        void operator()(WAVEFORMATEX* p) const { CoTaskMemFree(p); }
    };
    using FormatPtr = std::unique_ptr<WAVEFORMATEX, CFormatFree>;

    // The client's mix format as 16-bit PCM; null when the mix format is neither PCM nor float.
    static HRESULT StreamFormat(IAudioClient* pClient, FormatPtr* pOut);
    // Moves one frame of nFrame bytes from the staging buffer to pDst.
    void TakeFrame(uint8_t* pDst, int32_t nFrame);

    std::atomic<bool> m_bCaptureOn{false};
    bool m_bIdle = false; // set by an idle FillBuffer, taken by the next BeforePass (the capture thread's)
    platform::ComPtr<IAudioClient> m_pClient;
    platform::ComPtr<IAudioCaptureClient> m_pCapture;
    platform::ComPtr<IAudioClock> m_pClock;
    FormatPtr m_pFormat;
    std::unique_ptr<uint8_t[]> m_pStaging;
    int32_t m_nStaged = 0;
};
