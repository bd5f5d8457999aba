#include "devices/registry/dev_registry.h"

#include <memory>
#include <mutex>
#include <vector>

#include "devices/base/aud_cap_base.h"
#include "devices/base/aud_rnd_base.h"

namespace {

// One registry: its list of static entries and the once-flag of its fill. Two engines created on two threads
// may reach the first use at once; the fill runs exactly once and both see its result.
template <class TDevice>
class CRegistry {
public:
    using Entry = DevCreatorEntry<TDevice>;

    explicit CRegistry(const RegistryFillStep* const* ppSteps, const int32_t* pnSteps)
        : m_ppSteps(ppSteps), m_pnSteps(pnSteps)
    {
    }

    void Append(Entry* pEntry)
    {
        if (pEntry == nullptr) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Entry** ppLink = &m_pHead;
        for (; *ppLink != nullptr; ppLink = &(*ppLink)->pNext)
            if (*ppLink == pEntry) return;
        pEntry->pNext = nullptr;
        *ppLink = pEntry;
    }

    // The entries in list order, filled first when this is the first use.
    std::vector<Entry*> Entries()
    {
        std::call_once(*OnceFlag(), [this] {
            for (int32_t i = 0; i < *m_pnSteps; ++i)
                if ((*m_ppSteps)[i] != nullptr) (*m_ppSteps)[i]();
        });
        std::vector<Entry*> entries;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Entry* pEntry = m_pHead; pEntry != nullptr; pEntry = pEntry->pNext) entries.push_back(pEntry);
        return entries;
    }

    void Reset(bool bFillFromTable)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pHead = nullptr;
        m_pOnce = std::make_unique<std::once_flag>();
        if (!bFillFromTable) std::call_once(*m_pOnce, [] {});
    }

private:
    std::once_flag* OnceFlag()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pOnce.get();
    }

    const RegistryFillStep* const* m_ppSteps;
    const int32_t* m_pnSteps;
    std::mutex m_mutex;
    Entry* m_pHead = nullptr;
    std::unique_ptr<std::once_flag> m_pOnce = std::make_unique<std::once_flag>();
};

struct Registries {
    const RegistryFillOrder& order = DeviceFillOrder();
    CRegistry<CAudCapBase> capDevices{&order.pCapDevices, &order.nCapDevices};
    CRegistry<CAudRndBase> rndDevices{&order.pRndDevices, &order.nRndDevices};
    CRegistry<CAudCapBase> capSources{&order.pCapSources, &order.nCapSources};
};

Registries& TheRegistries()
{
    static Registries s_registries;
    return s_registries;
}

template <class TDevice>
TDevice* CreateFirst(CRegistry<TDevice>& registry)
{
    for (auto* pEntry : registry.Entries()) {
        if (pEntry->pfnCreate == nullptr) continue;
        if (TDevice* pDevice = pEntry->pfnCreate()) return pDevice;
    }
    return nullptr;
}

} // namespace

CAudCapBase* CreateCapDevice() { return CreateFirst(TheRegistries().capDevices); }

CAudRndBase* CreateAudRnd() { return CreateFirst(TheRegistries().rndDevices); }

int32_t CreateExtraCapSources(CAudCapBase** ppSources, int32_t nCount)
{
    if (ppSources == nullptr || nCount <= 0) return 0;
    int32_t nStored = 0;
    for (auto* pEntry : TheRegistries().capSources.Entries()) {
        if (nStored >= nCount) break;
        if (pEntry->pfnCreate == nullptr) continue;
        if (CAudCapBase* pSource = pEntry->pfnCreate()) ppSources[nStored++] = pSource;
    }
    return nStored;
}

int32_t RegisterCapDevCreator(CapDevEntry* pEntry)
{
    TheRegistries().capDevices.Append(pEntry);
    return 0;
}

int32_t RegisterRndDevCreator(RndDevEntry* pEntry)
{
    TheRegistries().rndDevices.Append(pEntry);
    return 0;
}

int32_t RegisterCapSourceCreator(CapSourceEntry* pEntry)
{
    TheRegistries().capSources.Append(pEntry);
    return 0;
}

void ResetDeviceRegistriesForTests(bool bFillFromTable)
{
    Registries& r = TheRegistries();
    r.capDevices.Reset(bFillFromTable);
    r.rndDevices.Reset(bFillFromTable);
    r.capSources.Reset(bFillFromTable);
}
