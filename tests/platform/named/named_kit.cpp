/*
 * Makes per-process names, starts the peer program, closes held handles, and looks names up
 * directly in POSIX shared memory, bypassing the handle functions.
 */
#include "tests/platform/named/named_kit.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/win/named.h"
#include "platform/win/sync.h"
#include "tests/common/testkit.h"

namespace namedtest {

std::string UniqueName(const char* pTag)
{
    static int s_nSerial = 0;
    return std::string("zavo_named_test_") + pTag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(++s_nSerial);
}

int SpawnPeer(const std::vector<std::string>& args) { return testkit::SpawnProgram(ZAVO_NAMED_PEER, args); }

CHandle::~CHandle()
{
    // A test that closes h early must null it, or it is closed twice.
    if (h) CloseHandle(h);
}

bool NameExists(const std::string& name)
{
    // Without O_CREAT the probe cannot create the name it looks for.
    const int fd = shm_open(platform::kernel::SharedObjectPath(name.c_str()).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}

} // namespace namedtest
