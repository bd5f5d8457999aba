// The other process of the named-object tests. Usage: named_peer <command> <name> [<name2>]
//   set-event E          opens event E and sets it
//   wait-event E MS      waits up to MS ms for event E: exit 0 when it came, 1 on time-out
//   hold-mutex M R       takes mutex M, sets event R, then sleeps until killed
//   die-holding M R      takes mutex M, sets event R, and exits without releasing it
//   hold-mapping M R B [X]
//                        opens (or makes) the 4096-byte mapping M, writes the byte B at offset 0 ("-" writes
//                        nothing) and sets event R; then waits for event X, closes its handles and exits 0 (without
//                        X: sleeps until killed). Exit 4 when the mapping was made here, 0 when it existed.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/win/named.h"
#include "platform/win/sync.h"

namespace {

int HoldMapping(int argc, char** argv)
{
    HANDLE hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[2]);
    const bool bMade = GetLastError() == ERROR_SUCCESS;
    auto* pView = hMapping ? static_cast<unsigned char*>(MapViewOfFile(hMapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
    if (!pView || !hReady) return 3;
    if (std::strcmp(argv[4], "-") != 0) pView[0] = static_cast<unsigned char>(std::atoi(argv[4]));
    SetEvent(hReady);
    if (argc < 6)
        for (;;) pause();
    HANDLE hExit = CreateEventA(nullptr, FALSE, FALSE, argv[5]);
    if (!hExit || WaitForSingleObject(hExit, 30000) != WAIT_OBJECT_0) return 3;
    UnmapViewOfFile(pView);
    for (HANDLE h : {hMapping, hReady, hExit}) CloseHandle(h);
    return bMade ? 4 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const char* pCmd = argv[1];
    if (!std::strcmp(pCmd, "set-event")) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, argv[2]);
        const int nResult = h && SetEvent(h) ? 0 : 3;
        if (h) CloseHandle(h);
        return nResult;
    }
    if (!std::strcmp(pCmd, "wait-event") && argc == 4) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, argv[2]);
        if (!h) return 3;
        const int nResult = WaitForSingleObject(h, static_cast<DWORD>(std::atoi(argv[3]))) == WAIT_OBJECT_0 ? 0 : 1;
        CloseHandle(h);
        return nResult;
    }
    if (!std::strcmp(pCmd, "hold-mapping") && argc >= 5) return HoldMapping(argc, argv);
    const bool bHold = !std::strcmp(pCmd, "hold-mutex");
    if ((bHold || !std::strcmp(pCmd, "die-holding")) && argc == 4) {
        HANDLE hMutex = CreateMutexA(nullptr, FALSE, argv[2]);
        HANDLE hReady = CreateEventA(nullptr, FALSE, FALSE, argv[3]);
        if (!hMutex || !hReady || WaitForSingleObject(hMutex, INFINITE) != WAIT_OBJECT_0) return 3;
        SetEvent(hReady);
        if (bHold)
            for (;;) pause();
        _exit(0); // the mutex stays owned by a thread that is gone
    }
    return 2;
}
