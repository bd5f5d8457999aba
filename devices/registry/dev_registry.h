// The three registries the graph makes its devices from, without naming a device class: capture devices (the
// first that can be made serves as the microphone), render devices (the first that can be made, once per
// speaker) and capture sources (every one that can be made, for background music). Each registry is a list of
// static entries of the device modules, filled once per process on first use from the fill-order table
// (creator_table.cpp).
#pragma once

#include <cstdint>

class CAudCapBase;
class CAudRndBase;

// One static entry of a device module: its create function (a new device, or null) and the link to the next.
template <class TDevice>
struct DevCreatorEntry {
    TDevice* (*pfnCreate)();
    DevCreatorEntry* pNext;
};
using CapDevEntry = DevCreatorEntry<CAudCapBase>;
using RndDevEntry = DevCreatorEntry<CAudRndBase>;
using CapSourceEntry = DevCreatorEntry<CAudCapBase>;

// The first capture or render device that can be made, or null when every creator fails.
CAudCapBase* CreateCapDevice();
CAudRndBase* CreateAudRnd();
// Stores, in list order, every capture source that can be made into ppSources, at most nCount of them; returns
// how many it stored (0 for a count that is not positive or a null array).
int32_t CreateExtraCapSources(CAudCapBase** ppSources, int32_t nCount);

// Append an entry at the end of its registry and clear its link; an entry already listed stays where it is.
// Each returns 0.
int32_t RegisterCapDevCreator(CapDevEntry* pEntry);
int32_t RegisterRndDevCreator(RndDevEntry* pEntry);
int32_t RegisterCapSourceCreator(CapSourceEntry* pEntry);

// The device modules' registrations, defined beside each device and named in the fill-order table.
int32_t RegisterDSInCreator();
int32_t RegisterWaveInCreator();
int32_t RegisterDSOutCreator();
int32_t RegisterWaveOutCreator();
int32_t RegisterLoopbackCreator();
int32_t RegisterHookCreator();

// The fill-order table: the registrations each registry runs on first use, in order.
using RegistryFillStep = int32_t (*)();
struct RegistryFillOrder {
    const RegistryFillStep* pCapDevices;
    int32_t nCapDevices;
    const RegistryFillStep* pRndDevices;
    int32_t nRndDevices;
    const RegistryFillStep* pCapSources;
    int32_t nCapSources;
};
const RegistryFillOrder& DeviceFillOrder();

// For tests: empties the three registries. With bFillFromTable false they count as filled already, so only
// what the test registers is walked; with true the next use fills them from the table again.
void ResetDeviceRegistriesForTests(bool bFillFromTable);
