// The loopback client: what a render endpoint's mix plays, in 10 ms packets.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/coreaudio/internal.h"

using vsound::CEndpoint;
using vsound::EFlow;
using vsound::NoInterface;
using vsound::SSampleFormat;
using vsound::TComObject;
using vsound::FloatToBytes;
using vsound::ParseFormat;

namespace coreaudio {
namespace {

// Reads an endpoint's loopback ring through a cursor of its own, m_nAt. Initialize fixes the
// format once, Start places the cursor, GetBuffer converts the packet at the cursor, and only
// ReleaseBuffer moves it past that packet. The capture client and the clock hold no stream state:
// they take the endpoint's lock and forward here, so two capture clients from one audio client
// share one cursor and one outstanding packet.
class CAudioClient : public TComObject<IAudioClient> {
public:
    CAudioClient(CEndpoint* p, IUnknown* pParent) : m_pEndpoint(p), m_parent(pParent) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioClient)) return Give(static_cast<IAudioClient*>(this), ppv);
        return NoInterface(ppv);
    }

    // The duration is only checked for being negative; it, the periodicity and the session are not
    // kept. A failed call changes no member, so the caller may try again with another format, but
    // after one success every later call is refused.
    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD nFlags, REFERENCE_TIME nDuration, REFERENCE_TIME,
                       const WAVEFORMATEX* pFormat, const GUID*) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::Initialize");
        if (!pFormat) return E_POINTER;
        if (m_bInitialized) return AUDCLNT_E_ALREADY_INITIALIZED;
        if (!m_pEndpoint->IsLive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mode != AUDCLNT_SHAREMODE_SHARED || !(nFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) || nDuration < 0)
            return E_INVALIDARG;
        if (m_pEndpoint->m_flow != EFlow::Render) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        // The mix format itself, or PCM at the mix rate and channel count.
        SSampleFormat format;
        const WAVEFORMATEX& mix = m_pEndpoint->m_mix.Format;
        const size_t nMixBytes = sizeof(WAVEFORMATEX) + mix.cbSize;
        // The order of the tests matters: cbSize must match before memcmp reads nMixBytes, or the
        // compare could run past the end of a shorter caller's structure.
        const bool bMix = pFormat->wFormatTag == mix.wFormatTag && pFormat->cbSize == mix.cbSize &&
                          std::memcmp(pFormat, &m_pEndpoint->m_mix, nMixBytes) == 0;
        // Float passes only as an exact copy of the mix format. With a 48000 Hz stereo mix, 16-bit
        // stereo PCM at 48000 Hz is accepted, while 44100 Hz, mono or 8-bit is refused.
        if (!ParseFormat(pFormat, &format) || format.nRate != m_pEndpoint->MixRate() ||
            format.nChannels != m_pEndpoint->MixChannels() || (format.bFloat && !bMix) || format.nBits == 8)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        m_format = format;
        m_bInitialized = true;
        return S_OK;
    }

    HRESULT GetMixFormat(WAVEFORMATEX** ppFormat) override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::GetMixFormat");
        if (!ppFormat) return E_POINTER;
        *ppFormat = nullptr;
        if (!m_pEndpoint->IsLive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // The full extensible structure is allocated whatever the mix's cbSize. Format is its
        // first member, so the pointer handed out is also the one to free.
        auto* p = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
        if (!p) return E_OUTOFMEMORY;
        *p = m_pEndpoint->m_mix;
        *ppFormat = &p->Format;
        return S_OK;
    }

    HRESULT GetService(REFIID riid, void** ppv) override;

    HRESULT Start() override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::Start");
        if (!m_bInitialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!m_pEndpoint->IsLive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (m_bRunning) return AUDCLNT_E_NOT_STOPPED;
        // The mix must be brought up to the present before LoopEnd is read; otherwise the cursor
        // could land on an old end and deliver sound from before the call.
        m_pEndpoint->RunTo(Now());
        // Capture begins with what plays from now on; what a stop skipped is not delivered.
        if (m_bFresh || m_nAt >= m_nStopAt) m_nAt = m_pEndpoint->LoopEnd();
        m_bFresh = false;
        m_bRunning = true;
        return S_OK;
    }

    HRESULT Stop() override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::Stop");
        if (!m_bInitialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (!m_bRunning) return S_FALSE;
        m_pEndpoint->RunTo(Now());
        // Freezes the end that GetBuffer may read up to, so whole packets captured before the stop
        // can still be fetched afterwards.
        m_nStopAt = m_pEndpoint->LoopEnd();
        m_bRunning = false;
        return S_OK;
    }

    HRESULT Reset() override
    {
        CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::Reset");
        if (!m_bInitialized) return AUDCLNT_E_NOT_INITIALIZED;
        if (m_bRunning) return AUDCLNT_E_NOT_STOPPED;
        // The cursor itself stays put; the flag makes GetBuffer report empty until the next Start
        // places it at the loop's end.
        m_bFresh = true;
        m_nPending = 0;
        return S_OK;
    }

    // The capture client's calls, under the endpoint's lock.
    HRESULT GetBuffer(BYTE** ppData, UINT32* pnFrames, DWORD* pnFlags, UINT64* pnDevicePosition, UINT64* pnQpc)
    {
        if (!ppData || !pnFrames || !pnFlags) return E_POINTER;
        *ppData = nullptr;
        *pnFrames = 0;
        *pnFlags = 0;
        if (!m_pEndpoint->IsLive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        // One packet at a time: ppData points into m_packet, which the next successful call
        // overwrites.
        if (m_nPending) return AUDCLNT_E_OUT_OF_ORDER;
        const int64_t nNow = Now();
        m_pEndpoint->RunTo(nNow);
        // 10 ms in frames, rounded down: 480 at 48000 Hz, 441 at 44100 Hz.
        const uint64_t nPacket = static_cast<uint64_t>(m_format.nRate / 100);
        const uint64_t nEnd = m_bRunning ? m_pEndpoint->LoopEnd() : m_nStopAt;
        // Only whole packets go out. With 480-frame packets, the cursor at 4800 and a stop at
        // 5700, the packet at 4800 is delivered; the next would need 5760 and gives empty.
        if (m_bFresh || m_nAt + nPacket > nEnd) return AUDCLNT_S_BUFFER_EMPTY;
        // A reader that fell behind what the loopback ring holds skips ahead.
        const uint64_t nOldest = nEnd > m_pEndpoint->LoopCapacity() ? nEnd - m_pEndpoint->LoopCapacity() : 0;
        if (m_nAt < nOldest) {
            // With the end at 96000, a capacity of 48000 and the cursor at 10000, reading resumes
            // at 48000.
            m_nAt = nOldest;
            *pnFlags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        }
        const size_t nSamples = static_cast<size_t>(nPacket) * static_cast<size_t>(m_format.nChannels);
        m_frames.resize(nSamples);
        m_pEndpoint->ReadLoop(m_nAt, m_frames.data(), static_cast<size_t>(nPacket));
        m_packet.resize(static_cast<size_t>(nPacket) * static_cast<size_t>(m_format.BlockAlign()));
        FloatToBytes(m_frames.data(), nSamples, m_format, m_packet.data());
        // The flag needs every sample to be exactly zero; the packet's bytes are filled in either
        // case.
        if (std::all_of(m_frames.begin(), m_frames.end(), [](float f) { return f == 0.0f; }))
            *pnFlags |= AUDCLNT_BUFFERFLAGS_SILENT;
        *ppData = m_packet.data();
        *pnFrames = static_cast<UINT32>(nPacket);
        // Counts frames released before this packet, so the first packet reports 0 and the second,
        // at 48000 Hz, 480.
        if (pnDevicePosition) *pnDevicePosition = m_nDelivered;
        // The offset is zero or negative, measured from the loop's current end and not from nEnd,
        // which stays at the stop point once stopped.
        if (pnQpc) *pnQpc = static_cast<UINT64>(m_pEndpoint->MixTimeAhead(static_cast<int64_t>(m_nAt) -
                                                                           static_cast<int64_t>(m_pEndpoint->LoopEnd())));
        m_nPending = static_cast<UINT32>(nPacket);
        return S_OK;
    }

    HRESULT ReleaseBuffer(UINT32 nFrames)
    {
        // Releasing zero frames gives the packet back unread: the cursor stays, and the next
        // GetBuffer starts from the same place. It also succeeds with no packet outstanding.
        if (nFrames == 0) {
            m_nPending = 0;
            return S_OK;
        }
        // A packet is released whole or not at all; a wrong count leaves it outstanding.
        if (nFrames != m_nPending) return m_nPending ? AUDCLNT_E_INVALID_SIZE : AUDCLNT_E_OUT_OF_ORDER;
        m_nAt += nFrames;
        m_nDelivered += nFrames;
        m_nPending = 0;
        return S_OK;
    }

    // Bytes in the client's format, counting released packets only: two 480-frame packets of
    // 16-bit stereo give 1920 * 2 = 3840.
    HRESULT GetPosition(UINT64* pnPosition, UINT64* pnQpc)
    {
        if (!pnPosition) return E_POINTER;
        if (!m_pEndpoint->IsLive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        *pnPosition = m_nDelivered * static_cast<UINT64>(m_format.BlockAlign());
        if (pnQpc) *pnQpc = static_cast<UINT64>(Now());
        return S_OK;
    }

    bool Initialized() const { return m_bInitialized; }
    CEndpoint* Endpoint() const { return m_pEndpoint; }

private:
    CEndpoint* m_pEndpoint;
    CParentRef m_parent;
    SSampleFormat m_format;
    bool m_bInitialized = false;
    bool m_bRunning = false;
    bool m_bFresh = true;
    // All in frames. m_nAt and m_nStopAt are positions on the endpoint's loop; m_nDelivered is
    // this client's own count.
    uint64_t m_nAt = 0, m_nStopAt = 0, m_nDelivered = 0;
    // Frames handed out by GetBuffer and not yet released; zero means no packet is outstanding.
    UINT32 m_nPending = 0;
    std::vector<float> m_frames;
    std::vector<uint8_t> m_packet;
};

class CCaptureClient : public TComObject<IAudioCaptureClient> {
public:
    // m_parent's reference keeps the audio client alive behind the raw m_pClient, even after the
    // caller has released its own. The client keeps no pointer back, so no reference cycle forms.
    explicit CCaptureClient(CAudioClient* pClient) : m_pClient(pClient), m_parent(static_cast<IAudioClient*>(pClient)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioCaptureClient))
            return Give(static_cast<IAudioCaptureClient*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetBuffer(BYTE** ppData, UINT32* pnFrames, DWORD* pnFlags, UINT64* pnDevicePosition, UINT64* pnQpc) override
    {
        // The lock is taken here because CAudioClient::GetBuffer takes none itself. An injected
        // failure returns before the outputs are touched.
        CA_ENDPOINT_ENTER(m_pClient->Endpoint(), "IAudioCaptureClient::GetBuffer");
        return m_pClient->GetBuffer(ppData, pnFrames, pnFlags, pnDevicePosition, pnQpc);
    }
    HRESULT ReleaseBuffer(UINT32 nFrames) override
    {
        CA_ENDPOINT_ENTER(m_pClient->Endpoint(), "IAudioCaptureClient::ReleaseBuffer");
        return m_pClient->ReleaseBuffer(nFrames);
    }

private:
    CAudioClient* m_pClient;
    CParentRef m_parent;
};

class CAudioClock : public TComObject<IAudioClock> {
public:
    explicit CAudioClock(CAudioClient* pClient) : m_pClient(pClient), m_parent(static_cast<IAudioClient*>(pClient)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv && (riid == IID_IUnknown || riid == IID_IAudioClock)) return Give(static_cast<IAudioClock*>(this), ppv);
        return NoInterface(ppv);
    }
    HRESULT GetPosition(UINT64* pnPosition, UINT64* pnQpc) override
    {
        CA_ENDPOINT_ENTER(m_pClient->Endpoint(), "IAudioClock::GetPosition");
        return m_pClient->GetPosition(pnPosition, pnQpc);
    }

private:
    CAudioClient* m_pClient;
    CParentRef m_parent;
};

// Defined after both service classes because it constructs them. Each successful call makes a new
// object, even for an interface already asked for.
HRESULT CAudioClient::GetService(REFIID riid, void** ppv)
{
    CA_ENDPOINT_ENTER(m_pEndpoint, "IAudioClient::GetService");
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_bInitialized) return AUDCLNT_E_NOT_INITIALIZED;
    IUnknown* p = nullptr;
    if (riid == IID_IAudioCaptureClient) {
        p = new (std::nothrow) CCaptureClient(this);
    } else if (riid == IID_IAudioClock) {
        p = new (std::nothrow) CAudioClock(this);
    } else {
        return E_NOINTERFACE;
    }
    if (!p) return E_OUTOFMEMORY;
    *ppv = p;
    return S_OK;
}

} // namespace

// Writes ppv only on success. The cast comes before the conversion to void* so that the caller
// gets back a valid IAudioClient pointer.
HRESULT MakeAudioClient(CEndpoint* pEndpoint, IUnknown* pParent, void** ppv)
{
    auto* p = new (std::nothrow) CAudioClient(pEndpoint, pParent);
    if (!p) return E_OUTOFMEMORY;
    *ppv = static_cast<IAudioClient*>(p);
    return S_OK;
}

} // namespace coreaudio
