// The hook process's side of the shared objects, following the writer rules: opens the objects of a communicate
// ID under the creation mutex, writes whole records into the ring under the ring mutex and signals the data
// event. Used by the tests in process and by the writer program as another process.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/types.h"

namespace hooktest {

class CHookWriter {
public:
    CHookWriter() = default;
    ~CHookWriter();
    CHookWriter(const CHookWriter&) = delete;
    CHookWriter& operator=(const CHookWriter&) = delete;

    bool Open(int nId);
    // Writes one record (type bits, payload) with the next buffer ID and signals; false when stop writing is set
    // or the ring mutex could not be had.
    bool Write(uint32_t nType, const std::vector<uint8_t>& payload);
    // Write, then waits (real time, 5 s at most) until the reader has taken every pending record: a stream's
    // signals then never coalesce, as with a writer that writes every 10 ms.
    bool WriteAndDrain(uint32_t nType, const std::vector<uint8_t>& payload);
    // Writes raw bytes over the header (hostile writer) and signals.
    void Scribble(const std::vector<uint8_t>& header);
    void SignalData();
    void SignalStop();
    uint8_t* View() const { return m_pView; }
    HANDLE RingMutex() const { return m_hRingMutex; }
    HANDLE CreationMutex() const { return m_hCreationMutex; }
    HANDLE StopEvent() const { return m_hStopEvent; }
    uint32_t NextBufferId() const { return m_nNextId; }
    void SetNextBufferId(uint32_t n) { m_nNextId = n; }

private:
    HANDLE m_hCreationMutex = nullptr;
    HANDLE m_hRingMutex = nullptr;
    HANDLE m_hDataEvent = nullptr;
    HANDLE m_hStopEvent = nullptr;
    HANDLE m_hMapping = nullptr;
    uint8_t* m_pView = nullptr;
    uint32_t m_nNextId = 0;
};

// A 10 ms record of 48000 Hz stereo float: the capture time, then 480 frames of a known signal starting at
// sample index nFirst.
std::vector<uint8_t> FloatAudioPayload(uint32_t nCaptureMs, int nFirst, int nFrames = 480);
// The 16-bit value the signal gives at sample index i (after conversion).
int16_t ExpectedSample(int i);

} // namespace hooktest
