/*
 * Drives the DirectSound capture and playback calls against a virtual sound system and checks
 * cursors, buffer contents and error codes. Two fixture helpers create the buffers. Most tests
 * then start a buffer, advance m_clock by a known number of milliseconds and compare the cursor
 * with the byte rate of the format, so the expected positions are exact. Calls in the vsound
 * namespace change the devices behind the API between steps: they move defaults, lose buffers,
 * remove endpoints, stick cursors or inject failures. Those steps depend on their order, since
 * each one builds on the state and clock time left by the one before.
 */
#include <cstring>

#include "platform/dsound/dsound.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;
using platform::ComPtr;

namespace {

// Parallel vectors: index i in all four describes the i-th callback. hasGuid is kept apart because
// a null GUID is stored as an all-zero one and could not be told from it afterwards.
struct SEnum {
    std::vector<bool> hasGuid;
    std::vector<GUID> guids;
    std::vector<std::u16string> names, modules;
};

// Enumeration callback; pContext must point to an SEnum. The GUID and strings are copied, so the
// results do not depend on the caller's pointers staying valid. Returning TRUE asks for the next
// entry.
BOOL Collect(GUID* pGuid, const char16_t* pszDesc, const char16_t* pszModule, void* pContext)
{
    auto* e = static_cast<SEnum*>(pContext);
    e->hasGuid.push_back(pGuid != nullptr);
    e->guids.push_back(pGuid ? *pGuid : GUID{});
    e->names.emplace_back(pszDesc);
    e->modules.emplace_back(pszModule);
    return TRUE;
}

class DSound : public VSoundTest {
protected:
    // Returns an empty pointer when a creation step fails, since EXPECT records the failure
    // without leaving the function; callers therefore assert the result before using it. wfx is a
    // by-value copy that lives through the create call, which is as long as desc points to it.
    ComPtr<IDirectSoundCaptureBuffer> CaptureBuffer(const GUID* pGuid, WAVEFORMATEX wfx, DWORD nBytes)
    {
        ComPtr<IDirectSoundCapture> capture;
        EXPECT_EQ(DirectSoundCaptureCreate(pGuid, capture.Put(), nullptr), DS_OK);
        ComPtr<IDirectSoundCaptureBuffer> buffer;
        if (!capture) return buffer;
        DSCBUFFERDESC desc{sizeof(DSCBUFFERDESC), 0, nBytes, 0, &wfx, 0, nullptr};
        EXPECT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DS_OK);
        return buffer; // the buffer holds its device
    }
    // With phr null, success is expected and checked here. With phr given, the result is only
    // handed back, so a test can provoke a refusal without the helper reporting it as a failure.
    ComPtr<IDirectSoundBuffer> SoundBuffer(WAVEFORMATEX wfx, DWORD nBytes, HRESULT* phr = nullptr)
    {
        ComPtr<IDirectSound> sound;
        EXPECT_EQ(DirectSoundCreate(nullptr, sound.Put(), nullptr), DS_OK);
        // Must come before CreateSoundBuffer, which otherwise answers DSERR_PRIOLEVELNEEDED.
        EXPECT_EQ(sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
        // Buffers made with these flags accept SetVolume; with flags of 0 it returns
        // DSERR_CONTROLUNAVAIL, as the bad argument test shows.
        DSBUFFERDESC desc{sizeof(DSBUFFERDESC), 0x1c080, nBytes, 0, &wfx, DS3DALG_DEFAULT};
        ComPtr<IDirectSoundBuffer> buffer;
        const HRESULT hr = sound->CreateSoundBuffer(&desc, buffer.Put(), nullptr);
        if (phr) {
            *phr = hr;
        } else {
            EXPECT_EQ(hr, DS_OK);
        }
        return buffer;
    }
};

// Enumerations, defaults and GUIDs per OS version: the primary entry first, modules the endpoint ids from 6 on.
TEST_F(DSound, EnumerationsAndDefaultsPerVersion)
{
    for (DWORD nMajor : {5u, 6u, 10u}) {
        SCOPED_TRACE(nMajor);
        platform::SetOsMajorVersion(nMajor);
        vsound::Reset();
        SEnum in, out;
        ASSERT_EQ(DirectSoundCaptureEnumerateW(Collect, &in), DS_OK);
        ASSERT_EQ(DirectSoundEnumerateW(Collect, &out), DS_OK);
        // Version 5 lists the primary entry and one capture device, the later versions the primary
        // entry and three. These are asserts because the checks below index entry 1.
        ASSERT_EQ(in.names.size(), nMajor == 5 ? 2u : 4u);
        ASSERT_EQ(out.names.size(), 2u);
        EXPECT_FALSE(in.hasGuid[0]);
        EXPECT_EQ(in.modules[0], u"");
        EXPECT_TRUE(in.hasGuid[1]);
        const std::u16string firstInput = nMajor == 5 ? u"ZAVO Virtual Audio" : u"Microphone";
        EXPECT_EQ(in.names[1], firstInput);
        EXPECT_EQ(in.guids[1], vsound::EndpointGuid(firstInput));
        EXPECT_EQ(out.guids[1], vsound::EndpointGuid(u"Speakers"));
        if (nMajor == 5) {
            EXPECT_EQ(out.modules[1], u"zavo_vsound.drv");
        } else {
            EXPECT_EQ(in.modules[1], vsound::EndpointId(u"Microphone"));
            EXPECT_EQ(out.modules[1], vsound::EndpointId(u"Speakers"));
        }
        GUID guid{};
        // The default ids must resolve to the first real device, entry 1, as entry 0 carries no
        // GUID.
        ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultVoiceCapture, &guid), DS_OK);
        EXPECT_EQ(guid, in.guids[1]);
        ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultPlayback, &guid), DS_OK);
        EXPECT_EQ(guid, out.guids[1]);
    }
    // The loop leaves version 10 in place. Moving the communications role redirects the voice
    // capture default to Line In, while the plain capture default stays on Microphone.
    ASSERT_TRUE(vsound::SetDefaultEndpoint(u"Line In", vsound::ERole::Communications));
    GUID guid{};
    ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultVoiceCapture, &guid), DS_OK);
    EXPECT_EQ(guid, vsound::EndpointGuid(u"Line In"));
    ASSERT_EQ(GetDeviceID(&DSDEVID_DefaultCapture, &guid), DS_OK);
    EXPECT_EQ(guid, vsound::EndpointGuid(u"Microphone"));
}

TEST_F(DSound, CaptureCursorMovesAtTheByteRateAndARampComesBackExactAcrossTheWrap)
{
    FeedRamp(u"Microphone", 16000, 1, 32000);
    auto buffer = CaptureBuffer(nullptr, Pcm(16000, 1), 32000); // one second
    ASSERT_TRUE(buffer);
    // Starts at 1 so that the zero expected below proves the call wrote it.
    DWORD nCapture = 1, nRead = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&nCapture, &nRead), DS_OK);
    EXPECT_EQ(nRead, 0u);
    ASSERT_EQ(buffer->Start(DSCBSTART_LOOPING), DS_OK);
    m_clock.AdvanceMs(20);
    buffer->GetCurrentPosition(&nCapture, &nRead);
    // 16000 mono samples of 2 bytes make 32 bytes per ms, so 20 ms give 640.
    EXPECT_EQ(nRead, 640u);
    m_clock.AdvanceMs(1200); // wrapped: 1.22 s of bytes
    buffer->GetCurrentPosition(nullptr, &nRead);
    // 39040 bytes in total, less one full buffer of 32000, leaves the cursor at 7040.
    EXPECT_EQ(nRead, (1220u * 32) % 32000u);
    // The last 400 ms, read as one region split at the wrap.
    const DWORD nBytes = 400 * 32;
    // Adding the buffer size first keeps the unsigned subtraction from going below zero: 7040 +
    // 32000 - 12800 = 26240. The region then has 5760 bytes up to the end and 7040 from the start.
    const DWORD nOffset = (nRead + 32000 - nBytes) % 32000;
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(buffer->Lock(nOffset, nBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1 + n2, nBytes);
    EXPECT_GT(n2, 0u);
    std::vector<int16_t> got(nBytes / 2);
    std::memcpy(got.data(), p1, n1);
    // The second part goes straight after the n1 bytes of the first, which restores time order.
    std::memcpy(reinterpret_cast<char*>(got.data()) + n1, p2, n2);
    EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    const auto ramp = Ramp(32000);
    // The region begins 820 ms into the recording, at 16 samples per ms: sample 13120.
    const size_t nFirst = (1220 - 400) * 16;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), ramp.begin() + static_cast<std::ptrdiff_t>(nFirst)));
    // Stopped, the cursor stands still.
    ASSERT_EQ(buffer->Stop(), DS_OK);
    m_clock.AdvanceMs(100);
    DWORD nAfter = 0;
    buffer->GetCurrentPosition(nullptr, &nAfter);
    EXPECT_EQ(nAfter, nRead);
    // The flag overrides the zero offset and length. A lock of the whole buffer from 0 cannot
    // wrap, so no second region is requested.
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSCBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n1, 32000u);
    std::memset(p1, 0, n1);
    EXPECT_EQ(buffer->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST_F(DSound, RenderCursorLoopsReplayingStaleDataAndTheMixHearsVolume)
{
    auto buffer = SoundBuffer(Pcm(48000, 2), 48000 * 4 / 10); // 100 ms
    ASSERT_TRUE(buffer);
    // 9600 samples of 2 bytes are 19200 bytes, exactly the size of the buffer.
    const auto ramp = Ramp(48000 * 2 / 10);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memcpy(p1, ramp.data(), n1);
    ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    m_clock.AdvanceMs(130);
    DWORD nPlay = 0, nWrite = 0;
    ASSERT_EQ(buffer->GetCurrentPosition(&nPlay, &nWrite), DS_OK);
    // At 192 bytes per ms, 130 ms is one full loop of 100 ms plus 30. The write cursor runs 10 ms
    // ahead of the play cursor.
    EXPECT_EQ(nPlay, 30u * 192);
    EXPECT_EQ(nWrite, 40u * 192);
    ASSERT_EQ(buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
    m_clock.AdvanceMs(70);
    // Volumes run from DSBVOLUME_MIN up to 0, so 1 cannot be mistaken for a value that was read
    // back.
    LONG nVolume = 1;
    ASSERT_EQ(buffer->GetVolume(&nVolume), DS_OK);
    EXPECT_EQ(nVolume, DSBVOLUME_MIN);
    const auto streams = vsound::PlayedStreams(u"Speakers");
    ASSERT_EQ(streams.size(), 1u);
    // 200 ms played: the 100 ms ring twice, the second time stale.
    ASSERT_EQ(streams[0].bytes.size(), 2u * ramp.size() * 2);
    EXPECT_EQ(std::memcmp(streams[0].bytes.data(), ramp.data(), ramp.size() * 2), 0);
    // The recorded bytes match the ramp even after the volume drop at 130 ms, so volume shows up
    // in the timeline gains and not in the data.
    EXPECT_EQ(std::memcmp(streams[0].bytes.data() + ramp.size() * 2, ramp.data(), ramp.size() * 2), 0);
    ASSERT_EQ(streams[0].timeline.size(), 2u);
    EXPECT_EQ(streams[0].timeline[1].fGainLeft, 0.0f);
}

TEST_F(DSound, LostBuffersRefusedFormatsAndRemovalFailTheirCalls)
{
    auto buffer = SoundBuffer(Pcm(16000, 1), 32000);
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(vsound::LoseBuffers(u"Speakers"));
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    // A failed Play does not bring the buffer back: the Lock after it still reports the loss,
    // until Restore is called.
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    ASSERT_EQ(buffer->Restore(), DS_OK);
    ASSERT_EQ(buffer->Lock(0, 640, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    ASSERT_TRUE(vsound::RefusePlainPcm(u"Speakers", true));
    HRESULT hr = S_OK;
    // Passing hr keeps the helper from flagging the expected refusal. The buffer created earlier
    // is unaffected and goes on playing.
    auto refused = SoundBuffer(Pcm(16000, 1), 32000, &hr);
    EXPECT_EQ(hr, DSERR_BADFORMAT);
    EXPECT_FALSE(refused);

    m_clock.AdvanceMs(10);
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Speakers"));
    DWORD nPlay = 0, nFrozen = 0;
    // After removal the position can still be read but stands still, whereas Lock reports
    // DSERR_NODRIVER.
    ASSERT_EQ(buffer->GetCurrentPosition(&nPlay, nullptr), DS_OK);
    m_clock.AdvanceMs(50);
    ASSERT_EQ(buffer->GetCurrentPosition(&nFrozen, nullptr), DS_OK);
    EXPECT_EQ(nFrozen, nPlay);
    EXPECT_EQ(buffer->Lock(0, 640, &p1, &n1, &p2, &n2, 0), DSERR_NODRIVER);
    SEnum out;
    DirectSoundEnumerateW(Collect, &out);
    // Only the primary entry is left, yet creating the default device fails.
    EXPECT_EQ(out.names.size(), 1u);
    ComPtr<IDirectSound> sound;
    EXPECT_EQ(DirectSoundCreate(nullptr, sound.Put(), nullptr), DSERR_NODRIVER);
    ASSERT_TRUE(vsound::ReaddEndpoint(u"Speakers"));
    m_clock.AdvanceMs(20);
    ASSERT_EQ(buffer->GetCurrentPosition(&nPlay, nullptr), DS_OK);
    // Playback resumes without another Play. The 20 ms since the return add 640 bytes, and the 50
    // ms while removed are not made up.
    EXPECT_EQ(nPlay, nFrozen + 640u);
}

TEST_F(DSound, StuckCursorsReportZeroAndHold)
{
    auto out = SoundBuffer(Pcm(16000, 1), 32000);
    auto in = CaptureBuffer(nullptr, Pcm(16000, 1), 32000);
    ASSERT_TRUE(out && in);
    out->Play(0, 0, DSBPLAY_LOOPING);
    in->Start(DSCBSTART_LOOPING);
    m_clock.AdvanceMs(10);
    DWORD nPlay = 1, nWrite = 1, nRead = 0;
    in->GetCurrentPosition(nullptr, &nRead); // capture cursors are brought up to date when read
    ASSERT_TRUE(vsound::StickCursors(u"Speakers", true));
    ASSERT_TRUE(vsound::StickCursors(u"Microphone", true));
    m_clock.AdvanceMs(30);
    out->GetCurrentPosition(&nPlay, &nWrite);
    in->GetCurrentPosition(nullptr, &nRead);
    EXPECT_EQ(nPlay, 0u);
    EXPECT_EQ(nWrite, 0u);
    // Capture holds the 10 ms read before sticking, 320 bytes, while both playback cursors report
    // 0.
    EXPECT_EQ(nRead, 320u);
    vsound::StickCursors(u"Speakers", false);
    vsound::StickCursors(u"Microphone", false);
    m_clock.AdvanceMs(10);
    out->GetCurrentPosition(&nPlay, nullptr);
    in->GetCurrentPosition(nullptr, &nRead);
    // 10 ms before and 10 ms after the stuck period give 640 bytes; the 30 ms in between do not
    // count.
    EXPECT_EQ(nPlay, 640u);
    EXPECT_EQ(nRead, 640u);
}

TEST_F(DSound, InjectedFailuresAndThrowsReachTheCaller)
{
    // This failure hits one call and is then used up, so the helper below can create its device.
    vsound::InjectFailure("DirectSoundCaptureCreate", {1, 1, DSERR_NODRIVER, false});
    ComPtr<IDirectSoundCapture> capture;
    EXPECT_EQ(DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr), DSERR_NODRIVER);
    EXPECT_FALSE(capture);
    auto buffer = CaptureBuffer(nullptr, Pcm(16000, 1), 32000);
    ASSERT_TRUE(buffer);
    // Here the call throws instead of returning a code, again just once.
    vsound::InjectFailure("IDirectSoundCaptureBuffer::GetCurrentPosition", {1, 1, 0, true});
    DWORD nRead = 0;
    EXPECT_THROW(buffer->GetCurrentPosition(nullptr, &nRead), vsound::CStructuredException);
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr, &nRead), DS_OK);
    // With 0 as the second value the failure persists, so both Start calls fail.
    vsound::InjectFailure("IDirectSoundCaptureBuffer::Start", {1, 0, E_FAIL, false});
    EXPECT_EQ(buffer->Start(DSCBSTART_LOOPING), E_FAIL);
    EXPECT_EQ(buffer->Start(DSCBSTART_LOOPING), E_FAIL);
}

TEST_F(DSound, BadArgumentsGetTheirCodes)
{
    ComPtr<IDirectSoundCapture> capture;
    ComPtr<IDirectSound> sound;
    const GUID unknown{1, 2, 3, {4}};
    EXPECT_EQ(DirectSoundCaptureEnumerateW(nullptr, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(GetDeviceID(nullptr, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(DirectSoundCaptureCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    EXPECT_EQ(DirectSoundCaptureCreate(&unknown, capture.Put(), nullptr), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundCreate(&DSDEVID_DefaultCapture, sound.Put(), nullptr), DSERR_NODRIVER);
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, capture.Put(), nullptr), DS_OK);
    // Holds its own address, so it is non-null and the later check proves that a failed query
    // clears it.
    void* pv = &pv;
    EXPECT_EQ(capture->QueryInterface(IID_IDirectSound, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(capture->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    WAVEFORMATEX wfx = Pcm(16000, 1);
    // From here one field is wrong at a time and is put right before the next, so each code has a
    // single cause. desc points to wfx, so edits to wfx take effect in the next create call.
    DSCBUFFERDESC desc{28, 0, 32000, 0, &wfx, 0, nullptr};
    ComPtr<IDirectSoundCaptureBuffer> buffer;
    EXPECT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DSERR_INVALIDPARAM);
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = 1;
    EXPECT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DSERR_INVALIDPARAM);
    desc.dwBufferBytes = 32000;
    // The format implies 16000 * 2 = 32000 bytes per second, so 1 contradicts it.
    wfx.nAvgBytesPerSec = 1;
    EXPECT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DSERR_BADFORMAT);
    wfx = Pcm(16000, 1);
    ASSERT_EQ(capture->CreateCaptureBuffer(&desc, buffer.Put(), nullptr), DS_OK);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(buffer->Lock(32000, 2, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->Lock(0, 32002, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
    // 31000 + 2000 runs past 32000 and needs a second region, but no pointers are given to receive
    // it.
    EXPECT_EQ(buffer->Lock(31000, 2000, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // The address of n1 was never handed out by Lock.
    EXPECT_EQ(buffer->Unlock(&n1, 4, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->GetCurrentPosition(nullptr, nullptr), DSERR_INVALIDPARAM);

    ASSERT_EQ(DirectSoundCreate(nullptr, sound.Put(), nullptr), DS_OK);
    DSBUFFERDESC bdesc{sizeof(DSBUFFERDESC), 0, 32000, 0, &wfx, DS3DALG_DEFAULT};
    ComPtr<IDirectSoundBuffer> out;
    EXPECT_EQ(sound->CreateSoundBuffer(&bdesc, out.Put(), nullptr), DSERR_PRIOLEVELNEEDED);
    EXPECT_EQ(sound->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DSERR_INVALIDPARAM);
    ASSERT_EQ(sound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    ASSERT_EQ(sound->CreateSoundBuffer(&bdesc, out.Put(), nullptr), DS_OK);
    EXPECT_EQ(out->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    // Valid offsets end at 31999.
    EXPECT_EQ(out->SetCurrentPosition(32000), DSERR_INVALIDPARAM);
    EXPECT_EQ(out->Play(1, 0, 0), DSERR_INVALIDPARAM);
    platform::SetForegroundWindowForTests(nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    // Puts a window back so that this test does not leave a null foreground window behind.
    platform::SetForegroundWindowForTests(GetDesktopWindow());
}

} // namespace
