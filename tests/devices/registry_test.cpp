// The device registries over fake creators: first device that can be made, every source up to the count, and
// two engines creating at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "devices/registry/dev_registry.h"
#include "tests/devices/support/scripted_cap.h"
#include "tests/devices/support/scripted_rnd.h"

using devtest::CScriptedCap;
using devtest::CScriptedRnd;

namespace {

// The counters are atomic because the two-thread test runs these creators on both threads at once;
// SetUp zeroes them.
std::atomic<int> s_nCapMade{0};
std::atomic<int> s_nRndMade{0};
std::atomic<int> s_nNullCalls{0};

CAudCapBase* MakeCap()
{
    ++s_nCapMade;
    return new CScriptedCap;
}
CAudCapBase* MakeHookLike()
{
    ++s_nCapMade;
    return new CScriptedCap(CAP_SOURCE_HOOK, "Hook");
}
// Returning null stands for a device that cannot be made, and the separate counter shows that the
// registry really tried this creator.
CAudCapBase* NoCap()
{
    ++s_nNullCalls;
    return nullptr;
}
CAudRndBase* MakeRnd()
{
    ++s_nRndMade;
    return new CScriptedRnd;
}
CAudRndBase* NoRnd()
{
    ++s_nNullCalls;
    return nullptr;
}

// Starts each test with just the entries it registers and resets the registries with the other
// argument afterwards. Entries are registered by address and live on a test's stack, so none may
// stay listed into the next test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetDeviceRegistriesForTests(false);
        s_nCapMade = 0;
        s_nRndMade = 0;
        s_nNullCalls = 0;
    }
    void TearDown() override { ResetDeviceRegistriesForTests(true); }
};

// In the first case NoCap yields null, MakeCap succeeds and MakeHookLike is not reached, hence one
// device made and one null call.
TEST_F(RegistryTest, FirstDeviceThatCanBeMadeWins)
{
    struct Case {
        std::vector<CAudCapBase* (*)()> capCreators;
        int nMadeExpected;
        int nNullExpected;
        bool bResult;
    };
    const Case kCases[] = {
        {{&NoCap, &MakeCap, &MakeHookLike}, 1, 1, true},
        {{&MakeCap, &NoCap}, 1, 0, true},
        {{&NoCap, &NoCap}, 0, 2, false},
        {{}, 0, 0, false},
    };
    for (const Case& c : kCases) {
        // Run again for each case, because the previous case's entries have gone out of scope and
        // the counters must start from zero.
        SetUp();
        std::vector<CapDevEntry> entries;
        entries.reserve(c.capCreators.size());
        for (auto* pfn : c.capCreators) entries.push_back(CapDevEntry{pfn, nullptr});
        // Registration waits until the vector is complete, since a later push_back could move
        // entries whose addresses the registry already holds.
        for (auto& entry : entries) EXPECT_EQ(RegisterCapDevCreator(&entry), 0);
        CAudCapBase* pDevice = CreateCapDevice();
        EXPECT_EQ(pDevice != nullptr, c.bResult);
        if (pDevice) {
            EXPECT_STREQ(pDevice->GetName(), "TestIn");
        }
        delete pDevice;
        EXPECT_EQ(s_nCapMade.load(), c.nMadeExpected);
        EXPECT_EQ(s_nNullCalls.load(), c.nNullExpected);
    }
}

TEST_F(RegistryTest, RenderRegistryAndRepeatedRegistration)
{
    RndDevEntry none{&NoRnd, nullptr};
    // The bogus link must be overwritten on registration; a walk that followed it would read an
    // invalid address.
    RndDevEntry make{&MakeRnd, reinterpret_cast<RndDevEntry*>(0x1)};
    RegisterRndDevCreator(&none);
    RegisterRndDevCreator(&make);
    RegisterRndDevCreator(&none); // already listed: stays first, no loop
    EXPECT_EQ(make.pNext, nullptr) << "registration clears the link";
    // Every creation tries NoRnd first and then MakeRnd, giving three nulls and three devices. Had
    // the repeated registration moved the entry to the back, the null count would be 0.
    for (int i = 0; i < 3; ++i) delete CreateAudRnd();
    EXPECT_EQ(s_nRndMade.load(), 3);
    EXPECT_EQ(s_nNullCalls.load(), 3);
}

// The broken creator in the middle takes no slot: with a count of 2, its null is skipped and the
// hook source lands in slot 1.
TEST_F(RegistryTest, ExtraSourcesUpToTheCount)
{
    CapSourceEntry loop{&MakeCap, nullptr};
    CapSourceEntry broken{&NoCap, nullptr};
    CapSourceEntry hook{&MakeHookLike, nullptr};
    RegisterCapSourceCreator(&loop);
    RegisterCapSourceCreator(&broken);
    RegisterCapSourceCreator(&hook);
    struct Case {
        int32_t nCount;
        int32_t nStored;
        std::vector<const char*> names;
    };
    // A count above the available sources stores just the two that exist, and zero or a negative
    // count stores none.
    const Case kCases[] = {{2, 2, {"TestIn", "Hook"}}, {5, 2, {"TestIn", "Hook"}}, {1, 1, {"TestIn"}}, {0, 0, {}},
                           {-1, 0, {}}};
    for (const Case& c : kCases) {
        s_nCapMade = 0;
        CAudCapBase* sources[5] = {};
        EXPECT_EQ(CreateExtraCapSources(sources, c.nCount), c.nStored) << c.nCount;
        EXPECT_EQ(s_nCapMade.load(), c.nStored) << "nothing is made past the count";
        for (int32_t i = 0; i < c.nStored; ++i) EXPECT_STREQ(sources[i]->GetName(), c.names[i]);
        // Slots that were not filled are still null from the initializer, and deleting null does
        // nothing.
        for (CAudCapBase* p : sources) delete p;
    }
    EXPECT_EQ(CreateExtraCapSources(nullptr, 2), 0);
}

// Both threads register the same three entries, so this also relies on repeated registration being
// harmless. Two threads with 20 rounds each must reach MakeRnd exactly 40 times.
TEST_F(RegistryTest, TwoThreadsCreatingAtOnce)
{
    ResetDeviceRegistriesForTests(true);
    CapDevEntry cap{&MakeCap, nullptr};
    RndDevEntry rnd{&MakeRnd, nullptr};
    CapSourceEntry src{&MakeHookLike, nullptr};
    auto engine = [&](std::vector<void*>* pMade) {
        RegisterCapDevCreator(&cap);
        RegisterRndDevCreator(&rnd);
        RegisterCapSourceCreator(&src);
        for (int i = 0; i < 20; ++i) {
            CAudCapBase* pCap = CreateCapDevice();
            CAudRndBase* pRnd = CreateAudRnd();
            // The table's own sources (loopback, hook) come first; the test's entry is the last.
            CAudCapBase* sources[4] = {};
            const int32_t n = CreateExtraCapSources(sources, 4);
            pMade->push_back(pCap);
            pMade->push_back(pRnd);
            pMade->push_back(n >= 1 ? sources[n - 1] : nullptr);
            delete pCap;
            delete pRnd;
            for (CAudCapBase* pSource : sources) delete pSource;
        }
    };
    std::vector<void*> a, b;
    std::thread ta(engine, &a);
    std::thread tb(engine, &b);
    ta.join();
    tb.join();
    // Each thread fills a vector of its own, so no lock is needed as long as the check comes after
    // both joins.
    for (const auto* pMade : {&a, &b})
        for (void* p : *pMade) EXPECT_NE(p, nullptr);
    EXPECT_EQ(s_nRndMade.load(), 40);
}

TEST(RegistryTableTest, FillOrderTableIsWellFormed)
{
    const RegistryFillOrder& order = DeviceFillOrder();
    ASSERT_NE(order.pCapDevices, nullptr);
    ASSERT_NE(order.pRndDevices, nullptr);
    ASSERT_NE(order.pCapSources, nullptr);
    EXPECT_GE(order.nCapDevices, 1);
    EXPECT_GE(order.nRndDevices, 1);
    EXPECT_GE(order.nCapSources, 1);
}

} // namespace
