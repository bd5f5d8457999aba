/*
 * Checks which endpoint state changes reach the sink and what the notification client answers.
 * Events come either straight through the client's OnDeviceStateChanged, where the answer can be
 * checked, or from the virtual sound system, which needs a registered client. A holder's Reset
 * registers a fresh client with nothing remembered, so the tests that go through a holder call it
 * first. The sink turns each call into a line of text, and the tests compare those lines in order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/win/device_notification.h"
#include "platform/win/text.h"
#include "tests/devices/win_out/render_fixture.h"

namespace {

// Records each sink call as "active <flow> <endpoint>" or "inactive <flow> <endpoint>".
class CRecordingSink : public CDeviceChangeSink {
public:
    void OnDeviceActive(int32_t nFlow, const char16_t* pszGuid) override { Add("active", nFlow, pszGuid); }
    void OnDeviceInactive(int32_t nFlow, const char16_t* pszGuid) override { Add("inactive", nFlow, pszGuid); }
    std::vector<std::string> Calls()
    {
        // Returns a copy made under the lock, so a test can go through it while another thread
        // still adds calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Add(const char* pszWhat, int32_t nFlow, const char16_t* pszGuid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::string(pszWhat) + " " + std::to_string(nFlow) + " " + NameOf(pszGuid));
    }
    // Turns the GUID back into an endpoint name by comparing it with those of the known endpoints.
    // A GUID that matches none becomes "?", which makes the comparison fail instead of hiding a
    // wrong endpoint.
    static std::string NameOf(const char16_t* pszGuid)
    {
        for (const char16_t* pszName : {u"Speakers", u"Microphone", u"Line In", u"Stereo Mix"})
            if (platform::GuidToString(vsound::EndpointGuid(pszName)) == pszGuid)
                return platform::Utf16ToUtf8(pszName);
        return "?";
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class DeviceNotification : public rndtest::RenderSoundTest {
protected:
    // Skips the sound system and calls the holder's current client directly, so the test sees the
    // client's own answer. Reset has to come first.
    HRESULT Fire(const char16_t* pszEndpoint, DWORD nState)
    {
        return m_holder.Client()->OnDeviceStateChanged(vsound::EndpointId(pszEndpoint).c_str(), nState);
    }
    // Declared before the holder, which keeps its address: members are destroyed in reverse order,
    // so the sink outlives the holder.
    CRecordingSink m_sink;
    CDeviceNotifyHolder m_holder{&m_sink};
};

constexpr DWORD kActive = DEVICE_STATE_ACTIVE;
constexpr DWORD kUnplugged = DEVICE_STATE_UNPLUGGED;
constexpr DWORD kDisabled = DEVICE_STATE_DISABLED;

struct SEvent {
    const char16_t* pszEndpoint;
    DWORD nState;
};
// The expected calls are the full list in order, so an extra call fails a case just as a missing
// one does.
struct SSequenceCase {
    const char* pszName;
    std::vector<SEvent> events;
    std::vector<std::string> calls;
};

TEST_F(DeviceNotification, RepeatsOfTheFirstFlowAreSentOnceAndChangesEveryTime)
{
    // The flow of the first event after Reset decides which repeats are dropped; 0 is render and 1
    // is capture. With Speakers first, a second identical Line In event is still reported, so two
    // capture lines are expected. With Microphone first, its repeat is dropped and the two
    // Speakers events both arrive. Unplugged and disabled both count as inactive, so one after the
    // other is a repeat.
    const SSequenceCase cases[] = {
        {"active twice", {{u"Speakers", kActive}, {u"Speakers", kActive}}, {"active 0 Speakers"}},
        {"active, unplugged, active",
         {{u"Speakers", kActive}, {u"Speakers", kUnplugged}, {u"Speakers", kActive}},
         {"active 0 Speakers", "inactive 0 Speakers", "active 0 Speakers"}},
        {"inactive states count as one",
         {{u"Speakers", kUnplugged}, {u"Speakers", kDisabled}},
         {"inactive 0 Speakers"}},
        {"render first, then two identical capture events",
         {{u"Speakers", kActive}, {u"Line In", kUnplugged}, {u"Line In", kUnplugged}},
         {"active 0 Speakers", "inactive 1 Line In", "inactive 1 Line In"}},
        {"capture first suppresses capture repeats",
         {{u"Microphone", kUnplugged}, {u"Microphone", kUnplugged}, {u"Speakers", kUnplugged},
          {u"Speakers", kUnplugged}},
         {"inactive 1 Microphone", "inactive 0 Speakers", "inactive 0 Speakers"}},
        {"another endpoint is no repeat",
         {{u"Microphone", kActive}, {u"Line In", kActive}, {u"Microphone", kActive}},
         {"active 1 Microphone", "active 1 Line In", "active 1 Microphone"}},
    };
    for (const SSequenceCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // A new sink and holder for each case, since the remembered flow and state would otherwise
        // decide the next case's result.
        CRecordingSink sink;
        CDeviceNotifyHolder holder(&sink);
        ASSERT_EQ(holder.Reset(), S_OK);
        for (const SEvent& e : c.events)
            EXPECT_EQ(holder.Client()->OnDeviceStateChanged(vsound::EndpointId(e.pszEndpoint).c_str(), e.nState),
                      S_OK);
        EXPECT_EQ(sink.Calls(), c.calls);
    }
}

TEST_F(DeviceNotification, UnreadableEndpointsAnswerMinusOneWithoutACall)
{
    ASSERT_EQ(m_holder.Reset(), S_OK);
    // An id the enumerator doesn't know fails at the device look-up, before any of the reads made
    // to fail below.
    EXPECT_EQ(m_holder.Client()->OnDeviceStateChanged(u"no such endpoint", kActive), -1);
    const char* ops[] = {"IMMEndpoint::GetDataFlow", "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue"};
    for (const char* pszOp : ops) {
        SCOPED_TRACE(pszOp);
        // One failing call is enough: the event must be given up at that read, with no second try.
        vsound::InjectFailure(pszOp, vsound::SFailure{1, 1, static_cast<int32_t>(E_FAIL)});
        EXPECT_EQ(Fire(u"Speakers", kActive), -1);
        // Cleared in each round so that the next one fails at its own read alone.
        vsound::ClearFailures();
    }
    EXPECT_TRUE(m_sink.Calls().empty());
    // The failed events left nothing remembered: the first readable one is reported.
    EXPECT_EQ(Fire(u"Speakers", kActive), S_OK);
    EXPECT_EQ(m_sink.Calls(), std::vector<std::string>{"active 0 Speakers"});
}

// A driver that faults (a structured exception) in a read on the notification thread fails that event only.
TEST_F(DeviceNotification, ADriverFaultInARead)
{
    ASSERT_EQ(m_holder.Reset(), S_OK);
    const char* ops[] = {"IMMDeviceEnumerator::GetDevice", "IMMEndpoint::GetDataFlow",
                         "IMMDevice::OpenPropertyStore", "IPropertyStore::GetValue"};
    for (const char* pszOp : ops) {
        SCOPED_TRACE(pszOp);
        vsound::SFailure fault;
        // The call raises a fault instead of returning an error code, so checking HRESULTs is not
        // enough to get past it.
        fault.bThrow = true;
        vsound::InjectFailure(pszOp, fault);
        // Starts as S_OK so that a fault escaping before the assignment also fails the check for
        // -1.
        HRESULT hr = S_OK;
        EXPECT_NO_THROW(hr = Fire(u"Speakers", kActive));
        EXPECT_EQ(hr, -1);
        // One call shows that the read was reached and that the fault did not lead to another try.
        EXPECT_EQ(vsound::CallCount(pszOp), 1u);
        vsound::ClearFailures();
    }
    EXPECT_TRUE(m_sink.Calls().empty());
    EXPECT_EQ(Fire(u"Speakers", kActive), S_OK);
    EXPECT_EQ(m_sink.Calls(), std::vector<std::string>{"active 0 Speakers"});
}

TEST_F(DeviceNotification, StateChangesArriveFromTheSoundSystemAndOtherEventsAreIgnored)
{
    ASSERT_EQ(m_holder.Reset(), S_OK);
    // The calls are compared below without a wait, which relies on the sound system notifying the
    // client before these functions return.
    ASSERT_TRUE(vsound::SetEndpointState(u"Line In", kUnplugged));
    ASSERT_TRUE(vsound::SetEndpointState(u"Line In", kActive));
    ASSERT_TRUE(vsound::RemoveEndpoint(u"Microphone"));
    ASSERT_TRUE(vsound::ReaddEndpoint(u"Microphone"));
    // A new default and a new name reach the client through other callbacks, which must not add a
    // sink call.
    ASSERT_TRUE(vsound::SetDefaultEndpoint(u"Line In", vsound::ERole::Console));
    ASSERT_TRUE(vsound::SetEndpointName(u"Speakers", u"Front"));
    // Re-adding comes with the endpoint's state change, which is reported; the state change of a removal arrives
    // when the endpoint can no longer be read.
    const std::vector<std::string> expected = {"inactive 1 Line In", "active 1 Line In", "active 1 Microphone"};
    EXPECT_EQ(m_sink.Calls(), expected);
    // After this the sound system must not reach the client, so the next state change leaves the
    // count at three.
    ASSERT_EQ(m_holder.Client()->Unregister(), S_OK);
    ASSERT_TRUE(vsound::SetEndpointState(u"Line In", kUnplugged));
    EXPECT_EQ(m_sink.Calls().size(), expected.size());
}

TEST_F(DeviceNotification, ResetForgetsTheRememberedEndpoints)
{
    ASSERT_EQ(m_holder.Reset(), S_OK);
    EXPECT_EQ(Fire(u"Speakers", kActive), S_OK);
    ASSERT_EQ(m_holder.Reset(), S_OK);
    // The same event again would be dropped as a repeat if the second Reset had kept the first
    // client's memory.
    EXPECT_EQ(Fire(u"Speakers", kActive), S_OK);
    EXPECT_EQ(m_sink.Calls(), (std::vector<std::string>{"active 0 Speakers", "active 0 Speakers"}));
    // The old client is unregistered: one change, one call.
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", kUnplugged));
    // Two calls from before plus one: an old client still registered would report the change as
    // well and make it four.
    EXPECT_EQ(m_sink.Calls().size(), 3u);
}

TEST_F(DeviceNotification, RegistrationNeedsAnOwnerAndAnEnumerator)
{
    CDeviceNotificationVista* pClient = new CDeviceNotificationVista(nullptr);
    EXPECT_EQ(pClient->Register(), -1);
    EXPECT_EQ(pClient->Unregister(), -1);
    // The client starts with one reference. Reaching 0 here shows that the failed Register and
    // Unregister left the count unchanged.
    EXPECT_EQ(pClient->Release(), 0u);

    // Before version 6 there is no endpoint enumerator: the holder gives the creation's result.
    platform::SetOsMajorVersion(5);
    EXPECT_LT(m_holder.Reset(), 0);
    // The holder still has a client to call after the failed Reset, but one that isn't registered,
    // so Unregister answers -1.
    EXPECT_EQ(m_holder.Client()->Unregister(), -1);
}

TEST_F(DeviceNotification, QueryInterfaceAndReferenceCounting)
{
    CDeviceNotificationVista* pClient = new CDeviceNotificationVista(&m_sink);
    // Starts non-null so that the null check below proves the refused query cleared it.
    void* pOut = &m_sink;
    EXPECT_EQ(pClient->QueryInterface(IID_IMMDeviceEnumerator, &pOut), E_NOINTERFACE);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(pClient->QueryInterface(IID_IMMNotificationClient, nullptr), E_POINTER);
    // Both interfaces must give the same pointer, and each successful query adds a reference: 1
    // becomes 3, and the AddRef below makes it 4.
    for (const GUID& iid : {IID_IUnknown, IID_IMMNotificationClient}) {
        ASSERT_EQ(pClient->QueryInterface(iid, &pOut), S_OK);
        EXPECT_EQ(pOut, static_cast<IMMNotificationClient*>(pClient));
    }
    EXPECT_EQ(pClient->AddRef(), 4u);
    EXPECT_EQ(pClient->Release(), 3u);
    EXPECT_EQ(pClient->Release(), 2u);
    EXPECT_EQ(pClient->Release(), 1u);
    // The ignored events still answer S_OK, even for an id that names no endpoint.
    EXPECT_EQ(pClient->OnDeviceAdded(u"x"), S_OK);
    EXPECT_EQ(pClient->OnDeviceRemoved(u"x"), S_OK);
    EXPECT_EQ(pClient->OnDefaultDeviceChanged(eRender, eConsole, u"x"), S_OK);
    EXPECT_EQ(pClient->OnPropertyValueChanged(u"x", PKEY_Device_FriendlyName), S_OK);
    EXPECT_EQ(pClient->Release(), 0u);
}

TEST_F(DeviceNotification, AClientDestroyedWhileRegisteredHearsNothingMore)
{
    CDeviceNotificationVista* pClient = new CDeviceNotificationVista(&m_sink);
    ASSERT_EQ(pClient->Register(), S_OK);
    // Registering added no reference, so this release destroys the client. Its destruction has to
    // end the registration, or the state changes below would call into freed memory.
    EXPECT_EQ(pClient->Release(), 0u);
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", kUnplugged));
    ASSERT_TRUE(vsound::SetEndpointState(u"Speakers", kActive));
    EXPECT_TRUE(m_sink.Calls().empty());
}

TEST_F(DeviceNotification, AHostThreadResetsWhileStateChangesFire)
{
    // Registers a client before the threads start, so changes can be reported from the first one
    // on.
    ASSERT_EQ(m_holder.Reset(), S_OK);
    std::atomic<bool> bStop{false};
    std::thread host([&] {
        while (!bStop.load()) EXPECT_EQ(m_holder.Reset(), S_OK);
    });
    // Even steps unplug and odd ones reactivate, so each step differs from the one before and is a
    // real state change.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(vsound::SetEndpointState(u"Line In", i % 2 ? kActive : kUnplugged));
    bStop = true;
    // The host thread is joined before the calls are read, so no Reset is running any more.
    host.join();
    // Every call that arrived names the endpoint that changed.
    for (const std::string& call : m_sink.Calls()) EXPECT_NE(call.find("1 Line In"), std::string::npos) << call;
}

} // namespace
