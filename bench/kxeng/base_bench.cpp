// Costs that every frame pays: a log line through the host callback, and one event hand-off between threads.
#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "comp/libKXEng/base/log.h"
#include "platform/win/sync.h"

namespace {

// Swallows the formatted line, so the log benchmark pays for KXLog and the callback hand-over but
// for no output. The event benchmark instead bounces a signal between two threads, making one
// iteration a full round trip.
void IgnoreLine(const char16_t*) {}

void BM_LogLineToCallback(benchmark::State& state)
{
    SetLogCallback(IgnoreLine);
    int i = 0;
    for (auto _ : state) KXLog("[Info][CAutoEnc][SetCodec] nCodec: %d, bAuto: %d\n", i++, 1);
    SetLogCallback(nullptr);
}
BENCHMARK(BM_LogLineToCallback);

void BM_EventPingPong(benchmark::State& state)
{
    // Both events are auto-reset and start unsignalled, so each wait consumes one signal and the
    // threads strictly alternate.
    HANDLE hPing = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE hPong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> bStop{false};
    std::thread peer([&] {
        for (;;) {
            WaitForSingleObject(hPing, INFINITE);
            if (bStop) break;
            SetEvent(hPong);
        }
    });
    for (auto _ : state) {
        SetEvent(hPing);
        WaitForSingleObject(hPong, INFINITE);
    }
    // Set before the last signal: otherwise the peer could wake, see false, answer and wait again,
    // and join would never return.
    bStop = true;
    SetEvent(hPing);
    peer.join();
    CloseHandle(hPing);
    CloseHandle(hPong);
}
BENCHMARK(BM_EventPingPong);

void BM_CriticalSectionUncontended(benchmark::State& state)
{
    CRITICAL_SECTION cs;
    for (auto _ : state) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }
}
BENCHMARK(BM_CriticalSectionUncontended);

} // namespace
