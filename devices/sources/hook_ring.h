// The ring of typed records that the hook process writes into the 512000-byte shared mapping, and its parsing.
// Parsing works on a plain buffer and takes no lock, so that tests and the fuzzer drive it directly; the
// shared-memory queue calls it while it holds the ring mutex.
//
// The mapping is another process's input: every field is read once, every offset and length is checked against
// the data area before it is used, and nothing here reads or writes outside the 512000 bytes.
//
// Rules for the writer process (the reader relies on them):
//  1. Open or create the named objects (same names and suffix) while holding the creation mutex.
//  2. Write whole records back to back in the data area from the write offset, wrapping byte-wise at 511984,
//     while holding the ring mutex. Raise the pending count by one per record; never overwrite unread data.
//  3. Signal the data event after writing.
//  4. Start with a format record before any audio; keep buffer IDs consecutive from 0.
//  5. Keep a record within 511984 bytes (12-byte head included).
//  6. Write nothing while stop writing is set; the reader zeroes the header when it sets it.
//  7. Signal the stop event to end the reader's bridge thread.
#pragma once

#include <cstdint>

namespace hookring {

constexpr uint32_t kMappingSize = 512000;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kDataCapacity = kMappingSize - kHeaderSize; // 511984
constexpr uint32_t kRecordHead = 12;
// Records are at least 12 bytes, so the ring can never hold more than this many.
constexpr int32_t kMaxPending = static_cast<int32_t>(kDataCapacity / kRecordHead); // 42665

// Header offsets.
constexpr uint32_t kReadOffset = 0;
constexpr uint32_t kWriteOffset = 4;
constexpr uint32_t kPending = 8;
constexpr uint32_t kPopped = 12;
constexpr uint32_t kFormatConfirmed = 13;
constexpr uint32_t kStopWriting = 14;

// Type bits of a record; the lowest set bit decides.
constexpr uint32_t kTypeAudio = 0x1;
constexpr uint32_t kTypeFormat = 0x2;
constexpr uint32_t kTypeVolume = 0x4;
constexpr uint32_t kTypeEvents = 0x8;

enum class EPop {
    Popped,
    Empty,   // no record pending
    Refused, // the header or the length field cannot be right: nothing is taken
    TooBig,  // a record longer than the destination: it stays
};

struct SPopInfo {
    int32_t nPendingBefore = 0;
    uint32_t nLength = 0; // of the popped (or refused, too big) record
};

// Pending count as the writer left it (one atomic load; the bridge reads it without the mutex).
int32_t LoadPending(const uint8_t* pView);

// Pops the record at the read offset into pDest (nCapacity bytes): advances the read offset, clears the popped
// byte and lowers the pending count. pView is the whole 512000-byte mapping.
EPop Pop(uint8_t* pView, uint8_t* pDest, uint32_t nCapacity, SPopInfo* pInfo);

// What a popped record carries.
enum class EKind { None = -1, Format = 0, Audio = 1, Volume = 2, Events = 3 };

struct SRecord {
    EKind kind = EKind::None;
    uint32_t nBufferId = 0;
    const uint8_t* pPayload = nullptr;
    uint32_t nPayload = 0;
};

// Splits a popped record (nLength bytes, 12..511984) into its head and payload.
SRecord ParseRecord(const uint8_t* pRecord, uint32_t nLength);

// Little-endian field access.
uint32_t ReadU32(const uint8_t* p);
void WriteU32(uint8_t* p, uint32_t n);

} // namespace hookring
