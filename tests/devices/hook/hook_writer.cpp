/*
 * Plays the writer's part against the named objects that the ring reader uses. Open has to succeed
 * first, since the other operations use its view and handles unchecked. Write builds a numbered
 * record, stores it under the ring mutex and wakes the reader; WriteAndDrain adds a wait on the
 * pending count. The audio payload and the expected samples come from one signal function, so
 * tests can compare converted output with what was sent.
 */
#include "tests/devices/hook/hook_writer.h"

#include <cmath>
#include <cstring>

#include "devices/sources/hook_ring.h"
#include "devices/sources/shm_reader.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/devices/hook/ring_image.h"
#include "tests/devices/support/wait_until.h"

namespace hooktest {
namespace {

float Signal(int i) { return static_cast<float>(0.5 * std::sin(i * 0.01)); }

// An abandoned wait also gives ownership: the previous owner ended while holding the mutex, and
// this thread must now release it.
bool Taken(DWORD n) { return n == WAIT_OBJECT_0 || n == WAIT_ABANDONED_0; }

} // namespace

CHookWriter::~CHookWriter()
{
    if (m_pView) UnmapViewOfFile(m_pView);
    for (HANDLE h : {m_hMapping, m_hDataEvent, m_hStopEvent, m_hRingMutex, m_hCreationMutex})
        if (h) CloseHandle(h);
}

bool CHookWriter::Open(int nId)
{
    using R = CWaveBufShareMemReader;
    m_hCreationMutex = CreateMutexA(nullptr, FALSE, R::ObjectName(R::kCreationMutexName, nId).c_str());
    // Handles stored before a failed return stay in the members and are closed by the destructor.
    if (!m_hCreationMutex || !Taken(WaitForSingleObject(m_hCreationMutex, 3000))) return false;
    m_hDataEvent = CreateEventA(nullptr, FALSE, FALSE, R::ObjectName(R::kDataEventName, nId).c_str());
    m_hStopEvent = CreateEventA(nullptr, FALSE, FALSE, R::ObjectName(R::kStopEventName, nId).c_str());
    m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, hookring::kMappingSize,
                                    R::ObjectName(R::kMappingName, nId).c_str());
    if (m_hMapping)
        m_pView = static_cast<uint8_t*>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, hookring::kMappingSize));
    ReleaseMutex(m_hCreationMutex);
    // The ring mutex name carries no ID, so writers of different IDs share this one mutex.
    m_hRingMutex = CreateMutexA(nullptr, FALSE, R::kRingMutexName);
    return m_hDataEvent && m_hStopEvent && m_pView && m_hRingMutex;
}

bool CHookWriter::Write(uint32_t nType, const std::vector<uint8_t>& payload)
{
    if (!Taken(WaitForSingleObject(m_hRingMutex, 3000))) return false;
    const bool bStopped = __atomic_load_n(m_pView + hookring::kStopWriting, __ATOMIC_ACQUIRE) != 0;
    // A stopped write uses up no buffer ID, because the increment sits in the skipped branch.
    if (!bStopped) CRingWriter(m_pView).Write(MakeRecord(nType, m_nNextId++, payload));
    ReleaseMutex(m_hRingMutex);
    if (!bStopped) SetEvent(m_hDataEvent);
    return !bStopped;
}

bool CHookWriter::WriteAndDrain(uint32_t nType, const std::vector<uint8_t>& payload)
{
    if (!Write(nType, payload)) return false;
    devtest::WaitUntil([&] { return hookring::LoadPending(m_pView) <= 0; });
    // A negative count ends the wait too, but only exactly 0 is success.
    return hookring::LoadPending(m_pView) == 0;
}

void CHookWriter::Scribble(const std::vector<uint8_t>& header)
{
    if (Taken(WaitForSingleObject(m_hRingMutex, 3000))) {
        // Only whole words are stored: 10 bytes write 8, and anything past the header is ignored.
        for (size_t i = 0; i + 4 <= header.size() && i < hookring::kHeaderSize; i += 4)
            __atomic_store_n(reinterpret_cast<uint32_t*>(m_pView + i), hookring::ReadU32(&header[i]),
                             __ATOMIC_RELEASE);
        ReleaseMutex(m_hRingMutex);
    }
    SetEvent(m_hDataEvent);
}

void CHookWriter::SignalData() { SetEvent(m_hDataEvent); }

void CHookWriter::SignalStop() { SetEvent(m_hStopEvent); }

std::vector<uint8_t> FloatAudioPayload(uint32_t nCaptureMs, int nFirst, int nFrames)
{
    std::vector<uint8_t> p(4 + static_cast<size_t>(nFrames) * 8);
    hookring::WriteU32(p.data(), nCaptureMs);
    for (int i = 0; i < nFrames * 2; ++i) {
        // nFirst counts stereo frames here, so frame 480 starts at signal index 960.
        const float x = Signal(nFirst * 2 + i);
        std::memcpy(&p[4 + 4 * static_cast<size_t>(i)], &x, 4);
    }
    return p;
}

int16_t ExpectedSample(int i) { return static_cast<int16_t>(std::trunc(static_cast<double>(Signal(i)) * 32767.0 + 0.5)); }

} // namespace hooktest
