// The Windows device base of every sound device, capture and render: the operating system's major version taken
// when the device is made (it picks the Core Audio or the mixer branch of every control), and the two queries
// the mixer and Core Audio code ask of a device.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mm/mixer.h"

class CWinDevice {
public:
    CWinDevice();
    virtual ~CWinDevice() = default;
    CWinDevice(const CWinDevice&) = delete;
    CWinDevice& operator=(const CWinDevice&) = delete;

    // Opens the device's mixer: 0 with the handle and its capabilities, else the failure (nothing to close).
    virtual int32_t OpenMixer(HMIXER* phMixer, MIXERCAPSW* pCaps) = 0;
    // The device's Core Audio endpoint identifier: 0, or -1 with an empty string.
    virtual int32_t GetEndpointId(std::u16string* pId) = 0;

    DWORD MajorVersion() const { return m_nMajorVersion; }
    // Core Audio controls only on exactly major version 6; every other version uses the mixer.
    bool UsesCoreAudio() const { return m_nMajorVersion == 6; }

private:
    const DWORD m_nMajorVersion;
};
