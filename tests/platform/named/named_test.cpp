#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/blocked.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

extern char** environ;

namespace {

// A name of this test process, so that parallel test processes never meet.
std::string UniqueName(const char* pTag)
{
    static int s_nSerial = 0;
    return std::string("zavo_named_test_") + pTag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++s_nSerial);
}

pid_t SpawnPeer(std::vector<std::string> args)
{
    args.insert(args.begin(), ZAVO_NAMED_PEER);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, ZAVO_NAMED_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitExit(pid_t pid)
{
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid) return -1;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// Holds a handle for the test's scope.
struct CHandle {
    explicit CHandle(HANDLE h = nullptr) : h(h) {}
    ~CHandle()
    {
        if (h) CloseHandle(h);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE h;
};

bool NameExists(const std::string& name)
{
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST(NamedMapping, NewIsZeroedSecondOpenSharesItAndTheCreatorUnlinks)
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
    // The view outlives the handle; the name goes with the creator's handle.
    CloseHandle(map1.h);
    map1.h = nullptr;
    EXPECT_EQ(p1[511999], 0x5A);
    EXPECT_FALSE(NameExists(name));
    EXPECT_TRUE(UnmapViewOfFile(p1));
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

// Objects that another process of this user could have left: each is refused, none is mapped past its end.
TEST(NamedMapping, RefusesShortForeignModeOtherKindAndHalfMadeObjects)
{
    struct Row {
        const char* pCase;
        mode_t nMode;
        off_t nSize;
        bool bEventFirst;
    } rows[] = {
        {"short", 0600, 4096, false},
        {"group-readable", 0640, 1 << 20, false},
        {"other-writable", 0602, 1 << 20, false},
        {"half-made", 0600, 1 << 20, false}, // zeros: no ready word
        {"other-kind", 0600, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        const std::string name = UniqueName("bad");
        CHandle event;
        int fd = -1;
        if (r.bEventFirst) {
            event.h = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
            ASSERT_NE(event.h, nullptr);
        } else {
            fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, r.nMode), 0);
            ASSERT_EQ(ftruncate(fd, r.nSize), 0);
        }
        EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 512000, name.c_str()),
                  nullptr);
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
        if (fd >= 0) {
            close(fd);
            shm_unlink(("/" + name).c_str());
        }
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
    pid_t pid = SpawnPeer({"set-event", name});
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
    pid_t a = SpawnPeer({"wait-event", name, "1500"});
    pid_t b = SpawnPeer({"wait-event", name, "1500"});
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
        pid_t pid = SpawnPeer({r.pCmd, name, ready});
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
