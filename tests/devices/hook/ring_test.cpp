/*
 * Checks the ring reader from raw header bytes up to finished items, then the queues and the
 * control table around it. The wrap and truncation tests write a record with CRingWriter, adjust
 * the header or length field, pop into a buffer of exactly the record's length and compare the
 * bytes. The type test skips the ring and parses records directly. The control table test runs on
 * a manual clock, so its steps rely on the lookup thread being blocked before time moves.
 */
#include <atomic>
#include <climits>
#include <cstring>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "devices/sources/hook_ctrl_shm.h"
#include "devices/sources/hook_item_queue.h"
#include "devices/sources/hook_rec_in.h"
#include "devices/sources/hook_ring.h"
#include "devices/sources/shm_static_queue.h"
#include "devices/sources/wave_ipc_bridge.h"
#include "platform/win/blocked.h"
#include "platform/win/named.h"
#include "platform/win/thread.h"
#include "tests/common/testkit.h"
#include "tests/devices/hook/ring_image.h"

namespace {

using hookring::EPop;
using hooktest::CRingImage;
using hooktest::CRingWriter;
using hooktest::MakeRecord;

// Counts up from nStart and wraps as a byte, so 300 bytes run 1 to 255, then 0, 1 and on.
// Neighbouring bytes differ, which makes a shifted or wrongly wrapped copy show up in a
// comparison.
std::vector<uint8_t> Ramp(size_t n, uint8_t nStart = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), nStart);
    return v;
}

// Valid records anywhere in the ring, including ones whose length field or body straddles the end.
TEST(HookRing, PopsValidRecordsAndWrapsTheReadOffset)
{
    // The next read offset is the sum of offset and length, less 511984 once it reaches the end.
    // For the first row 511982 + 100 = 512082, which leaves 98, and the length field has two bytes
    // at the end and two at the start. A record of the full capacity comes back to its own offset,
    // 1000.
    struct Row {
        const char* pCase;
        uint32_t nAt;
        uint32_t nLength;
        int32_t nPending;
        uint32_t nNextRead;
    } rows[] = {
        {"length field straddles the end", 511982, 100, 1, 98},
        {"record ends at the end", 511884, 100, 1, 0},
        {"body straddles the end", 511900, 200, 2, 116},
        {"offset 511984 reads as 0", 511984, 40, 1, 40},
        {"full-length record wraps onto itself", 1000, hookring::kDataCapacity, hookring::kMaxPending, 1000},
        {"six pending", 0, 12, 6, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        CRingImage image;
        CRingWriter writer(image.View());
        // CRingWriter wraps only after it has stored a byte, so starting it at 511984 would write
        // past the image. The record goes to 0 instead, while the read offset below keeps 511984.
        writer.SetPosition(r.nAt == hookring::kDataCapacity ? 0 : r.nAt);
        const auto rec = MakeRecord(1, 7, Ramp(r.nLength - 12));
        writer.Write(rec);
        image.SetI32(hookring::kReadOffset, static_cast<int32_t>(r.nAt));
        // Replaces the count of 1 that the writer left, so a full pending count can be tested
        // without writing that many records.
        image.SetI32(hookring::kPending, r.nPending);
        // Set beforehand, so the 0 expected after the pop can only come from the pop itself.
        image.View()[hookring::kPopped] = 1;
        std::vector<uint8_t> dest(r.nLength);
        hookring::SPopInfo info;
        ASSERT_EQ(hookring::Pop(image.View(), dest.data(), r.nLength, &info), EPop::Popped);
        EXPECT_EQ(dest, rec);
        EXPECT_EQ(info.nPendingBefore, r.nPending);
        EXPECT_EQ(image.I32(hookring::kReadOffset), static_cast<int32_t>(r.nNextRead));
        EXPECT_EQ(image.I32(hookring::kPending), r.nPending - 1);
        EXPECT_EQ(image.View()[hookring::kPopped], 0);
        const auto parsed = hookring::ParseRecord(dest.data(), r.nLength);
        EXPECT_EQ(parsed.kind, hookring::EKind::Audio);
        EXPECT_EQ(parsed.nBufferId, 7u);
        EXPECT_EQ(parsed.nPayload, r.nLength - 12);
    }
}

// Hostile headers and length fields: nothing is taken, the ring stays as it was, nothing outside the image or
// the destination is touched (the sanitizers watch both, each sized exactly).
TEST(HookRing, RefusesHostileHeadersAndLengthsAndKeepsOversizedRecords)
{
    // Length 511985 is one more than the data area but still fits the 512000-byte destination, so
    // the refusal has to come from the ring's own limit. The last row is the opposite case: a
    // valid length of 1000 against a capacity of 999 gives TooBig, not Refused.
    struct Row {
        const char* pCase;
        int32_t nRead;
        int32_t nPending;
        uint32_t nLengthField;
        uint32_t nCapacity;
        EPop expected;
    } rows[] = {
        {"offset -1", -1, 1, 20, 512000, EPop::Refused},
        {"offset 511985", 511985, 1, 20, 512000, EPop::Refused},
        {"offset INT_MAX", INT_MAX, 1, 20, 512000, EPop::Refused},
        {"offset INT_MIN", INT_MIN, 1, 20, 512000, EPop::Refused},
        {"length 0", 0, 1, 0, 512000, EPop::Refused},
        {"length 11", 0, 1, 11, 512000, EPop::Refused},
        {"length 511985", 0, 1, 511985, 512000, EPop::Refused},
        {"length 512000", 0, 1, 512000, 512000, EPop::Refused},
        {"length 0xFFFFFFFF", 0, 1, 0xFFFFFFFFu, 512000, EPop::Refused},
        {"pending -1", 0, -1, 20, 512000, EPop::Refused},
        {"pending INT_MAX", 0, INT_MAX, hookring::kDataCapacity, 512000, EPop::Refused},
        {"pending 42666", 0, hookring::kMaxPending + 1, 20, 512000, EPop::Refused},
        {"pending 0", 0, 0, 20, 512000, EPop::Empty},
        {"oversized stays", 0, 1, 1000, 999, EPop::TooBig},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pCase);
        CRingImage image;
        image.SetI32(hookring::kReadOffset, r.nRead);
        // At 12 bytes for the smallest record, 511984 bytes hold at most 42665 records, so a count
        // of 42666 cannot be true.
        image.SetI32(hookring::kPending, r.nPending);
        hookring::WriteU32(image.View() + hookring::kHeaderSize, r.nLengthField);
        image.View()[hookring::kPopped] = 1;
        // Taken after the popped flag is set to 1, so the comparison also catches a failed pop
        // that clears the flag or moves an offset.
        std::vector<uint8_t> before(image.View(), image.View() + hookring::kHeaderSize);
        std::unique_ptr<uint8_t[]> dest(new uint8_t[r.nCapacity]);
        hookring::SPopInfo info;
        EXPECT_EQ(hookring::Pop(image.View(), dest.get(), r.nCapacity, &info), r.expected);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image.View()));
    }
}

// Every truncation of a valid record (a smaller length field) is refused below 12 and otherwise popped within
// its own length; the parse never reaches past it.
TEST(HookRing, EveryTruncationOfAValidRecordStaysInside)
{
    // The complete record is 30 bytes: the 12-byte head and an 18-byte format.
    const auto rec = MakeRecord(2, 0, hooktest::FormatPayload(3, 2, 48000, 32));
    for (uint32_t nLen = 0; nLen <= rec.size(); ++nLen) {
        // The second offset leaves 3 bytes before the end and so splits the length field 3 and 1.
        // The third leaves 17, which holds the head and 5 payload bytes, with the other 13 bytes
        // at the start.
        for (uint32_t nAt : {0u, hookring::kDataCapacity - 3, hookring::kDataCapacity - 17}) {
            SCOPED_TRACE(testing::Message() << nLen << " at " << nAt);
            CRingImage image;
            CRingWriter writer(image.View());
            writer.SetPosition(nAt);
            auto cut = rec;
            // Only the length field shrinks. All 30 bytes are still written, so a reader that went
            // past the stated length would pick up real payload and fail the zero check below.
            hookring::WriteU32(cut.data(), nLen);
            writer.Write(cut);
            std::unique_ptr<uint8_t[]> dest(new uint8_t[nLen ? nLen : 1]);
            hookring::SPopInfo info;
            // The capacity equals the stated length, so a length under 12 must be refused for
            // being too short, not for lack of room.
            const EPop result = hookring::Pop(image.View(), dest.get(), nLen, &info);
            if (nLen < 12) {
                EXPECT_EQ(result, EPop::Refused);
                continue;
            }
            ASSERT_EQ(result, EPop::Popped);
            const auto parsed = hookring::ParseRecord(dest.get(), nLen);
            EXPECT_EQ(parsed.nPayload, nLen - 12);
            bool bWanted = false;
            HookItemPtr pItem = HookItemFromRecord(parsed, &bWanted);
            ASSERT_TRUE(bWanted);
            ASSERT_TRUE(pItem);
            EXPECT_EQ(pItem->nLength, 18); // a short format record gives 18 zero bytes
            if (nLen < rec.size())
                EXPECT_TRUE(std::all_of(pItem->Data(), pItem->Data() + 18, [](uint8_t b) { return b == 0; }));
            else
                EXPECT_TRUE(std::equal(pItem->Data(), pItem->Data() + 18, rec.begin() + 12));
        }
    }
}

// When several type bits are set the lowest one decides: 0x3 is audio and 0x6 is format. The
// choice is made before the size is checked, so 0xC with 3 bytes is a volume record without an
// item and does not fall back to events. Volume needs exactly 4 bytes here, while 9 bytes of
// events yield an item of 4.
TEST(HookRing, TypeBitsChooseTheLowestKindAndItemsFollowTheirSizes)
{
    struct Row {
        uint32_t nType;
        uint32_t nPayload;
        hookring::EKind kind;
        int nItemKind; // -1: no item
        int nItemLength;
    } rows[] = {
        {0x0, 8, hookring::EKind::None, -1, 0},
        {0x10, 8, hookring::EKind::None, -1, 0},
        {0x1, 0, hookring::EKind::Audio, 1, 0},
        {0x3, 8, hookring::EKind::Audio, 1, 8},
        {0x6, 18, hookring::EKind::Format, 0, 18},
        {0x2, 10, hookring::EKind::Format, 0, 18},
        {0x4, 4, hookring::EKind::Volume, 2, 4},
        {0x4, 5, hookring::EKind::Volume, -1, 0},
        {0xC, 3, hookring::EKind::Volume, -1, 0},
        {0x8, 3, hookring::EKind::Events, -1, 0},
        {0x8, 9, hookring::EKind::Events, 3, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.nType << " " << std::dec << r.nPayload);
        const auto rec = MakeRecord(r.nType, 3, Ramp(r.nPayload));
        const auto parsed = hookring::ParseRecord(rec.data(), static_cast<uint32_t>(rec.size()));
        EXPECT_EQ(parsed.kind, r.kind);
        bool bWanted = false;
        HookItemPtr pItem = HookItemFromRecord(parsed, &bWanted);
        // Rows without an item must also report the record as unwanted; they end here because
        // there is no item to inspect.
        EXPECT_EQ(bWanted, r.nItemKind >= 0);
        if (r.nItemKind < 0) continue;
        ASSERT_TRUE(pItem);
        EXPECT_EQ(pItem->nKind, r.nItemKind);
        EXPECT_EQ(pItem->nLength, r.nItemLength);
        // A format payload under 18 bytes is left out, since its item holds zeros instead of the
        // bytes sent.
        if (r.nItemKind != 0 || r.nPayload >= 18) {
            EXPECT_EQ(std::memcmp(pItem->Data(), rec.data() + 12, static_cast<size_t>(r.nItemLength)), 0);
        }
    }
}

TEST(HookItemQueue, FullAt30MegabytesAndTheDataEventFollowsTheContent)
{
    CHookItemQueue queue;
    ASSERT_TRUE(queue.IsValid());
    EXPECT_EQ(WaitForSingleObject(queue.DataEvent(), 0), WAIT_TIMEOUT);
    // The queue counts 12 bytes on top of each item's data, so every item weighs 524288 and 60 of
    // them make exactly 31457280.
    const uint32_t nItem = 524288 - 12;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(queue.Push(NewHookItem(1, nullptr, 0, nItem))) << i;
    EXPECT_EQ(queue.TotalBytes(), 31457280u);
    // With the total at the limit, even an item without data is turned away, and the count stays
    // at 60.
    EXPECT_FALSE(queue.Push(NewHookItem(1, nullptr, 0, 0)));
    EXPECT_EQ(queue.Count(), 60);
    EXPECT_EQ(WaitForSingleObject(queue.DataEvent(), 0), WAIT_OBJECT_0);
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(queue.Pop());
    EXPECT_FALSE(queue.Pop());
    EXPECT_EQ(queue.TotalBytes(), 0u);
    EXPECT_EQ(WaitForSingleObject(queue.DataEvent(), 0), WAIT_TIMEOUT);
    // Clear has to reset the event as well as drop the items, or a waiter would wake to an empty
    // queue.
    ASSERT_TRUE(queue.Push(NewHookItem(2, nullptr, 0, 4)));
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(WaitForSingleObject(queue.DataEvent(), 0), WAIT_TIMEOUT);
}

// The ring's header fields that the reader owns, and its lines, under a mutex of this process.
TEST(SharedMemStaticQueue, StopWriteFormatConfirmAndPopLines)
{
    CRingImage image;
    CSharedMemStaticQueue queue(CreateMutexA(nullptr, FALSE, nullptr), image.View());
    testkit::CDebugOutputCapture debug;
    CRingWriter writer(image.View());
    // Each record is 20 bytes long. Six are pending at the first pop, which is the number its line
    // reports.
    for (uint32_t i = 0; i < 6; ++i) writer.Write(MakeRecord(1, i, Ramp(8)));
    std::vector<uint8_t> dest(512000);
    EXPECT_EQ(queue.Pop(dest.data(), 512000), 0);
    EXPECT_NE(debug.Joined().find("]: Data Packets too many -- 6!\n"), std::string::npos);
    EXPECT_EQ(queue.Pop(dest.data(), 0), -1);
    EXPECT_NE(debug.Joined().find("[Error][CSharedMemStaticQueue::Pop][PID: " +
                                  std::to_string(GetCurrentProcessId()) + "]: Invalid Member!\n"),
              std::string::npos);
    // A capacity of 10 cannot hold the 20-byte record. This pop and the one with capacity 0 both
    // leave the ring alone, so 5 records remain from the 6.
    EXPECT_EQ(queue.Pop(dest.data(), 10), -1);
    EXPECT_NE(debug.Joined().find("]: Buffer is Not enough!\n"), std::string::npos);
    EXPECT_EQ(queue.Pending(), 5);

    EXPECT_EQ(queue.ReceiveFormatConfirm(), 0);
    EXPECT_EQ(image.View()[hookring::kFormatConfirmed], 1);
    // Passing false only writes the flag as 0; the pending records survive it.
    EXPECT_EQ(queue.StopWrite(false), 0);
    EXPECT_EQ(image.View()[hookring::kStopWriting], 0);
    EXPECT_EQ(queue.Pending(), 5);
    // Passing true clears the rest of the header, including the format confirmation set above and
    // the pending count. The 5 remaining records are thereby dropped, and the next pop finds
    // nothing.
    EXPECT_EQ(queue.StopWrite(true), 0);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(image.View()[i], i == hookring::kStopWriting ? 1 : 0) << i;
    EXPECT_EQ(queue.Pop(dest.data(), 512000), -1);
    EXPECT_NE(debug.Joined().find("]: No datas!\n"), std::string::npos);
}

// The hook control table over a table of this process: the entry of the record's key, none for other keys, and
// a table mutex that another thread keeps makes the lookup give up after 3000 ms with its line.
TEST(HookCtrlShareMem, FindsTheRecordsKeyAndGivesUpAfterThreeSecondsOnItsMutex)
{
    std::vector<uint8_t> table(CHookCtrlShareMem::kMaxEntries * CHookCtrlShareMem::kEntrySize, 0);
    // The keys lie together at the start of the table, 4 bytes each, so entry 3 is at byte 12 and
    // entry 31 at byte 124.
    hookring::WriteU32(&table[4 * 3], 0x1234);
    hookring::WriteU32(&table[4 * 31], 0xBEEF);
    HANDLE hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    CHookCtrlShareMem ctrl(hMutex, table.data());
    // The first word of each pair is the key looked up; the 9 after 0x1234 does not affect the
    // match.
    const uint32_t aRecord[][2] = {{0x1234, 9}, {0xBEEF, 0}, {0x4321, 0}};
    EXPECT_EQ(ctrl.FindInfo(aRecord[0]), 3);
    EXPECT_EQ(ctrl.FindInfo(aRecord[1]), 31);
    EXPECT_EQ(ctrl.FindInfo(aRecord[2]), -1);
    EXPECT_EQ(ctrl.FindInfo(nullptr), -1);

    testkit::CManualClockScope clock;
    testkit::CDebugOutputCapture debug;
    // This thread holds the mutex, so the lookup needs a thread of its own: a Win32 mutex lets its
    // owner take it again without waiting.
    ASSERT_EQ(WaitForSingleObject(hMutex, 0), WAIT_OBJECT_0);
    // Starts at -2, which is neither an index nor the failure value, so an unfinished lookup can
    // be told from a failed one.
    std::atomic<int> nFound{-2};
    std::thread lookup([&] { nFound = ctrl.FindInfo(aRecord[0]); });
    // The clock may move only once the lookup is waiting; advancing earlier would start its 3000
    // ms from a later time.
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
    clock.AdvanceMs(2999);
    // Seeing the thread blocked again shows that 2999 ms did not end the wait, before the last
    // millisecond is added.
    ASSERT_TRUE(platform::WaitForBlockedThreads(1, 5000));
    EXPECT_EQ(nFound.load(), -2);
    clock.AdvanceMs(1);
    // Joining first makes sure that the result and the debug line are complete when they are read.
    lookup.join();
    EXPECT_EQ(nFound.load(), -1);
    EXPECT_EQ(debug.Joined(), "[Error][CHookCtrlShareMem::FindInfo][PID: " + std::to_string(GetCurrentProcessId()) +
                                  "]: Wait Timeout!\n");
    EXPECT_TRUE(ReleaseMutex(hMutex));
    // The hook source never opens a table: its lookups fail.
    CHookRecIn source;
    EXPECT_EQ(source.FindHookInfo(reinterpret_cast<const char16_t*>(aRecord[0])), -1);
}

} // namespace
