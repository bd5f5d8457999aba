#include "devices/win/wave_in_cap.h"

#include <cstring>
#include <new>

#include "devices/registry/cap_dev_names.h"
#include "devices/registry/dev_registry.h"
#include "platform/win/sync.h"

namespace {

UINT DeviceId(int32_t nDevice) { return nDevice < 0 ? WAVE_MAPPER : static_cast<UINT>(nDevice); }

CapDevEntry s_waveInEntry{&CWaveInCap::Create, nullptr};

} // namespace

int32_t RegisterWaveInCreator() { return RegisterCapDevCreator(&s_waveInEntry); }

CAudCapBase* CWaveInCap::Create() { return new (std::nothrow) CWaveInCap(); }

CWaveInCap::CWaveInCap() : CWinInCap("WaveIn", CAP_SOURCE_MIC) {}

CWaveInCap::~CWaveInCap()
{
    BeforeStopParser();
    UninitCapture();
    if (m_hWaveIn.load()) {
        // The driver still holds the queue: leave it to the driver rather than free memory it writes into.
        m_pData.release();
        m_pHeaders.release();
    }
}

int32_t CWaveInCap::GetDevCnt(int32_t* pnCount)
{
    if (!pnCount) return -1;
    *pnCount = WaveInDevCount();
    return 0;
}

int32_t CWaveInCap::GetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen)
{
    return WaveInGetDevName(nIndex, pszName, nNameLen, pszId, nIdLen);
}

int32_t CWaveInCap::GetSelDev(int32_t* pnIndex)
{
    if (!pnIndex) return -1;
    *pnIndex = m_nDevice.load() + 1;
    return 0;
}

int32_t CWaveInCap::SelectDevice(int32_t nIndex)
{
    int32_t nDevice = -1;
    // -1 and -2 name the default device: the wave mapper.
    if (nIndex != -1 && nIndex != -2 && !WaveInSelection(nIndex, &nDevice)) return -1;
    m_nDevice.store(nDevice);
    return 0;
}

int32_t CWaveInCap::GetEndpointId(std::u16string* pId) { return WaveInGetEndpointId(m_nDevice.load(), pId); }

int32_t CWaveInCap::ListEndpointIds(std::vector<std::u16string>* pIds) { return WaveInListEndpointIds(pIds); }

int32_t CWaveInCap::GetEndpointMute(uint8_t* pbMuted)
{
    // waveIn has no endpoint mute of its own: reported as not muted.
    if (pbMuted) *pbMuted = 0;
    return 0;
}

int32_t CWaveInCap::SetActive(bool bActive)
{
    m_bActive.store(bActive, std::memory_order_release);
    // After the idle reads the driver has filled every queued header and stops signalling: wake the thread so
    // that it reads them again.
    if (bActive) SignalWakeEvent();
    return 0;
}

int32_t CWaveInCap::OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps)
{
    HWAVEIN hWave = m_hWaveIn.load();
    HWAVEIN hTemp = nullptr;
    if (!hWave) {
        const WAVEFORMATEX fmt = MakePcmWaveFormat(8000, 1, 16);
        const MMRESULT r = waveInOpen(&hTemp, DeviceId(m_nDevice.load()), &fmt, 0, 0, CALLBACK_NULL);
        if (r != 0) return static_cast<int32_t>(r);
        hWave = hTemp;
    }
    UINT nMixerId = 0;
    int32_t r = static_cast<int32_t>(mixerGetID(reinterpret_cast<HMIXEROBJ>(hWave), &nMixerId, MIXER_OBJECTF_HWAVEIN));
    r |= static_cast<int32_t>(mixerGetDevCapsW(nMixerId, pCaps, sizeof(*pCaps)));
    *phMixer = nullptr;
    r |= static_cast<int32_t>(mixerOpen(phMixer, nMixerId, 0, 0, MIXER_OBJECTF_MIXER));
    if (hTemp) waveInClose(hTemp);
    if (r != 0 && *phMixer) {
        // The caller owns a handle only on success.
        mixerClose(*phMixer);
        *phMixer = nullptr;
    }
    return r;
}

int32_t CWaveInCap::InitCapture()
{
    CPCMStrmType* pType = OutputType();
    const int32_t nFrame = FrameBytes();
    if (!pType || nFrame <= 0) return -1;
    // A device left open by a failed release is released first; its queue is never reused while it is held.
    UninitCapture();
    if (m_hWaveIn.load()) return -1;
    PCMFormatRec fmt{};
    pType->GetPCMFormat(&fmt);
    const WAVEFORMATEX wfx = MakePcmWaveFormat(fmt.nSampleRate, fmt.nChannels, fmt.nBits);
    const int64_t nBytesPerSec = static_cast<int64_t>(fmt.nSampleRate) * wfx.nBlockAlign;
    if (nBytesPerSec <= 0 || nBytesPerSec > INT32_MAX) return -1;
    m_nBytesPerSec = static_cast<int32_t>(nBytesPerSec);
    m_nHeaders = m_nBytesPerSec / nFrame;
    m_nNext = 0;
    if (m_nHeaders <= 0) return -1;
    if (!GetWakeEvent()) SetWakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));

    HWAVEIN hWave = nullptr;
    if (waveInOpen(&hWave, DeviceId(m_nDevice.load()), &wfx, reinterpret_cast<DWORD_PTR>(GetWakeEvent()), 0,
                   CALLBACK_EVENT) != 0)
        return -1;
    m_pData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_nBytesPerSec)]);
    m_pHeaders.reset(new (std::nothrow) WAVEHDR[static_cast<size_t>(m_nHeaders)]);
    if (!m_pData || !m_pHeaders) {
        FreeQueue();
        waveInClose(hWave);
        return -1;
    }
    for (int32_t j = 0; j < m_nHeaders; ++j) {
        WAVEHDR& h = m_pHeaders[j];
        h = WAVEHDR{};
        h.lpData = reinterpret_cast<char*>(m_pData.get() + static_cast<size_t>(j) * static_cast<size_t>(nFrame));
        h.dwBufferLength = static_cast<DWORD>(nFrame);
        waveInPrepareHeader(hWave, &h, sizeof(WAVEHDR));
        waveInAddBuffer(hWave, &h, sizeof(WAVEHDR));
    }
    m_hWaveIn.store(hWave);
    if (MajorVersion() == 5) SelectMicSource();
    return 0;
}

int32_t CWaveInCap::StartCapture()
{
    HWAVEIN hWave = m_hWaveIn.load();
    return hWave && waveInStart(hWave) == 0 ? 0 : -1;
}

int32_t CWaveInCap::StopCapture()
{
    HWAVEIN hWave = m_hWaveIn.load();
    return hWave && waveInStop(hWave) == 0 ? 0 : -1;
}

int32_t CWaveInCap::UninitCapture()
{
    HWAVEIN hWave = m_hWaveIn.load();
    if (!hWave) return 0;
    // Every queued header comes back before it is unprepared and its memory freed. A device that cannot be
    // reset or closed may still write into the headers: it stays open with its queue, and the next release
    // tries again.
    if (waveInReset(hWave) != 0) return 0;
    for (int32_t j = 0; m_pHeaders && j < m_nHeaders; ++j) waveInUnprepareHeader(hWave, &m_pHeaders[j], sizeof(WAVEHDR));
    if (waveInClose(hWave) != 0) return 0;
    m_hWaveIn.store(nullptr);
    FreeQueue();
    return 0;
}

void CWaveInCap::FreeQueue()
{
    m_pHeaders.reset();
    m_pData.reset();
}

int32_t CWaveInCap::FillBuffer(uint8_t* pDst, int32_t nBytes, int32_t* pnBacklog)
{
    if (pnBacklog) *pnBacklog = 0;
    HWAVEIN hWave = m_hWaveIn.load();
    if (!hWave || !m_pHeaders || m_nHeaders <= 0 || !pDst || nBytes <= 0) return 0;
    WAVEHDR& h = m_pHeaders[m_nNext];
    if ((WaveHdrFlags(&h) & WHDR_DONE) == 0) return 0;
    const int32_t nCopy = nBytes < static_cast<int32_t>(h.dwBufferLength) ? nBytes : static_cast<int32_t>(h.dwBufferLength);
    std::memcpy(pDst, h.lpData, static_cast<size_t>(nCopy));
    SetWaveHdrFlags(&h, WHDR_PREPARED);
    waveInAddBuffer(hWave, &h, sizeof(WAVEHDR));
    m_nNext = (m_nNext + 1) % m_nHeaders;
    // The full buffers behind this one are what still waits: the stamp then tells when this frame was captured.
    int32_t nFull = 0;
    while (nFull < m_nHeaders - 1 && (WaveHdrFlags(&m_pHeaders[(m_nNext + nFull) % m_nHeaders]) & WHDR_DONE) != 0) ++nFull;
    if (pnBacklog) *pnBacklog = nFull * static_cast<int32_t>(h.dwBufferLength);
    return nCopy;
}
