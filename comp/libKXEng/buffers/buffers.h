// Reference-counted objects that flow through the graph: the counting base, poolable blocks, memory blocks
// (CDatBlk), buffer descriptors (CDatBuf), the pools that recycle them, the allocators that fill the pools, and
// a FIFO of references.
//
// Counting: a new object starts at count 0; whoever creates it calls AddRef once and owns that reference.
// Counts change with atomic operations only, so every object here may be shared between the graph's threads.
//
// Pools: every pooled block holds a counted reference to its pool, and the pool holds its free blocks. The
// allocator's destructor closes the pool, which breaks that cycle: free blocks are deleted at once, blocks still
// in use when their last reference goes, and the pool with the last of them. Free blocks are recycled oldest
// first and their memory is not cleared, so a pool that has grown allocates nothing any more, and taking or
// giving back a block takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "comp/libKXEng/buffers/lock_free_ring.h"
#include "comp/libKXEng/buffers/ptr_ring.h"
#include "comp/libKXEng/buffers/ref_holder.h"
#include "comp/libKXEng/buffers/spin_mutex.h"
#include "platform/win/sync.h"
#include "zavo_result.h"

class CParStrmType;

// The flags word of a CDatBuf. A stage that makes a fresh buffer sets the word whole; a stage that passes a
// buffer on adds bits.
constexpr uint32_t DBF_EOS = 0x2;         // the buffer ends the current stream
constexpr uint32_t DBF_TSO = 0x4;         // the sequence value holds a valid media time
constexpr uint32_t DBF_STAMP = 0x8;       // the timestamp holds the capture or arrival time
constexpr uint32_t DBF_LOST = 0x20;       // the frame is missing: conceal it
constexpr uint32_t DBF_ST = 0x80;         // a new stream type is attached: reconfigure for it
constexpr uint32_t DBF_UID = 0x100;       // the user words hold the sender's 64-bit user id
constexpr uint32_t DBF_UIDPKT = 0x200;    // set together with DBF_UID by the user-id receive calls
constexpr uint32_t DBF_TYPE1 = 0x400;     // the host passed the packet with packet type 1
constexpr uint32_t DBF_MUTE = 0x800;      // the packet's speaker is switched off
constexpr uint32_t DBF_NOTNEED = 0x1000;  // no new input: take the next frame from the decoder's own buffer
constexpr uint32_t DBF_FIRST = 0x2000;    // first frame after a reset of the jitter buffer
constexpr uint32_t DBF_SILENT = 0x4000;   // no audio to pass on (after the end of a voice stream, or a filler)
constexpr uint32_t DBF_NODATA = 0x8000;   // the upstream had no frame yet

// The counting base.
class CRefObj {
public:
    CRefObj() = default;
    CRefObj(const CRefObj&) = delete;
    CRefObj& operator=(const CRefObj&) = delete;
    virtual ~CRefObj() = default;

    // Returns the new count.
    virtual int32_t AddRef();
    // Returns the new count; at 0 the object deletes itself.
    virtual int32_t Release();

    int32_t GetRefCount() const { return m_nRef.load(std::memory_order_relaxed); }

protected:
    // Drops one reference and returns the new count.
    int32_t DropRef();

    std::atomic<int32_t> m_nRef{0};
};

// Release-and-null and assignment of held references, for any counted type (allocators included, whose count
// lives in their CRefObj part).
class CRefPtr {
public:
    // Releases the held reference, if any, and nulls the pointer.
    template <class T>
    static void Release(T** ppObj)
    {
        if (ppObj == nullptr || *ppObj == nullptr) return;
        T* pObj = *ppObj;
        *ppObj = nullptr;
        pObj->Release();
    }

    // Takes a reference to pNew (may be null) first, then drops the old one: safe when both are the same.
    template <class T, class U>
    static void Assign(T** ppObj, U* pNew)
    {
        if (pNew != nullptr) pNew->AddRef();
        Release(ppObj);
        *ppObj = pNew;
    }

    // Makes a T with one reference for *ppObj and lets fnSetUp(T*) prepare it; the object is handed out only
    // when that returns 0, and its result is returned. 0x80000001 for a null out pointer, 0x80000000 without
    // memory.
    template <class T, class SetUp>
    static int32_t Create(T** ppObj, SetUp fnSetUp)
    {
        if (ppObj == nullptr) return RES_NULLPOINTER;
        *ppObj = nullptr;
        T* pObj = new (std::nothrow) T();
        if (pObj == nullptr) return RES_OUTOFMEMORY;
        pObj->AddRef();
        int32_t nRes = fnSetUp(pObj);
        if (nRes != RES_OK)
            pObj->Release();
        else
            *ppObj = pObj;
        return nRes;
    }
};

class CRefBlkAllocRef;

// A block that can live in a pool. Its last Release resets it and hands it back to its pool; a block made
// outside any pool is deleted instead.
class CRefBlk : public CRefObj {
public:
    CRefBlk();
    // Drops the reference to the owner pool.
    ~CRefBlk() override;

    int32_t Release() override;
    // Called before the block goes back to its pool. Returns 0.
    virtual int32_t Reset() { return 0; }

    bool IsStandalone() const { return m_bStandalone; }

protected:
    bool m_bStandalone = false;

private:
    friend class CRefBlkAllocRef;
    CRefHolder<CRefBlkAllocRef> m_pPool; // null for a standalone block
};

// A piece of heap memory. Recycled blocks keep their old contents; a new block starts zeroed.
class CDatBlk : public CRefBlk {
public:
    // A standalone block of nSize bytes with one reference: 0, or -1 (negative size, null out, no memory).
    static int32_t Create(CDatBlk** ppBlk, int32_t nSize);
    // A block of nSize bytes with count 0, for a pool's factory; null when nSize is negative or memory runs out.
    static CDatBlk* NewBlock(int32_t nSize);

    int32_t GetSize() const { return m_nSize; }
    uint8_t* GetData() const { return m_pData.get(); }

private:
    CDatBlk() = default;
    int32_t m_nSize = 0;
    std::unique_ptr<uint8_t[]> m_pData;
};

// The descriptor that nodes hand to each other: a range of a memory block and the properties of its data.
// Offset and length always stay inside the block: the setters refuse a range that would pass its end.
class CDatBuf : public CRefBlk {
public:
    CDatBuf();
    ~CDatBuf() override;

    // A cleared standalone descriptor with one reference; true when it was made.
    static bool Create(CDatBuf** ppBuf);

    // Clears the range, releases the memory block and the stream type, and zeroes every attribute. Returns 0.
    int32_t Reset() override;

    // Attaches pBlk (may be null; one reference taken first) with the given range and drops the old block:
    // 0, or -1 when the range is negative or passes the block's end (nothing changes then).
    int32_t SetDatBlk(CDatBlk* pBlk, int32_t nOffset, int32_t nLen);
    // SetDatBlk that takes over the caller's reference to pBlk instead of adding one (the per-frame path: a
    // block fresh from its pool goes straight into the descriptor). A refused range releases that reference.
    int32_t AttachDatBlk(CDatBlk* pBlk, int32_t nOffset, int32_t nLen);
    // The block with one added reference (null when none), offset and length; every out pointer may be null.
    int32_t GetDatBlk(CDatBlk** ppBlk, int32_t* pnOffset, int32_t* pnLen) const;
    bool HasDatBlk() const { return m_pBlk != nullptr; }
    // Block data + offset and the length: 0, or -1 with 0 and null without a block. Out pointers may be null.
    int32_t GetData(int32_t* pnLen, uint8_t** ppData) const;
    // Bytes from the offset to the block's end; 0 without a block.
    int32_t GetCapacity() const;

    int32_t GetOffset() const { return m_nOffset; }
    int32_t GetLength() const { return m_nLength; }
    // 0, or -1 when nLen is negative or above GetCapacity (the length stays).
    int32_t SetLength(int32_t nLen);

    // Copies the sequence value, timestamp, stream key, flags, stream type (shared) and user words; the
    // memory block and range stay. 0x80000001 for a null source.
    int32_t CopyProps(const CDatBuf* pSrc);
    // CopyProps, then shares the source's memory block and range. 0x80000001 for a null source.
    int32_t CopyFrom(const CDatBuf* pSrc);

    // Attaches pType (may be null; one reference taken first) and drops the old type. Returns 0.
    int32_t SetStrmType(CParStrmType* pType);
    // The type with one added reference, null when none; 0x80000001 for a null out pointer.
    int32_t GetStrmType(CParStrmType** ppType) const;

    int64_t GetSeqValue() const { return m_nSeqValue; }
    void SetSeqValue(int64_t nValue) { m_nSeqValue = nValue; }
    int64_t GetTimestamp() const { return m_nTimestamp; }
    void SetTimestamp(int64_t nTime) { m_nTimestamp = nTime; }
    int64_t GetStreamKey() const { return m_nStreamKey; }
    void SetStreamKey(int64_t nKey) { m_nStreamKey = nKey; }
    uint32_t GetFlags() const { return m_nFlags; }
    void SetFlags(uint32_t nFlags) { m_nFlags = nFlags; }
    void AddFlags(uint32_t nFlags) { m_nFlags |= nFlags; }

    // The two user words: the sender's user id (low half first) on received packets with DBF_UID, the side
    // values of their path elsewhere. Either out pointer may be null.
    int32_t GetUID(int32_t* pnLo, int32_t* pnHi) const;
    void SetUID(int32_t nLo, int32_t nHi)
    {
        m_nUserLo = nLo;
        m_nUserHi = nHi;
    }

private:
    int32_t m_nOffset = 0;
    int32_t m_nLength = 0;
    CRefHolder<CDatBlk> m_pBlk;
    int64_t m_nSeqValue = 0;
    int64_t m_nTimestamp = 0;
    int64_t m_nStreamKey = 0;
    uint32_t m_nFlags = 0;
    CRefHolder<CParStrmType> m_pType;
    int32_t m_nUserLo = 0;
    int32_t m_nUserHi = 0;
};

// The factory a pool asks for new blocks.
class CRefBlkAllocCB {
public:
    // A new block with count 0, or null.
    virtual CRefBlk* CreateBlock() = 0;

protected:
    ~CRefBlkAllocCB() = default;
};

// The pool shared by one allocator and every block it made. Blocks are taken and given back without a lock: the
// free list is a chain of lock-free rings, oldest first, and a block comes back into the newest, which has room
// for every block the pool made (a pool that grows past it adds a ring of twice the size; the older rings empty
// and stay, so no pointer into them ever dangles). A brief leaf lock (nothing else is locked under it; blocks are
// deleted only after it is left) serves the rare paths: making blocks, counting waiters, Init and Close. Callers
// that wait for a free block count themselves as waiters and sleep on a semaphore; a block coming back releases
// it once per waiter, and each waiter competes again.
class CRefBlkAllocRef : public CRefObj {
public:
    explicit CRefBlkAllocRef(CRefBlkAllocCB* pFactory);
    ~CRefBlkAllocRef() override;

    // 0 with the oldest free block (one reference for the caller); an empty pool that waits blocks until a block
    // comes back or the pool closes, one that does not wait makes a new block. 1 with null on a closed pool or
    // when no block can be made; 0x80000001 for a null out pointer.
    int32_t Alloc(CRefBlk** ppBlk);
    // Sets the wait flag and adds nCount new blocks (at least one for a waiting pool, which could not serve its
    // first Alloc otherwise). 0, or 0x80000000 when a block could not be made (those made so far stay) or a
    // waiting pool has no semaphore to wait on (nothing changes then).
    int32_t Init(int32_t nCount, bool bWaitWhenEmpty);
    // Marks the pool closed, forgets the factory, deletes every free block and wakes every waiting Alloc.
    void Close();

    // Exact while no block is taken or given back.
    int32_t GetFreeCount() const;
    int32_t GetWaiterCount() const;

private:
    friend class CRefBlk;
    using CFreeRing = CLockFreeRing<CRefBlk>;
    static constexpr int kMaxRings = 32;

    // Takes a released block back (deletes it once the pool is closed).
    void Free(CRefBlk* pBlk);
    // The oldest free block, null when none.
    CRefBlk* PopFree();
    // With m_lock held: PopFree that waits for a block on its way into the list; null only when the list is empty.
    CRefBlk* PopSettledLocked();
    // Lists a block that this pool made; the Locked form with m_lock held.
    void PushFree(CRefBlk* pBlk);
    void PushFreeLocked(CRefBlk* pBlk);
    bool TryPushFree(CRefBlk* pBlk);
    // With m_lock held: adds a newest ring with room for twice the blocks made; false when it cannot be made.
    bool GrowFreeListLocked();
    // With m_lock held: a new block from the factory, owned by this pool and with room for it in the free list;
    // null when none.
    CRefBlk* CreateLocked();
    // With m_lock held: the waiters, no longer counted, to be woken once the lock is left.
    int32_t TakeWaitersLocked() { return m_nWaiters.exchange(0, std::memory_order_relaxed); }
    // Wakes every counted waiter; called after leaving the lock.
    void WakeWaiters(int32_t nWaiters);
    // Pops and deletes every free block. bDropOwner: the pool is being destroyed and must not be released again by
    // its blocks.
    void DeleteFree(bool bDropOwner);

    mutable CSpinMutex m_lock;
    HANDLE m_hFreeSem; // counting semaphore, 0 to 0x7fffffff; null when it could not be made
    // Changed under m_lock; read without it by a block coming back.
    std::atomic<int32_t> m_nWaiters{0};
    // The free list's rings, oldest first; each is added once, under m_lock, and published by m_nRings.
    std::unique_ptr<CFreeRing> m_apRings[kMaxRings];
    std::atomic<int32_t> m_nRings{0};
    int32_t m_nMade = 0;        // under m_lock: blocks this pool made, the room its newest ring keeps
    CRefBlkAllocCB* m_pFactory; // under m_lock; not counted; null once the allocator is gone
    bool m_bWaitWhenEmpty = false; // under m_lock
    std::atomic<bool> m_bClosed{false};
};

// An allocator: owns a pool and makes its blocks. References to allocators go through the CRefObj part.
class CRefBlkAlloc : public CRefBlkAllocCB, public CRefObj {
public:
    // Creates the pool with this allocator as its factory (no pool when memory runs out: Init then fails).
    CRefBlkAlloc();
    // Closes the pool and drops it.
    ~CRefBlkAlloc() override;

    // A bare CRefBlk.
    CRefBlk* CreateBlock() override;
    // The pool's Init; 0x80000000 without a pool.
    virtual int32_t Init(int32_t nCount, bool bWaitWhenEmpty);

    // The pool's Alloc; 1 with null without a pool.
    int32_t Alloc(CRefBlk** ppBlk);
    CRefBlkAllocRef* GetPool() const { return m_pPool; }

protected:
    // Closes the pool. Each derived allocator calls it first in its destructor, so that no Alloc on another
    // thread can reach a factory that is half destroyed.
    void ClosePool();

private:
    CRefHolder<CRefBlkAllocRef> m_pPool;
};

// Makes memory blocks of one size.
class CDatBlkAlloc : public CRefBlkAlloc {
public:
    ~CDatBlkAlloc() override { ClosePool(); }

    // A CDatBlk of the block size (0 before Init).
    CRefBlk* CreateBlock() override;
    // Refused with -1: the block size must be given.
    int32_t Init(int32_t nCount, bool bWaitWhenEmpty) override;
    // Stores the block size, then runs the pool's Init. -1 for a negative size.
    virtual int32_t Init(int32_t nSize, int32_t nCount, bool bWaitWhenEmpty);

    int32_t Alloc(CDatBlk** ppBlk);
    int32_t GetBlockSize() const { return m_nBlockSize.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_nBlockSize{0};
};

// Makes cleared buffer descriptors.
class CDatBufAlloc : public CRefBlkAlloc {
public:
    ~CDatBufAlloc() override { ClosePool(); }

    CRefBlk* CreateBlock() override;
    int32_t Alloc(CDatBuf** ppBuf);
};

// A plain FIFO of references, without a lock; it allocates only when it grows past its largest size so far.
class CRefList {
public:
    CRefList() = default;
    CRefList(const CRefList&) = delete;
    CRefList& operator=(const CRefList&) = delete;
    // Releases every entry.
    ~CRefList();

    // Appends pObj with a reference of its own: 0, 0x80000001 for null, 0x80000000 when the list cannot grow.
    int32_t Push(CRefObj* pObj);
    // 0 with the oldest entry, whose reference passes to the caller; 1 with null when empty.
    int32_t Pop(CRefObj** ppObj);
    // Releases every entry. Returns 0.
    int32_t Clear();
    int32_t GetCount() const { return m_ring.GetCount(); }

private:
    CPtrRing<CRefObj> m_ring;
};

// A locked FIFO of references. The NoLock forms serve a caller that holds GetLock itself, or a queue used by
// one thread only.
class CRefQueue {
public:
    CRefQueue() { InitializeCriticalSection(&m_cs); }
    CRefQueue(const CRefQueue&) = delete;
    CRefQueue& operator=(const CRefQueue&) = delete;
    // Releases every entry.
    ~CRefQueue();

    int32_t Push(CRefObj* pObj);
    int32_t Pop(CRefObj** ppObj);
    // Pop for a queue whose entries are all of type T.
    template <class T>
    int32_t Pop(T** ppObj)
    {
        return PopAs(ppObj, &CRefQueue::Pop);
    }
    int32_t Clear();
    int32_t GetCount() const;
    // Push, then release the oldest entries while more than nCap are queued, all under one hold of the lock so a
    // bounded queue never shows more than nCap. Returns what Push returns (the trim runs either way); *pnCount,
    // when given, receives the count left.
    int32_t PushCapped(CRefObj* pObj, int32_t nCap, int32_t* pnCount = nullptr);

    int32_t PushNoLock(CRefObj* pObj) { return m_list.Push(pObj); }
    int32_t PopNoLock(CRefObj** ppObj) { return m_list.Pop(ppObj); }
    template <class T>
    int32_t PopNoLock(T** ppObj)
    {
        return PopAs(ppObj, &CRefQueue::PopNoLock);
    }
    int32_t ClearNoLock() { return m_list.Clear(); }
    int32_t GetCountNoLock() const { return m_list.GetCount(); }

    CRITICAL_SECTION* GetLock() { return &m_cs; }

private:
    template <class T>
    int32_t PopAs(T** ppObj, int32_t (CRefQueue::*pfnPop)(CRefObj**))
    {
        if (ppObj == nullptr) return RES_NULLPOINTER;
        CRefObj* pObj = nullptr;
        int32_t nRes = (this->*pfnPop)(&pObj);
        *ppObj = static_cast<T*>(pObj);
        return nRes;
    }

    CRefList m_list;
    mutable CRITICAL_SECTION m_cs;
};
