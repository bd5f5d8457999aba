// The device-control objects over the product topology and scripted device lists: selection by index and by
// identifier, the volume reaching every render device, the level of the busiest render device, the soft boost
// ratio's range, and every null pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comp/libKXEng/engine/engine.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CTestDevices;

constexpr int32_t kNull = static_cast<int32_t>(0x80000001);

class DeviceCtrl : public ::testing::Test {
protected:
    DeviceCtrl() : pEngine(std::make_unique<CEngine>(std::make_unique<CKXTopo>()))
    {
        EXPECT_EQ(pEngine->Init(), 0);
        EXPECT_EQ(pEngine->GetSpeakerControl(&pSpk), 0);
        EXPECT_EQ(pEngine->GetMicControl(&pMic), 0);
    }
    testkit::CTestRnd& Render(int32_t i) { return *devices.Renders().at(i); }
    testkit::CTestCap& Capture() { return *devices.Captures().at(0); }

    CTestDevices devices;
    std::unique_ptr<CEngine> pEngine;
    CSpeakerControl* pSpk = nullptr;
    CMicControl* pMic = nullptr;
};

TEST_F(DeviceCtrl, SelOutDevWithTheCurrentIndexTouchesNothing)
{
    for (int32_t i = 0; i < 5; ++i) Render(i).list.nSelected = 1;
    EXPECT_EQ(pSpk->SelOutDev(1), 0);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Render(i).list.nSelCalls, 0);

    // Another index reaches every render device; a failure is OR'ed in and the switches are applied again.
    ASSERT_EQ(pEngine->EnableMic(false), 0);
    Render(3).list.nSelResult = kNull;
    testkit::CDebugOutputCapture log;
    EXPECT_EQ(pSpk->SelOutDev(2), kNull);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Render(i).list.nSelected, 2);
    EXPECT_NE(log.Joined().find("[ERROR] Engine -- m_pTopo->SelOutDev(nDevIdx) return error"), std::string::npos);
    EXPECT_FALSE(pEngine->IsMicEnabled()) << "the microphone switch is applied again as it was";
}

TEST_F(DeviceCtrl, SelCapDevReselectsTheCurrentIndexAndHidesItsFailure)
{
    Capture().list.nSelected = 0;
    Capture().list.nSelResult = -1;
    EXPECT_EQ(pMic->SelCapDev(0), 0);
    EXPECT_EQ(Capture().list.nSelCalls, 1);
    EXPECT_EQ(pMic->SelCapDev(1), -1);
    EXPECT_EQ(Capture().list.nSelCalls, 2);
    Capture().list.nSelResult = 0;
    EXPECT_EQ(pMic->SelCapDev(2), 0);
    EXPECT_EQ(Capture().list.nSelected, 2);
    EXPECT_EQ(pMic->SelCapDev(-2), -1) << "indices below -1 do not reach the device";
    EXPECT_EQ(pSpk->SelOutDev(-5), -1);
}

TEST_F(DeviceCtrl, SelectDeviceByIdTable)
{
    struct Case {
        const char* pszName;
        const char16_t* pszId;
        int32_t nCountResult;
        std::vector<std::u16string> ids;
        int32_t nNameFailAt;
        int32_t nExpect;
        int32_t nSelected; // afterwards, on every device
    };
    const std::vector<std::u16string> three = {u"dev-a", u"Dev-B", u"dev-c"};
    const Case cases[] = {
        {"match", u"Dev-B", 0, three, -1, 0, 1},
        {"case only", u"dev-b", 0, three, -1, -1, -1},
        {"none", u"dev-x", 0, three, -1, -1, -1},
        {"count 0", u"dev-a", 0, {}, -1, -1, -1},
        {"count fails", u"dev-a", -1, three, -1, -1, -1},
        {"failing name query", u"Dev-B", 0, three, 1, -1, -1},
        {"later match after a failing query", u"dev-c", 0, three, 1, 0, 2},
        {"null", nullptr, 0, three, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        for (testkit::ScriptedDevList* pList : {&Render(0).list, &Capture().list}) {
            pList->ids = c.ids;
            pList->nCountResult = c.nCountResult;
            pList->nNameFailAt = c.nNameFailAt;
            pList->nSelected = -1;
        }
        EXPECT_EQ(pSpk->SelectDeviceById(c.pszId), c.nExpect);
        EXPECT_EQ(Render(0).list.nSelected, c.nSelected);
        EXPECT_EQ(pMic->SelectDeviceById(c.pszId), c.nExpect);
        EXPECT_EQ(Capture().list.nSelected, c.nSelected);
    }
}

TEST_F(DeviceCtrl, VolumeReachesEveryRenderDeviceAndIsOred)
{
    Render(4).list.nVolResult = 2;
    Render(1).list.nVolResult = 1;
    EXPECT_EQ(pSpk->SetOutDevVol(30000), 3);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(Render(i).list.nVolCalls, 1);
    int32_t nVol = -1;
    EXPECT_EQ(pSpk->GetOutDevVol(&nVol), 0);
    EXPECT_GE(nVol, 0);
}

TEST_F(DeviceCtrl, LevelOfTheRenderDeviceThatWroteMost)
{
    struct Case {
        int32_t anFrames[5];
        int32_t nExpect;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0}, 104},  // all tied: the last speaker
        {{9, 3, 9, 1, 0}, 102},  // tie between 0 and 2: the later
        {{1, 2, 30, 4, 5}, 102},
        {{50, 2, 3, 4, 5}, 100},
    };
    for (int32_t i = 0; i < 5; ++i) Render(i).list.nLevel = 100 + i;
    for (const Case& c : cases) {
        for (int32_t i = 0; i < 5; ++i) Render(i).m_nFramesWritten = c.anFrames[i];
        int32_t nLevel = -1;
        EXPECT_EQ(pSpk->GetOutDevLvl(&nLevel), 0);
        EXPECT_EQ(nLevel, c.nExpect);
    }
    Capture().list.nLevel = 77;
    int32_t nLevel = -1;
    EXPECT_EQ(pMic->GetCapDevLvl(&nLevel), 0);
    EXPECT_EQ(nLevel, 77);
}

TEST_F(DeviceCtrl, SoftBoostRatioRangeAndSwitch)
{
    struct Case {
        float fRatio;
        int32_t nExpect;
    };
    const Case cases[] = {
        {0.0f, -1}, {1e-6f, 0}, {9.99f, 0}, {10.0f, -1}, {-1.0f, -1}, {std::numeric_limits<float>::quiet_NaN(), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(pMic->SetSoftBoostRatio(c.fRatio), c.nExpect) << c.fRatio;
    bool bOn = true;
    EXPECT_EQ(pMic->GetSoftBoost(&bOn), 0);
    EXPECT_FALSE(bOn);
    EXPECT_EQ(pMic->SetSoftBoost(true), 0);
    EXPECT_EQ(pMic->SetSoftBoost(true), 0);
    EXPECT_EQ(pMic->GetSoftBoost(&bOn), 0);
    EXPECT_TRUE(bOn);
}

TEST_F(DeviceCtrl, EveryNullPointer)
{
    struct Case {
        const char* pszName;
        int32_t nResult;
        int32_t nExpect;
    };
    const Case cases[] = {
        {"GetOutDevCnt", pSpk->GetOutDevCnt(nullptr), kNull},
        {"GetOutDevName", pSpk->GetOutDevName(0, nullptr), kNull},
        {"GetSelOutDev", pSpk->GetSelOutDev(nullptr), kNull},
        {"GetOutDevVol", pSpk->GetOutDevVol(nullptr), kNull},
        {"GetOutDevLvl", pSpk->GetOutDevLvl(nullptr), kNull},
        {"GetRndMuteState", pSpk->GetRndMuteState(nullptr), kNull},
        {"SetRndMuteState", pSpk->SetRndMuteState(nullptr, true), kNull},
        {"GetCapDevCnt", pMic->GetCapDevCnt(nullptr), kNull},
        {"GetCapDevName", pMic->GetCapDevName(0, nullptr), kNull},
        {"GetSelCapDev", pMic->GetSelCapDev(nullptr), kNull},
        {"GetCapDevVol", pMic->GetCapDevVol(nullptr), kNull},
        {"GetCapMicBoost", pMic->GetCapMicBoost(nullptr), kNull},
        {"GetCapDevLvl", pMic->GetCapDevLvl(nullptr), kNull},
        {"GetCapMuteState", pMic->GetCapMuteState(nullptr), kNull},
        {"SetCapMuteState", pMic->SetCapMuteState(nullptr, true), kNull},
        {"GetSoftBoost", pMic->GetSoftBoost(nullptr), -1},
        {"GetCallStat", pEngine->GetCallStat(nullptr), kNull},
        {"GetCallStatAndRestart", pEngine->GetCallStatAndRestart(nullptr), kNull},
        {"GetStat", pEngine->GetStat(nullptr), kNull},
    };
    for (const Case& c : cases) EXPECT_EQ(c.nResult, c.nExpect) << c.pszName;
}

TEST_F(DeviceCtrl, NamesAndCounts)
{
    int32_t nCount = -1;
    EXPECT_EQ(pSpk->GetOutDevCnt(&nCount), 0);
    EXPECT_EQ(nCount, 3);
    SP_ENG_DEV_INFO info{};
    EXPECT_EQ(pMic->GetCapDevName(1, &info), 0);
    EXPECT_EQ(std::u16string(info.strDevID), u"Dev-B");
    EXPECT_EQ(std::u16string(info.strDevName), u"Device Dev-B");
    EXPECT_EQ(pMic->GetCapDevName(-2, &info), -1);
    EXPECT_EQ(info.strDevName[0], 0) << "the name is cleared before the query";
}

// Host threads calling the controls and the statistics at random, valid and invalid arguments, while the graph
// runs and is restarted: every answer is a documented code.
TEST_F(DeviceCtrl, HostThreadsCallingControlsAtRandom)
{
    const std::set<int32_t> documented = {0, -1, kNull, static_cast<int32_t>(0x80000005)};
    std::atomic<int32_t> nBadAnswers{0};
    ASSERT_EQ(pEngine->Start(), 0);
    auto hostThread = [&](unsigned nSeed) {
        std::mt19937 rng(nSeed);
        for (int i = 0; i < 80; ++i) {
            int32_t nValue = static_cast<int32_t>(rng() % 5) - 2;
            int32_t nOut = 0;
            bool bOut = false;
            SP_ENG_DEV_INFO info;
            SP_ENG_CALL_STAT report;
            SP_ENG_STAT stat;
            int32_t nResult = 0;
            switch (rng() % 16) {
            case 0: nResult = pSpk->SelOutDev(nValue); break;
            case 1: nResult = pMic->SelCapDev(nValue); break;
            case 2: nResult = pSpk->GetOutDevName(nValue, rng() % 2 ? &info : nullptr); break;
            case 3: nResult = pMic->SelectDeviceById(rng() % 2 ? u"dev-a" : u"none"); break;
            case 4: nResult = pSpk->SetOutDevVol(nValue * 1000); break;
            case 5: nResult = pSpk->GetOutDevLvl(rng() % 2 ? &nOut : nullptr); break;
            case 6: nResult = pMic->GetCapDevLvl(rng() % 2 ? &nOut : nullptr); break;
            case 7: nResult = pMic->SetSoftBoostRatio(static_cast<float>(nValue) * 3.0f); break;
            case 8: nResult = pMic->GetCapMuteState(rng() % 2 ? &bOut : nullptr); break;
            case 9: nResult = pEngine->GetCallStat(rng() % 2 ? &report : nullptr); break;
            case 10: nResult = pEngine->GetCallStatAndRestart(&report); break;
            case 11: nResult = pEngine->GetStat(rng() % 2 ? &stat : nullptr); break;
            case 12: nResult = pEngine->EnableSpeaker(rng() % 2 == 0); break;
            case 13: nResult = pEngine->SetStreamFormat(rng() % 2 ? 16000 : 8000, 1 + nValue); break;
            case 14: nResult = pEngine->Start(); break;
            default: nResult = pEngine->Stop(); break;
            }
            if (!documented.count(nResult)) ++nBadAnswers;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned n = 0; n < 4; ++n) threads.emplace_back(hostThread, 300 + n);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nBadAnswers.load(), 0);
    EXPECT_EQ(pEngine->Stop(), 0);
}

} // namespace
