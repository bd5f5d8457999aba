// Every test program, and every helper process it starts, names its shared objects under a name space of its
// own, so that two test runs on one machine never meet on the fixed names that the product uses. The first
// process of a run picks the space from its process ID; the processes it starts inherit it through the
// environment. When that first process ends, what is left in its space (the objects of helper processes that a
// test killed) goes with it.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/win/named.h"

namespace {

constexpr const char* kVariable = "ZAVO_TEST_NAME_SPACE";
constexpr const char* kShmFolder = "/dev/shm";

char g_szSpace[16] = "";

void RemoveLeftovers()
{
    DIR* pDir = opendir(kShmFolder);
    if (!pDir) return;
    const size_t nLen = std::strlen(g_szSpace);
    while (const dirent* pEntry = readdir(pDir))
        if (std::strncmp(pEntry->d_name, g_szSpace, nLen) == 0) shm_unlink((std::string("/") + pEntry->d_name).c_str());
    closedir(pDir);
}

const bool s_bJoined = [] {
    const char* pInherited = std::getenv(kVariable);
    if (pInherited && *pInherited) return platform::kernel::SetNameSpace(pInherited);
    const std::string space = "zt" + std::to_string(getpid()) + "_";
    if (!platform::kernel::SetNameSpace(space.c_str())) return false;
    std::strncpy(g_szSpace, space.c_str(), sizeof(g_szSpace) - 1);
    setenv(kVariable, space.c_str(), 1);
    std::atexit(&RemoveLeftovers);
    return true;
}();

} // namespace
