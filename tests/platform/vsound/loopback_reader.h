// A Core Audio loopback client of the speakers: what their mix plays, in 10 ms packets. It starts no driver thread
// of the sound system, so the mix runs only where the streams' own calls and its reads run it.
#pragma once

#include <vector>

#include "platform/coreaudio/coreaudio.h"
#include "tests/platform/vsound/vsound_fixture.h"

namespace vsoundtest {

struct SPacket {
    std::vector<int16_t> samples;
    DWORD nFlags;
    UINT64 nQpc;
};

inline std::vector<int16_t> Joined(const std::vector<SPacket>& packets)
{
    std::vector<int16_t> v;
    for (const SPacket& p : packets) v.insert(v.end(), p.samples.begin(), p.samples.end());
    return v;
}

// A Core Audio loopback client of the speakers in 16-bit PCM at the mix rate, started when it is made.
class CLoopbackReader {
public:
    CLoopbackReader()
    {
        platform::ComPtr<IMMDeviceEnumerator> e;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, e.PutVoid()),
                  S_OK);
        platform::ComPtr<IMMDevice> d;
        EXPECT_EQ(e->GetDevice(vsound::EndpointId(u"Speakers").c_str(), d.Put()), S_OK);
        EXPECT_EQ(d->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, m_client.PutVoid()), S_OK);
        WAVEFORMATEX wfx = Pcm(48000, 2);
        EXPECT_EQ(
            m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, &wfx, nullptr),
            S_OK);
        EXPECT_EQ(m_client->GetService(IID_IAudioCaptureClient, m_capture.PutVoid()), S_OK);
        EXPECT_EQ(m_client->Start(), S_OK);
    }
    // Every packet that has played since the last read.
    std::vector<SPacket> Read()
    {
        std::vector<SPacket> packets;
        BYTE* pData = nullptr;
        UINT32 nFrames = 0;
        DWORD nFlags = 0;
        UINT64 nPos = 0, nQpc = 0;
        while (m_capture->GetBuffer(&pData, &nFrames, &nFlags, &nPos, &nQpc) == S_OK) {
            const auto* p = reinterpret_cast<const int16_t*>(pData);
            packets.push_back(SPacket{std::vector<int16_t>(p, p + nFrames * 2), nFlags, nQpc});
            EXPECT_EQ(m_capture->ReleaseBuffer(nFrames), S_OK);
        }
        return packets;
    }

private:
    platform::ComPtr<IAudioClient> m_client;
    platform::ComPtr<IAudioCaptureClient> m_capture;
};

} // namespace vsoundtest
