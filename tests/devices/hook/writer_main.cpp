// The hook process of the cross-process tests. Usage: hook_writer <command> <id> [<ready event>]
//   stream ID          format 48000/2 float, four 10 ms records, volume 50, two more; then waits (30 s at most)
//                      until the reader sets stop writing, and exits 0 when the header was zeroed
//   hold-ring ID R     takes the ring mutex, sets event R, sleeps until killed
//   die-ring ID R      takes the ring mutex, sets event R, exits holding it
//   hold-creation ID R takes the creation mutex, sets event R, sleeps until killed
//   open-ring ID R     opens the ring mutex without taking it, sets event R, sleeps until killed
//   engine-die ID R    opens the reader's objects of ID as an engine does, writes a format and an audio record
//                      into the ring, sets event R, sleeps until killed
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "devices/sources/hook_ring.h"
#include "devices/sources/shm_reader.h"
#include "devices/sources/wave_ipc_bridge.h"
#include "platform/win/clock.h"
#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/devices/hook/hook_writer.h"
#include "tests/devices/hook/ring_image.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const char* pCmd = argv[1];
    const int nId = std::atoi(argv[2]);
    if (!std::strcmp(pCmd, "stream")) {
        hooktest::CHookWriter writer;
        if (!writer.Open(nId)) return 3;
        writer.WriteAndDrain(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32));
        for (int k = 0; k < 4; ++k) writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k));
        usleep(200 * 1000);
        writer.WriteAndDrain(hookring::kTypeVolume, {50, 0, 0, 0});
        for (int k = 4; k < 6; ++k) writer.WriteAndDrain(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 480 * k));
        for (int i = 0; i < 30000; ++i) {
            if (__atomic_load_n(writer.View() + hookring::kStopWriting, __ATOMIC_ACQUIRE)) {
                for (uint32_t b = 0; b < hookring::kHeaderSize; ++b)
                    if (b != hookring::kStopWriting && writer.View()[b] != 0) return 4;
                return 0;
            }
            usleep(1000);
        }
        return 5;
    }
    if (argc < 4) return 2;
    using R = CWaveBufShareMemReader;
    if (!std::strcmp(pCmd, "engine-die")) {
        CWaveIpcBridgeThread engine;
        hooktest::CHookWriter writer;
        HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
        if (engine.Init(nId) != 0 || !writer.Open(nId) || !hReady ||
            !writer.Write(hookring::kTypeFormat, hooktest::FormatPayload(3, 2, 48000, 32)) ||
            !writer.Write(hookring::kTypeAudio, hooktest::FloatAudioPayload(timeGetTime(), 0)))
            return 3;
        SetEvent(hReady);
        for (;;) pause();
    }
    const bool bCreation = !std::strcmp(pCmd, "hold-creation");
    const bool bOpenOnly = !std::strcmp(pCmd, "open-ring");
    HANDLE hMutex = bCreation ? CreateMutexA(nullptr, FALSE, R::ObjectName(R::kCreationMutexName, nId).c_str())
                              : CreateMutexA(nullptr, FALSE, R::kRingMutexName);
    HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
    if (!hMutex || !hReady) return 3;
    const DWORD nWait = bOpenOnly ? WAIT_OBJECT_0 : WaitForSingleObject(hMutex, 10000);
    if (nWait != WAIT_OBJECT_0 && nWait != WAIT_ABANDONED_0) return 3;
    SetEvent(hReady);
    if (!std::strcmp(pCmd, "die-ring")) _exit(0);
    for (;;) pause();
}
