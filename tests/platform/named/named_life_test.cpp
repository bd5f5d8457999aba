// The life of named objects across processes: an object lives while any process holds it, what a killed process
// left is made fresh for the next one, a damaged mutex is taken over or made again at once, and an object that
// another process shrinks under a view reads as zeros instead of ending this process.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/raw_shm.h"
#include "tests/common/testkit.h"
#include "tests/platform/named/named_kit.h"

namespace {

using namespace namedtest;
using testkit::WaitExit;

HANDLE OpenMapping(const std::string& name, DWORD nSize = 4096)
{
    return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, nSize, name.c_str());
}

// The first byte of the mapping as a new view shows it.
int FirstByte(HANDLE hMapping)
{
    auto* p = static_cast<uint8_t*>(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!p) return -1;
    const int n = p[0];
    UnmapViewOfFile(p);
    return n;
}

// The peer and this process each hold the mapping in turn: whichever goes first, the object lives on with the
// other holder (a new open finds what the first wrote), and the name goes with the last.
TEST(NamedObjectLife, LivesWhileAnyProcessHoldsItAndGoesWithTheLast)
{
    for (const bool bPeerFirst : {true, false}) {
        SCOPED_TRACE(bPeerFirst ? "the peer makes it and ends first" : "this process makes it and closes first");
        const std::string name = UniqueName("life");
        const std::string ready = UniqueName("ready");
        const std::string leave = UniqueName("leave");
        CHandle readyEvent(CreateEventA(nullptr, FALSE, FALSE, ready.c_str()));
        CHandle leaveEvent(CreateEventA(nullptr, FALSE, FALSE, leave.c_str()));
        CHandle mine(bPeerFirst ? nullptr : OpenMapping(name));
        if (!bPeerFirst) {
            ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
        }
        const int pid = SpawnPeer({"hold-mapping", name, ready, "90", leave});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(readyEvent.h, 10000), WAIT_OBJECT_0);
        if (bPeerFirst) {
            mine.h = OpenMapping(name);
            EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
            SetEvent(leaveEvent.h);
            EXPECT_EQ(WaitExit(pid), 4); // it made the object
        } else {
            CloseHandle(mine.h);
            mine.h = nullptr;
        }
        EXPECT_TRUE(NameExists(name));
        CHandle again(OpenMapping(name));
        ASSERT_NE(again.h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(FirstByte(again.h), 90);
        CloseHandle(again.h);
        again.h = nullptr;
        if (bPeerFirst) {
            CloseHandle(mine.h);
            mine.h = nullptr;
        } else {
            SetEvent(leaveEvent.h);
            EXPECT_EQ(WaitExit(pid), 0); // it found the object
        }
        EXPECT_FALSE(NameExists(name));
    }
}

// A process killed while it alone held its objects leaves their names behind; the next open makes each fresh,
// as a new kernel object: a zeroed mapping, a free mutex (not abandoned: nobody else ever waited on it).
TEST(NamedObjectLife, ObjectsOfAKilledSoleHolderAreMadeFresh)
{
    for (const bool bMutex : {false, true}) {
        SCOPED_TRACE(bMutex ? "mutex held when killed" : "mapping written before the kill");
        const std::string name = UniqueName("dead");
        const std::string ready = UniqueName("ready");
        CHandle readyEvent(CreateEventA(nullptr, FALSE, FALSE, ready.c_str()));
        const int pid = bMutex ? SpawnPeer({"hold-mutex", name, ready}) : SpawnPeer({"hold-mapping", name, ready, "90"});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(readyEvent.h, 10000), WAIT_OBJECT_0);
        kill(pid, SIGKILL);
        EXPECT_EQ(WaitExit(pid), 128 + SIGKILL);
        EXPECT_TRUE(NameExists(name));
        CHandle object(bMutex ? CreateMutexA(nullptr, FALSE, name.c_str()) : OpenMapping(name));
        ASSERT_NE(object.h, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        if (bMutex) {
            EXPECT_EQ(WaitForSingleObject(object.h, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(object.h));
        } else {
            EXPECT_EQ(FirstByte(object.h), 0);
        }
    }
}

std::vector<uint8_t> OwnerWord(uint64_t nOwner)
{
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &nOwner, 8);
    return bytes;
}

// Damage to a held mutex costs no wait: an owner word that names no live thread is taken over as abandoned at
// once, and a header that is no object's is made again by the next open, for every holder.
TEST(NamedMutex, DamagedBytesAreTakenOverOrMadeAgainAtOnce)
{
    const int nGone = SpawnPeer({"no-such-command", "x"});
    ASSERT_GT(nGone, 0);
    ASSERT_EQ(WaitExit(nGone), 2);
    const uint64_t nSelf = static_cast<uint64_t>(getpid()) << 32;
    struct Row {
        const char* pCase;
        long nAt;
        std::vector<uint8_t> bytes;
        bool bHeaderDamaged;
    } rows[] = {
        {"owner word of all ones", 64, OwnerWord(~0ull), false},
        {"owner word of a process that ended", 64, OwnerWord(static_cast<uint64_t>(nGone) << 32 | nGone), false},
        {"owner word of a thread this process does not have", 64, OwnerWord(nSelf | 0x7FFFFFF0u), false},
        {"header and owner word overwritten", 0, std::vector<uint8_t>(80, 0xA5), true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        const std::string name = UniqueName("damaged");
        CHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
        ASSERT_NE(mutex.h, nullptr);
        testkit::CRawSharedObject raw(name);
        ASSERT_TRUE(raw.Write(r.nAt, r.bytes));
        if (r.bHeaderDamaged) {
            CHandle again(CreateMutexA(nullptr, FALSE, name.c_str()));
            ASSERT_NE(again.h, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
            EXPECT_EQ(WaitForSingleObject(again.h, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(ReleaseMutex(again.h));
        } else {
            EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_ABANDONED_0);
            EXPECT_TRUE(ReleaseMutex(mutex.h));
        }
        EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0); // consistent again, for the first handle too
        EXPECT_TRUE(ReleaseMutex(mutex.h));
    }
}

// Another process shrinks an object under this one: the next access reads zeros instead of raising SIGBUS, the
// view reports itself lost, and mutex and event keep working on their own pages.
TEST(NamedObjectLife, ShrunkUnderThisProcessReadsZerosInsteadOfFaulting)
{
    for (const long nSize : {0L, 64L, 4096L}) {
        SCOPED_TRACE(nSize);
        const std::string name = UniqueName("shrunk");
        CHandle mapping(OpenMapping(name, 512000));
        auto* p = static_cast<uint8_t*>(MapViewOfFile(mapping.h, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(p, nullptr);
        p[0] = 0x11;
        p[511999] = 0x5A;
        testkit::CRawSharedObject raw(name);
        ASSERT_TRUE(raw.Resize(nSize));
        EXPECT_EQ(p[511999], 0);
        EXPECT_FALSE(platform::kernel::IsViewIntact(p));
        p[0] = 0x22; // lands on a private page
        EXPECT_EQ(p[0], 0x22);
        EXPECT_TRUE(UnmapViewOfFile(p));
    }
    const std::string mutexName = UniqueName("shrunk_mutex");
    const std::string eventName = UniqueName("shrunk_event");
    CHandle mutex(CreateMutexA(nullptr, FALSE, mutexName.c_str()));
    CHandle event(CreateEventA(nullptr, FALSE, FALSE, eventName.c_str()));
    ASSERT_TRUE(testkit::CRawSharedObject(mutexName).Resize(0));
    ASSERT_TRUE(testkit::CRawSharedObject(eventName).Resize(0));
    EXPECT_EQ(WaitForSingleObject(mutex.h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.h));
    EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event.h));
    EXPECT_EQ(WaitForSingleObject(event.h, 0), WAIT_OBJECT_0);
}

// The guard takes only faults inside the named objects' mappings: a SIGBUS anywhere else still ends the process.
TEST(NamedObjectLife, ABusErrorOutsideTheNamedObjectsStillEndsTheProcess)
{
    const std::string name = UniqueName("guarded");
    CHandle mapping(OpenMapping(name)); // the guard is in place from the first mapping on
    ASSERT_NE(mapping.h, nullptr);
    const std::string other = platform::kernel::SharedObjectPath(UniqueName("unguarded").c_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = shm_open(other.c_str(), O_RDWR | O_CREAT, 0600);
        void* p = fd >= 0 && ftruncate(fd, 4096) == 0 ? mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
        shm_unlink(other.c_str());
        if (p == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(3);
        const volatile uint8_t* pByte = static_cast<const uint8_t*>(p);
        (void)*pByte;
        _exit(5); // survived the fault
    }
    const int nExit = WaitExit(pid);
    ASSERT_NE(nExit, 3) << "set-up";
    // SIGBUS without sanitizers; a sanitizer's own handler reports the fault and exits or aborts instead.
    EXPECT_NE(nExit, 5) << "survived the fault";
    EXPECT_GT(nExit, 0) << nExit;
}

} // namespace
