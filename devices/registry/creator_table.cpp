// The fill order of the device registries. A device module defines its registration beside the device (a static
// DevCreatorEntry and RegisterXxxCreator appending it) and names the registration here, in the order the registry
// should try it.
#include <cstddef>

#include "devices/registry/dev_registry.h"

namespace {

// Microphone devices: DirectSound capture first, then waveIn.
const RegistryFillStep kCapDevices[] = {
    &RegisterDSInCreator,
    &RegisterWaveInCreator,
};

// Render devices: DirectSound playback first, then waveOut.
const RegistryFillStep kRndDevices[] = {
    &RegisterDSOutCreator,
    &RegisterWaveOutCreator,
};

// Capture sources: the loopback source, then the hook source.
const RegistryFillStep kCapSources[] = {
    RegisterLoopbackCreator,
    RegisterHookCreator,
};

template <size_t N>
constexpr int32_t Steps(const RegistryFillStep (&)[N])
{
    return static_cast<int32_t>(N);
}

} // namespace

const RegistryFillOrder& DeviceFillOrder()
{
    static const RegistryFillOrder s_order{kCapDevices, Steps(kCapDevices), kRndDevices, Steps(kRndDevices),
                                           kCapSources, Steps(kCapSources)};
    return s_order;
}
