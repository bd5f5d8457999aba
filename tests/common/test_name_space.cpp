// Every test program, and every helper process it starts, names its shared objects under a name space of its
// own, so that two test runs on one machine never meet on the fixed names that the product uses. The first
// process of a run picks the space from its process ID; the processes it starts inherit it through the
// environment.
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/win/named.h"

namespace {

constexpr const char* kVariable = "ZAVO_TEST_NAME_SPACE";

const bool s_bJoined = [] {
    const char* pInherited = std::getenv(kVariable);
    const std::string space = pInherited && *pInherited ? pInherited : "zt" + std::to_string(getpid()) + "_";
    setenv(kVariable, space.c_str(), 1);
    return platform::kernel::SetNameSpace(space.c_str());
}();

} // namespace
