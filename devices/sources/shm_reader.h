// Opens the named objects of one communicate ID that the hook process writes through: data and stop events,
// the 512000-byte mapping and its creation mutex, and the ring over the mapping. Closing (the destructor) closes
// them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/sources/shm_static_queue.h"
#include "platform/win/types.h"

class CWaveBufShareMemReader {
public:
    // Base names of the shared objects; all but the ring mutex get "_<id>" appended (nothing for ID 0).
    static constexpr const char* kDataEventName = "F6ECEFEB21584f5bAD366202F33FEEFF";
    static constexpr const char* kStopEventName = "342C126EE6864f469D1B43AF45A6B6B5";
    static constexpr const char* kMappingName = "0330E54883034cc09B65176546EB5F75";
    static constexpr const char* kCreationMutexName = "D51E696A3B394c2e82C9F08E421A91FE";
    static constexpr const char* kRingMutexName = "BF417C0B58584fceAF53D412C3B2FB93";

    // The name of a suffixed object for the given ID.
    static std::string ObjectName(const char* pBase, int nId);

    explicit CWaveBufShareMemReader(int nId);
    ~CWaveBufShareMemReader();
    CWaveBufShareMemReader(const CWaveBufShareMemReader&) = delete;
    CWaveBufShareMemReader& operator=(const CWaveBufShareMemReader&) = delete;

    // 0 or -1 (the objects could not be made or opened: everything opened is closed again).
    int Open();

    // Waits for data: 0 at once while more than 3 records are pending (unless bMustWait), else waits for the data
    // event, the named stop event or this reader's own stop event (*pbWaited); 0 means data, anything else ends
    // the bridge.
    int WaitForData(bool bMustWait, bool* pbWaited);
    // Wakes WaitForData for good: another process could take the auto-reset named stop signal.
    void SignalOwnStop();
    void SignalNamedStop();

    CSharedMemStaticQueue* Queue() const { return m_pQueue.get(); }

private:
    void Close();

    int m_nId;
    HANDLE m_hDataEvent = nullptr;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hMapping = nullptr;
    HANDLE m_hCreationMutex = nullptr;
    HANDLE m_hOwnEvent = nullptr;
    uint8_t* m_pView = nullptr;
    std::unique_ptr<CSharedMemStaticQueue> m_pQueue;
};
