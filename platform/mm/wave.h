// waveIn and waveOut over the virtual sound system. Device i of a family is the i-th active capture or render
// endpoint; WAVE_MAPPER opens the console default. Completions and waveOutProc messages come from the sound
// system's driver thread, except WOM_OPEN, WOM_CLOSE and the headers that waveOutReset hands back, which arrive
// inside those calls.
#pragma once

#include "platform/mm/mmsystem.h"

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsW(UINT_PTR nDeviceId, WAVEINCAPSW* pCaps, UINT cbCaps);
// Callbacks: CALLBACK_NULL, or CALLBACK_EVENT with nCallback an event handle, set at open, at close and at each
// completed header.
MMRESULT waveInOpen(HWAVEIN* phWaveIn, UINT nDeviceId, const WAVEFORMATEX* pFormat, DWORD_PTR nCallback,
                    DWORD_PTR nInstance, DWORD nFlags);
MMRESULT waveInClose(HWAVEIN hWaveIn);
MMRESULT waveInPrepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveInUnprepareHeader(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveInAddBuffer(HWAVEIN hWaveIn, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveInStart(HWAVEIN hWaveIn);
// Completes the header being filled (when it holds data) and keeps the others queued.
MMRESULT waveInStop(HWAVEIN hWaveIn);
// Stops and hands back every queued header.
MMRESULT waveInReset(HWAVEIN hWaveIn);
// DRV_QUERYFUNCTIONINSTANCEIDSIZE (nParam1: ULONG* bytes) and DRV_QUERYFUNCTIONINSTANCEID (nParam1: char16_t*
// buffer, nParam2: its size in bytes) for a device number (or an open handle): the endpoint identifier.
MMRESULT waveInMessage(HWAVEIN hWaveIn, UINT nMsg, DWORD_PTR nParam1, DWORD_PTR nParam2);

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsW(UINT_PTR nDeviceId, WAVEOUTCAPSW* pCaps, UINT cbCaps);
// Callbacks: CALLBACK_NULL, CALLBACK_EVENT, or CALLBACK_FUNCTION with nCallback an LPWAVECALLBACK.
MMRESULT waveOutOpen(HWAVEOUT* phWaveOut, UINT nDeviceId, const WAVEFORMATEX* pFormat, DWORD_PTR nCallback,
                     DWORD_PTR nInstance, DWORD nFlags);
MMRESULT waveOutClose(HWAVEOUT hWaveOut);
MMRESULT waveOutPrepareHeader(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveOutWrite(HWAVEOUT hWaveOut, WAVEHDR* pHdr, UINT cbHdr);
MMRESULT waveOutReset(HWAVEOUT hWaveOut);
// The left channel's volume is the low word, the right channel's the high word (0 .. 0xFFFF each).
MMRESULT waveOutSetVolume(HWAVEOUT hWaveOut, DWORD nVolume);
MMRESULT waveOutGetVolume(HWAVEOUT hWaveOut, DWORD* pnVolume);
MMRESULT waveOutMessage(HWAVEOUT hWaveOut, UINT nMsg, DWORD_PTR nParam1, DWORD_PTR nParam2);

namespace platform {
// The endpoint behind an open wave handle (for the mixer's object lookups); null when the handle is not open.
void* WaveInEndpoint(HWAVEIN hWaveIn);
void* WaveOutEndpoint(HWAVEOUT hWaveOut);
} // namespace platform
