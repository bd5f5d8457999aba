// How capture devices are numbered, named and identified for the host: the helpers the DirectSound capture
// device and the waveIn capture device answer the device-base and endpoint queries with, and that the
// DirectSound render device shares over its own list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/registry/ds_dev_list.h"

// ---- DirectSound (over a device list) -------------------------------------------------------------------------

// GetDevCnt of a DirectSound device: the number of listed devices, read under the list's lock. 0, or -1 for a
// null pnCount.
int32_t DSGetDevCnt(CDSDevList& list, int32_t* pnCount);
// GetDevName of a DirectSound device: entry nIndex (the defaults for -1 and -2) with its description as the name
// and its braced GUID text as the identifier. 0; 3 for an index without a device; -1 for a null name.
int32_t DSGetDevName(CDSDevList& list, int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                     int32_t nIdLen);
// The host index GetSelDev reports for a stored selection: index + 1, or 1 for a negative one.
int32_t DSReportedSelection(int32_t nStoredIndex);

// The GUID to open for the selected capture index and, when the list names it, the device's description in
// *pName (used to find its mixer). Past the list or for the primary entry: the default capture device, and on
// major version 5 and below the name of the default input mixer. 0, or -1 for an unknown negative index or a
// default that cannot be resolved.
int32_t DSResolveCaptureDevice(int32_t nSelected, GUID* pGuid, std::u16string* pName);
// The product name of the default input mixer's wave-in line for a wave-mapper input of this format; false and
// *pName unchanged when a step fails.
bool DefaultInputMixerName(int32_t nRate, int32_t nChannels, std::u16string* pName);

// The endpoint identifier (module string) of the selected capture device. bHaveDevice: the device object
// exists already; otherwise the GUID is checked by making a capture object for it. 0, or -1 with an empty
// string.
int32_t DSGetCaptureEndpointId(int32_t nSelected, bool bHaveDevice, std::u16string* pId);
// The module string of the first listed device whose GUID text equals pszGuid (a host string, may be null);
// without a match, the default input mixer's name on major version 5 and below. 0, or -1.
int32_t DSGetModuleByGuid(const char16_t* pszGuid, char16_t* pszText, int32_t nTextLen);
// The module strings of every listed device that has a GUID: 0, or -1 when there is none.
int32_t DSListEndpointIds(CDSDevList& list, std::vector<std::u16string>* pIds);

// ---- waveIn ---------------------------------------------------------------------------------------------------

// The host's count: the wave mapper (index 0) and every waveIn device (index i: device i - 1).
int32_t WaveInDevCount();
// The product name of host index nIndex into both name and identifier: 0, or -1.
int32_t WaveInGetDevName(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId, int32_t nIdLen);
// The device number a host index selects (index - 1; -1 the wave mapper), or false past the devices.
bool WaveInSelection(int32_t nIndex, int32_t* pnDevice);
// The endpoint identifier of a device number (-1: the wave mapper, through its mixer): 0, or -1.
int32_t WaveInGetEndpointId(int32_t nDevice, std::u16string* pId);
// The identifiers of devices 0 .. count - 1, in order; -1 at the first that cannot be read.
int32_t WaveInListEndpointIds(std::vector<std::u16string>* pIds);
