// Out of memory while an engine is made and its graph is wired: every allocation is made to fail in turn. Each
// run ends in a null engine, an engine without topology or a topology that reports it, never in an exception
// or a leak (the sanitizer build checks the leaks).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "comp/libKXEng/engine/engine.h"
#include "tests/common/fail_alloc.h"
#include "tests/kxeng/topo/fake_factory.h"

namespace {

using testkit::CFailNthAllocation;
using testkit::CTestDevices;

TEST(EngineOutOfMemory, EveryAllocationOfCreationFailingInTurn)
{
    CTestDevices devices;
    long nRuns = 0;
    for (long n = 1;; ++n, ++nRuns) {
        std::unique_ptr<CEngine> pEngine;
        bool bFailed = false;
        {
            CFailNthAllocation fail(n);
            pEngine.reset(CEngine::Create());
            bFailed = fail.Failed();
        }
        if (!bFailed) {
            ASSERT_NE(pEngine, nullptr);
            EXPECT_EQ(pEngine->Init(), RES_OK);
            break;
        }
        if (!pEngine) continue;
        // The engine exists: its Init reports what went missing, and it still runs and stops.
        const int32_t nInit = pEngine->Init();
        EXPECT_TRUE(nInit == RES_OK || nInit == RES_OUTOFMEMORY || nInit == RES_NULLPOINTER ||
                    nInit == RES_CREATE_CAPTURE || nInit == RES_CREATE_RENDER || nInit == RES_BUILD_TOPO)
            << n << ": " << nInit;
        if (nInit == RES_OK) {
            // Nodes that lose a kernel object are refused at creation, so a graph that built also starts.
            EXPECT_EQ(pEngine->Start(), RES_OK) << n;
            EXPECT_EQ(pEngine->Stop(), RES_OK) << n;
            EXPECT_EQ(pEngine->GetMicState(), 3) << n;
        }
    }
    EXPECT_GT(nRuns, 50);
}

TEST(EngineOutOfMemory, EveryAllocationOfInitFailingInTurn)
{
    CTestDevices devices;
    std::unique_ptr<CEngine> pEngine(CEngine::Create());
    ASSERT_NE(pEngine, nullptr);
    // The shared pool's failure too comes back as out of memory.
    const std::set<int32_t> documented = {RES_OK, RES_OUTOFMEMORY, RES_BUILD_TOPO};
    for (long n = 1;; ++n) {
        int32_t nInit;
        bool bFailed;
        {
            CFailNthAllocation fail(n);
            nInit = pEngine->Init();
            bFailed = fail.Failed();
        }
        EXPECT_TRUE(documented.count(nInit)) << n << ": " << nInit;
        if (!bFailed) {
            EXPECT_EQ(nInit, RES_OK);
            break;
        }
    }
    // A whole graph comes back after every failed attempt.
    EXPECT_EQ(pEngine->Init(), RES_OK);
    EXPECT_EQ(pEngine->Start(), RES_OK);
    EXPECT_EQ(pEngine->Stop(), RES_OK);
}

TEST(EngineOutOfMemory, OutputDumpRecordFailingInTurn)
{
    CTestDevices devices;
    std::unique_ptr<CEngine> pEngine(CEngine::Create());
    ASSERT_NE(pEngine, nullptr);
    ASSERT_EQ(pEngine->Init(), RES_OK);
    // Long strings, so that each of the record's three copies allocates.
    const std::u16string dir(64, u'd'), prefix(64, u'p'), suffix(64, u's');
    long nFailed = 0;
    for (long n = 1;; ++n) {
        int32_t nResult;
        bool bFailed;
        {
            CFailNthAllocation fail(n);
            nResult = pEngine->SetupOutputDump(dir.c_str(), prefix.c_str(), suffix.c_str());
            bFailed = fail.Failed();
        }
        if (!bFailed) {
            EXPECT_EQ(nResult, RES_OK);
            break;
        }
        EXPECT_EQ(nResult, RES_OUTOFMEMORY) << n;
        ++nFailed;
    }
    EXPECT_GE(nFailed, 3);
}

} // namespace
