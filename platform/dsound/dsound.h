// DirectSound capture and playback over the virtual sound system. A DirectSound device is an active endpoint: its
// GUID is the endpoint's GUID (the endpoint's PKEY_AudioEndpoint_GUID text). Cursors follow the process clock;
// written data becomes audible at Unlock, and a capture Lock hands out a copy of what was captured.
#pragma once

#include "platform/mm/mmsystem.h"
#include "platform/win/com.h"

using HWND = void*;

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000Au);
constexpr HRESULT DSERR_CONTROLUNAVAIL = static_cast<HRESULT>(0x8878001Eu);
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = static_cast<HRESULT>(0x88780046u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr DWORD DSBCAPS_STICKYFOCUS = 0x00004000;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBPLAY_LOOPING = 0x1;
constexpr DWORD DSCBSTART_LOOPING = 0x1;
constexpr DWORD DSBLOCK_ENTIREBUFFER = 0x2;
constexpr DWORD DSCBLOCK_ENTIREBUFFER = 0x1;

constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;

constexpr GUID DS3DALG_DEFAULT = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID DSDEVID_DefaultPlayback = {0x7A562001, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x20, 0x01, 0, 0, 0, 1}};
constexpr GUID DSDEVID_DefaultCapture = {0x7A562002, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x20, 0x01, 0, 0, 0, 2}};
constexpr GUID DSDEVID_DefaultVoicePlayback = {0x7A562003, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x20, 0x01, 0, 0, 0, 3}};
constexpr GUID DSDEVID_DefaultVoiceCapture = {0x7A562004, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x20, 0x01, 0, 0, 0, 4}};

constexpr GUID IID_IDirectSound = {0x7A562101, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x21, 0x01, 0, 0, 0, 1}};
constexpr GUID IID_IDirectSoundBuffer = {0x7A562102, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x21, 0x01, 0, 0, 0, 2}};
constexpr GUID IID_IDirectSoundCapture = {0x7A562103, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x21, 0x01, 0, 0, 0, 3}};
constexpr GUID IID_IDirectSoundCaptureBuffer = {0x7A562104, 0x5A0A, 0x4E11, {0x9C, 0x3B, 0x21, 0x01, 0, 0, 0, 4}};

struct DSCBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    DWORD dwFXCount;
    void* lpDSCFXDesc;
};

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};

class IDirectSoundCaptureBuffer : public IUnknown {
public:
    // The capture cursor and the read cursor (equal here: what has been captured can be read), byte offsets.
    virtual HRESULT GetCurrentPosition(DWORD* pnCapture, DWORD* pnRead) = 0;
    virtual HRESULT Lock(DWORD nOffset, DWORD nBytes, void** ppPart1, DWORD* pnPart1, void** ppPart2, DWORD* pnPart2,
                         DWORD nFlags) = 0;
    virtual HRESULT Start(DWORD nFlags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* pPart1, DWORD nPart1, void* pPart2, DWORD nPart2) = 0;

protected:
    ~IDirectSoundCaptureBuffer() = default;
};

class IDirectSoundCapture : public IUnknown {
public:
    virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* pDesc, IDirectSoundCaptureBuffer** ppBuffer,
                                        IUnknown* pOuter) = 0;

protected:
    ~IDirectSoundCapture() = default;
};

class IDirectSoundBuffer : public IUnknown {
public:
    virtual HRESULT GetCurrentPosition(DWORD* pnPlay, DWORD* pnWrite) = 0;
    virtual HRESULT GetVolume(LONG* pnVolume) = 0;
    virtual HRESULT Lock(DWORD nOffset, DWORD nBytes, void** ppPart1, DWORD* pnPart1, void** ppPart2, DWORD* pnPart2,
                         DWORD nFlags) = 0;
    virtual HRESULT Play(DWORD nReserved, DWORD nPriority, DWORD nFlags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD nPosition) = 0;
    // Hundredths of a decibel, DSBVOLUME_MIN .. DSBVOLUME_MAX.
    virtual HRESULT SetVolume(LONG nVolume) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(void* pPart1, DWORD nPart1, void* pPart2, DWORD nPart2) = 0;
    virtual HRESULT Restore() = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

class IDirectSound : public IUnknown {
public:
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* pDesc, IDirectSoundBuffer** ppBuffer, IUnknown* pOuter) = 0;
    virtual HRESULT SetCooperativeLevel(HWND hWnd, DWORD nLevel) = 0;

protected:
    ~IDirectSound() = default;
};

// The callback gets null for the primary device (listed first), then each device's GUID, description and module
// (the endpoint identifier from OS major version 6 on, the driver's name before). FALSE stops the enumeration.
using LPDSENUMCALLBACKW = BOOL (*)(GUID* pGuid, const char16_t* pszDescription, const char16_t* pszModule,
                                   void* pContext);

HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW pfnCallback, void* pContext);
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW pfnCallback, void* pContext);
// Resolves a DSDEVID_* default (or a device GUID) to the device GUID.
HRESULT GetDeviceID(const GUID* pGuidSrc, GUID* pGuidDest);
// A null GUID opens the default device.
HRESULT DirectSoundCaptureCreate(const GUID* pGuid, IDirectSoundCapture** ppCapture, IUnknown* pOuter);
HRESULT DirectSoundCreate(const GUID* pGuid, IDirectSound** ppSound, IUnknown* pOuter);

// The window calls that cooperative levels take.
HWND GetForegroundWindow();
HWND GetDesktopWindow();

namespace platform {
// Tests make the foreground window null (no window has the focus) or give it back.
void SetForegroundWindowForTests(HWND hWnd);
} // namespace platform
