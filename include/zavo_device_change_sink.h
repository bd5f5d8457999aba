// The host's device-change sink: the engine tells it when a sound endpoint becomes active or stops being active.
#pragma once

#include <cstdint>

// Both operations arrive on the sound system's notification thread, one at a time, while the engine's
// notification client holds its lock. nDataFlow is 0 for a render endpoint and 1 for a capture endpoint;
// pszGuid is the endpoint's DirectSound device GUID as a braced string, valid only during the call. Additions,
// removals, default-device and property changes are not reported, and the same report twice in a row is sent
// once. The host must not unregister its sink from inside one of these calls (the unregistration waits for the
// call in progress to return).
class CDeviceChangeSink {
public:
    // An endpoint entered the active state.
    virtual void OnDeviceActive(int32_t nDataFlow, const char16_t* pszGuid) = 0;
    // An endpoint left the active state (disabled, not present or unplugged).
    virtual void OnDeviceInactive(int32_t nDataFlow, const char16_t* pszGuid) = 0;

protected:
    // The engine never deletes the host's sink.
    ~CDeviceChangeSink() = default;
};
