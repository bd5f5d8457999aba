#include "tests/kxeng/topo/fake_factory.h"

#include <new>

#include "devices/registry/dev_registry.h"

namespace testkit {

namespace {

std::atomic<CTestDevices*> g_pDevices{nullptr};
CapDevEntry g_capEntry;
RndDevEntry g_rndEntry;
CapSourceEntry g_loopEntry;
CapSourceEntry g_hookEntry;

} // namespace

CTestDevices::CTestDevices(TestDeviceConfig config) : m_config(std::move(config))
{
    g_pDevices = this;
    ResetDeviceRegistriesForTests(false);
    g_capEntry = CapDevEntry{&CTestDevices::MakeCapture, nullptr};
    g_rndEntry = RndDevEntry{&CTestDevices::MakeRender, nullptr};
    g_loopEntry = CapSourceEntry{&CTestDevices::MakeLoopback, nullptr};
    g_hookEntry = CapSourceEntry{&CTestDevices::MakeHook, nullptr};
    RegisterCapDevCreator(&g_capEntry);
    RegisterRndDevCreator(&g_rndEntry);
    RegisterCapSourceCreator(&g_loopEntry);
    RegisterCapSourceCreator(&g_hookEntry);
}

CTestDevices::~CTestDevices()
{
    ResetDeviceRegistriesForTests(true);
    g_pDevices = nullptr;
}

void CTestDevices::Count(const std::string& strKind)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& entry : m_calls) {
        if (entry.first == strKind) {
            ++entry.second;
            return;
        }
    }
    m_calls.emplace_back(strKind, 1);
}

int32_t CTestDevices::Calls(const std::string& strKind) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const auto& entry : m_calls) {
        if (entry.first == strKind) return entry.second;
    }
    return 0;
}

CAudCapBase* CTestDevices::MakeCapture()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("capture");
    if (!p->m_config.bCapture) return nullptr;
    return new (std::nothrow) CTestCap(CAP_SOURCE_MIC, "Capture");
}

CAudRndBase* CTestDevices::MakeRender()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("render");
    const int32_t nSpeaker = p->m_nRender++;
    if (p->m_config.speakersWithoutRender.count(nSpeaker)) return nullptr;
    return new (std::nothrow) CTestRnd("Render" + std::to_string(nSpeaker));
}

CAudCapBase* CTestDevices::MakeLoopback()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("source");
    if (p->m_config.nExtraSources < 1) return nullptr;
    return new (std::nothrow) CTestCap(CAP_SOURCE_LOOPBACK, "Loopback");
}

CAudCapBase* CTestDevices::MakeHook()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("source");
    if (p->m_config.nExtraSources < 2) return nullptr;
    return new (std::nothrow) CTestCap(CAP_SOURCE_HOOK, "Hook");
}

} // namespace testkit
