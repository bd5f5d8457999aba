#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/blocked.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/raw_shm.h"
#include "tests/common/testkit.h"
#include "tests/platform/named/named_kit.h"

namespace {

using namedtest::CHandle;
using namedtest::NameExists;
using namedtest::SpawnPeer;
using namedtest::UniqueName;
using testkit::WaitExit;

TEST(NamedMapping, NewIsZeroedSecondOpenSharesItAndTheLastHolderUnlinks)
{
    const std::string name = UniqueName("map");
    CHandle map1(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512000, name.c_str()));
    ASSERT_NE(map1.h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* p1 = static_cast<uint8_t*>(MapViewOfFile(map1.h, FILE_MAP_WRITE, 0, 0, 512000));
    ASSERT_NE(p1, nullptr);
    EXPECT_TRUE(std::all_of(p1, p1 + 512000, [](uint8_t b) { return b == 0; }));
    p1[511999] = 0x5A;

    {
        CHandle map2(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512000, name.c_str()));
        ASSERT_NE(map2.h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        auto* p2 = static_cast<uint8_t*>(MapViewOfFile(map2.h, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(p2, nullptr);
        EXPECT_EQ(p2[511999], 0x5A);
        EXPECT_TRUE(UnmapViewOfFile(p2));
        // A larger request than the object holds is refused.
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512001, name.c_str()),
                  nullptr);
    }
    // The view outlives the handle and holds the object; the name goes with the view, the last holder.
    CloseHandle(map1.h);
    map1.h = nullptr;
    EXPECT_EQ(p1[511999], 0x5A);
    EXPECT_TRUE(NameExists(name));
    EXPECT_TRUE(platform::kernel::IsViewIntact(p1));
    EXPECT_TRUE(UnmapViewOfFile(p1));
    EXPECT_FALSE(NameExists(name));
    EXPECT_FALSE(UnmapViewOfFile(p1));

    struct Row {
        HANDLE hFile;
        DWORD nProtect;
        DWORD nSize;
        const char* pName;
    } rows[] = {{nullptr, PAGE_READWRITE, 16, "x"},
                {INVALID_HANDLE_VALUE, 0x02, 16, "x"},
                {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, "x"},
                {INVALID_HANDLE_VALUE, PAGE_READWRITE, 16, nullptr},
                {INVALID_HANDLE_VALUE, PAGE_READWRITE, 16, "a/b"}};
    for (const Row& r : rows) EXPECT_EQ(CreateFileMappingA(r.hFile, nullptr, r.nProtect, 0, r.nSize, r.pName), nullptr);
}

// Objects that another process of this user left or keeps: a foreign mode is refused, held or not; a held object
// that is too small or of another kind is refused (none is mapped past its end); a held one whose header is no
// object's at all is made again in place; whatever no process holds any more is made fresh.
TEST(NamedMapping, RefusesForeignModesAndHeldObjectsItCannotUseAndRemakesTheRest)
{
    enum EOutcome { kRefused, kFresh, kRemade };
    struct Row {
        const char* pCase;
        unsigned nMode;
        long nSize;
        bool bHeld;
        bool bEventFirst;
        EOutcome outcome;
        bool bMutexRefused; // a mutex, smaller than the mapping, is refused too
    } rows[] = {
        {"group-readable", 0640, 1 << 20, true, false, kRefused, true},
        {"other-writable, not held", 0602, 1 << 20, false, false, kRefused, true},
        {"short, held", 0600, 4096, true, false, kRefused, false},
        {"other kind, held", 0600, 0, true, true, kRefused, true},
        {"half-made (zeros), held", 0600, 1 << 20, true, false, kRemade, false},
        {"short, not held", 0600, 4096, false, false, kFresh, false},
        {"half-made (zeros), not held", 0600, 1 << 20, false, false, kFresh, false},
    };
    constexpr long kLastByte = 64 + 511999; // past the object's own header
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        const std::string name = UniqueName("bad");
        CHandle event(r.bEventFirst ? CreateEventA(nullptr, FALSE, FALSE, name.c_str()) : nullptr);
        testkit::CRawSharedObject raw(name, r.nMode, r.bEventFirst ? -1 : r.nSize);
        ASSERT_TRUE(raw.IsOpen());
        if (!r.bEventFirst && r.bHeld) {
            ASSERT_TRUE(raw.Hold());
        }
        if (!r.bEventFirst && r.nSize > kLastByte) {
            ASSERT_TRUE(raw.Write(kLastByte, {0x77}));
        }
        CHandle mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512000, name.c_str()));
        const DWORD nError = GetLastError();
        if (r.bMutexRefused) {
            EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
        }
        if (r.outcome == kRefused) {
            EXPECT_EQ(mapping.h, nullptr);
            EXPECT_NE(nError, ERROR_SUCCESS);
        } else {
            ASSERT_NE(mapping.h, nullptr);
            EXPECT_EQ(nError, r.outcome == kFresh ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
            auto* p = static_cast<uint8_t*>(MapViewOfFile(mapping.h, FILE_MAP_WRITE, 0, 0, 0));
            ASSERT_NE(p, nullptr);
            // Made fresh, it is zeroed; made again under its holder, it keeps what the holder wrote.
            EXPECT_EQ(p[511999], r.outcome == kFresh ? 0 : 0x77);
            EXPECT_TRUE(UnmapViewOfFile(p));
        }
        if (!event.h) shm_unlink(platform::kernel::SharedObjectPath(name.c_str()).c_str());
    }
}

TEST(NamedEvent, SetInAnotherProcessWakesAMixedWait)
{
    const std::string name = UniqueName("ev");
    CHandle named(CreateEventA(nullptr, FALSE, FALSE, name.c_str()));
    CHandle local(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_NE(named.h, nullptr);
    ASSERT_NE(local.h, nullptr);
    HANDLE handles[2] = {named.h, local.h};
    const int pid = SpawnPeer({"set-event", name});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitExit(pid), 0);
    // Consumed: the auto-reset signal is gone; the local event still wakes the same wait.
    EXPECT_EQ(WaitForSingleObject(named.h, 0), WAIT_TIMEOUT);
    SetEvent(local.h);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    // A wait for all refuses an object of another process.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_FAILED);
}

TEST(NamedEvent, AutoResetSignalWakesOneOfTwoProcesses)
{
    const std::string name = UniqueName("one");
    CHandle event(CreateEventA(nullptr, FALSE, FALSE, name.c_str()));
    ASSERT_NE(event.h, nullptr);
    const int a = SpawnPeer({"wait-event", name, "1500"});
    const int b = SpawnPeer({"wait-event", name, "1500"});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    usleep(300 * 1000); // both in their waits
    SetEvent(event.h);
    const int nA = WaitExit(a);
    const int nB = WaitExit(b);
    EXPECT_EQ(nA + nB, 1) << nA << " " << nB;
}

TEST(NamedMutex, RecursiveOwnedByAThreadAndTimesOutOnTheProcessClock)
{
    const std::string name = UniqueName("mx");
    CHandle mutex(CreateMutexA(nullptr, TRUE, name.c_str()));
    ASSERT_NE(mutex.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0); // recursive
    {
        CHandle again(CreateMutexA(nullptr, FALSE, name.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        testkit::CManualClockScope clock;
        std::atomic<DWORD> nResult{0xDEAD};
        std::thread other([&] {
            nResult = WaitForSingleObject(again.h, 3000);
            EXPECT_FALSE(ReleaseMutex(again.h)); // not its owner
        });
        ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
        clock.AdvanceMs(2999);
        ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
        EXPECT_EQ(nResult.load(), 0xDEADu);
        clock.AdvanceMs(1);
        other.join();
        EXPECT_EQ(nResult.load(), WAIT_TIMEOUT);
    }
    EXPECT_TRUE(ReleaseMutex(mutex.h));
    EXPECT_TRUE(ReleaseMutex(mutex.h));
    EXPECT_FALSE(ReleaseMutex(mutex.h));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

// Another process holds the mutex: a 3000 ms wait times out on the manual clock; once that process dies holding
// it, the next wait owns it as abandoned.
TEST(NamedMutex, HeldByAPeerTimesOutThenAbandonedWhenItDies)
{
    struct Row {
        const char* pCmd;
        bool bKill;
    } rows[] = {{"hold-mutex", true}, {"die-holding", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCmd);
        const std::string name = UniqueName("peer");
        const std::string ready = UniqueName("ready");
        CHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
        CHandle held(CreateEventA(nullptr, FALSE, FALSE, ready.c_str()));
        ASSERT_NE(mutex.h, nullptr);
        const int pid = SpawnPeer({r.pCmd, name, ready});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(held.h, 10000), WAIT_OBJECT_0);
        if (r.bKill) {
            testkit::CManualClockScope clock;
            std::atomic<DWORD> nResult{0xDEAD};
            std::thread waiter([&] { nResult = WaitForSingleObject(mutex.h, 3000); });
            ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
            clock.AdvanceMs(2999);
            ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
            EXPECT_EQ(nResult.load(), 0xDEADu);
            clock.AdvanceMs(1);
            waiter.join();
            EXPECT_EQ(nResult.load(), WAIT_TIMEOUT);
            kill(pid, SIGKILL);
        }
        WaitExit(pid);
        HANDLE handles[2] = {held.h, mutex.h};
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_ABANDONED_0 + 1);
        EXPECT_TRUE(ReleaseMutex(mutex.h));
        EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0); // consistent again
        EXPECT_TRUE(ReleaseMutex(mutex.h));
    }
}

} // namespace
