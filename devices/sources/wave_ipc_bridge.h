// The bridge between the hook process and the hook source: its thread waits on the shared data event, pops each
// record from the shared ring and turns it into an item of the local queue, which the hook source's data thread
// takes. Init opens the shared objects of one communicate ID; Stop (any thread) ends the bridge thread, Join waits
// for it and Close empties the queue and closes the shared objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/sources/hook_item_queue.h"
#include "devices/sources/hook_ring.h"
#include "devices/sources/shm_reader.h"
#include "devices/sources/thread_ex.h"

// Reads records from the reader's ring into its receive buffer.
class CWaveIpcDecoder {
public:
    static constexpr uint32_t kReceiveSize = 512000;

    explicit CWaveIpcDecoder(int nId) : m_nId(nId) {}
    // Allocates the receive buffer and opens the reader: 0 or -1.
    int Open();
    // The next record into *pRecord: 0, or -1 when nothing could be read.
    int ReadRecord(hookring::SRecord* pRecord);
    uint32_t LastBufferId() const { return m_nLastBufferId; }
    CWaveBufShareMemReader* Reader() const { return m_pReader.get(); }

private:
    int m_nId;
    std::unique_ptr<uint8_t[]> m_pReceive;
    uint32_t m_nLastBufferId = 0;
    std::unique_ptr<CWaveBufShareMemReader> m_pReader;
};

class CWaveIpcBridgeThread {
public:
    CWaveIpcBridgeThread();
    ~CWaveIpcBridgeThread();
    CWaveIpcBridgeThread(const CWaveIpcBridgeThread&) = delete;
    CWaveIpcBridgeThread& operator=(const CWaveIpcBridgeThread&) = delete;

    // nId, or a new random ID in 1..65535 for -1; 0 or -1.
    int Init(int nId);
    // Starts the bridge thread: 0, or -1 when it could not be started.
    int Start();
    // Ends the bridge thread's loop and the data thread's wait; marks the ring as stopped for the writer.
    int Stop();
    // Waits without limit for the bridge thread to end.
    void Join();
    // Empties the local queue and closes the shared objects.
    void Close();

    // The communicate ID, -1 before Init.
    int GetCommunicateID() const { return m_nId.load(); }
    CHookItemQueue* Queue() const { return m_pQueue.get(); }

    // The bridge thread's body.
    void Run();

private:
    std::unique_ptr<CHookItemQueue> m_pQueue;
    std::unique_ptr<CWaveIpcDecoder> m_pDecoder;
    CThreadEx<CWaveIpcBridgeThread> m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nId{-1};
};

// The local item for a record; null with *pbWanted false for a record that gives none (a volume record of
// another size, events under 4 bytes, no known type), null with *pbWanted true when out of memory.
HookItemPtr HookItemFromRecord(const hookring::SRecord& rec, bool* pbWanted);

// A communicate ID in 1..65535 from a generator seeded once per process.
int NewCommunicateId();
