/*
 * Takes over the device registries for as long as one CTestDevices lives, so that a topology under
 * test is built from scripted devices. The registries call static creators, which find the factory
 * through g_pDevices, count the call, consult its config and hand out a new device or null. The
 * topologies own what is made; the factory keeps plain pointers through which tests reach the
 * devices and script their answers.
 */
#include "tests/kxeng/topo/fake_factory.h"

#include <new>

#include "devices/registry/dev_registry.h"

namespace testkit {

namespace {

// The registered creators take no argument, so this pointer is their route to the factory; a
// CTestDevices must be alive whenever they run.
std::atomic<CTestDevices*> g_pDevices{nullptr};
CapDevEntry g_capEntry;
RndDevEntry g_rndEntry;
CapSourceEntry g_loopEntry;
CapSourceEntry g_hookEntry;

} // namespace

// The pointer is set before the creators are registered, and the registries are emptied first so
// that only these entries supply devices. Assigning the entries anew drops whatever an earlier
// factory's registration left in them.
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
    // Takes the creators out before the pointer they use goes null.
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

CAudCapBase* CTestDevices::MakeWin(int32_t nSourceType, const char* pszName)
{
    CTestWinCap* pCap = new (std::nothrow) CTestWinCap(nSourceType, pszName);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (pCap) m_winCaps.push_back(pCap);
    return pCap;
}

std::vector<CTestWinCap*> CTestDevices::WinCaps() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_winCaps;
}

CAudCapBase* CTestDevices::MakeCapture()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("capture");
    // A refused device has already been counted: Calls() reports attempts, not devices made.
    if (!p->m_config.bCapture) return nullptr;
    if (p->m_config.bWinDevices) return p->MakeWin(CAP_SOURCE_MIC, "Capture");
    CTestCap* pCap = new (std::nothrow) CTestCap(CAP_SOURCE_MIC, "Capture");
    std::lock_guard<std::mutex> guard(p->m_mutex);
    if (pCap) p->m_captures.push_back(pCap);
    return pCap;
}

CAudRndBase* CTestDevices::MakeRender()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("render");
    // The number is used up even when the device is withheld: with speaker 0 in the set, the first
    // call gives null and the second makes "Render1", which is then Renders()[0].
    const int32_t nSpeaker = p->m_nRender++;
    if (p->m_config.speakersWithoutRender.count(nSpeaker)) return nullptr;
    CTestRnd* pRnd = new (std::nothrow) CTestRnd("Render" + std::to_string(nSpeaker));
    std::lock_guard<std::mutex> guard(p->m_mutex);
    if (pRnd) p->m_renders.push_back(pRnd);
    return pRnd;
}

std::vector<CTestRnd*> CTestDevices::Renders() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_renders;
}

std::vector<CTestCap*> CTestDevices::Captures() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_captures;
}

CAudCapBase* CTestDevices::MakeLoopback()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("source");
    if (p->m_config.nExtraSources < 1) return nullptr;
    if (p->m_config.bWinDevices) return p->MakeWin(CAP_SOURCE_LOOPBACK, "Loopback");
    return new (std::nothrow) CTestCap(CAP_SOURCE_LOOPBACK, "Loopback");
}

CAudCapBase* CTestDevices::MakeHook()
{
    CTestDevices* p = g_pDevices.load();
    p->Count("source");
    if (p->m_config.nExtraSources < 2) return nullptr;
    if (p->m_config.bWinDevices) return p->MakeWin(CAP_SOURCE_HOOK, "Hook");
    return new (std::nothrow) CTestCap(CAP_SOURCE_HOOK, "Hook");
}

int32_t ScriptedDevList::Count(int32_t* pnCount) const
{
    if (nCountResult != 0) return nCountResult;
    *pnCount = static_cast<int32_t>(ids.size());
    return 0;
}

int32_t ScriptedDevList::Name(int32_t nIndex, char16_t* pszName, int32_t nNameLen, char16_t* pszId,
                              int32_t nIdLen) const
{
    if (nIndex == nNameFailAt || nIndex < 0 || nIndex >= static_cast<int32_t>(ids.size())) return -1;
    const std::u16string& id = ids[nIndex];
    const std::u16string name = u"Device " + id;
    // A length of 0 would turn into a huge size_t once 1 is subtracted. copy() returns how many
    // characters it wrote, which is where the terminator goes: "dev-a" with nIdLen 4 becomes "dev"
    // and a zero at index 3.
    if (nNameLen < 1 || nIdLen < 1) return -1;
    pszName[name.copy(pszName, nNameLen - 1)] = 0;
    pszId[id.copy(pszId, nIdLen - 1)] = 0;
    return 0;
}

int32_t ScriptedDevList::Select(int32_t nIndex)
{
    ++nSelCalls;
    nSelected = nIndex;
    return nSelResult;
}

int32_t ScriptedDevList::Selected(int32_t* pnIndex) const
{
    *pnIndex = nSelected + 1;
    return 0;
}

CTestWinCap::CTestWinCap(int32_t nSourceType, std::string strName)
    : CWinInCap("", nSourceType), m_strName(std::move(strName))
{
    // Set in the body because the base is built before m_strName exists; the pointer stays good as
    // long as the string is left unchanged.
    m_pszName = m_strName.c_str();
    SetWakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

// Runs while the object is still a CTestWinCap, so virtual calls reach these overrides and the
// call log still exists; in the base destructor neither would hold.
CTestWinCap::~CTestWinCap() { BeforeStopParser(); }

int32_t CTestWinCap::Record(const char* pszCall, int32_t nResult)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.emplace_back(pszCall);
    return nResult;
}

std::vector<std::string> CTestWinCap::Calls() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

int32_t CTestWinCap::EnableCapture(bool bOn)
{
    bCaptureOn = bOn;
    return Record(bOn ? "CaptureOn" : "CaptureOff", 0);
}

int32_t CTestWinCap::GetCommunicateID(int32_t* pnId)
{
    const int32_t nId = nCommunicateId.load();
    if (nId < 0) return Record("GetCommunicateID", -1);
    *pnId = nId;
    return Record("GetCommunicateID", 0);
}

int32_t CTestWinCap::GetDevMicBoost(bool* pbOn)
{
    *pbOn = bBoost.load();
    return Record("GetBoost", nBoostResult.load());
}

int32_t CTestWinCap::SetDevMicBoost(bool bOn)
{
    bBoost = bOn;
    return Record(bOn ? "SetBoostOn" : "SetBoostOff", nBoostResult.load());
}

} // namespace testkit
