// The mixer API over the virtual sound system. Mixer i is wave device i: its destinations are the speakers (or
// headphones) line of waveOut device i and the wave-in line of waveIn device i, and its controls read and write
// the same values as the endpoint volume, the topology's mute and the boost level.
#pragma once

#include "platform/mm/mmsystem.h"

UINT mixerGetNumDevs();
// fdwOpen: MIXER_OBJECTF_MIXER (nMixerId a mixer id), MIXER_OBJECTF_HWAVEIN or MIXER_OBJECTF_HWAVEOUT (nMixerId an
// open wave handle). No callbacks.
MMRESULT mixerOpen(HMIXER* phMixer, UINT_PTR nMixerId, DWORD_PTR nCallback, DWORD_PTR nInstance, DWORD fdwOpen);
MMRESULT mixerClose(HMIXER hMixer);
MMRESULT mixerGetID(HMIXEROBJ hObject, UINT* pnMixerId, DWORD fdwId);
MMRESULT mixerGetDevCapsW(UINT_PTR nMixerId, MIXERCAPSW* pCaps, UINT cbCaps);
MMRESULT mixerGetLineInfoW(HMIXEROBJ hObject, MIXERLINEW* pLine, DWORD fdwInfo);
MMRESULT mixerGetLineControlsW(HMIXEROBJ hObject, MIXERLINECONTROLSW* pControls, DWORD fdwControls);
MMRESULT mixerGetControlDetailsW(HMIXEROBJ hObject, MIXERCONTROLDETAILS* pDetails, DWORD fdwDetails);
MMRESULT mixerSetControlDetails(HMIXEROBJ hObject, MIXERCONTROLDETAILS* pDetails, DWORD fdwDetails);
