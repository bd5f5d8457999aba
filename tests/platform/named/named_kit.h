// What the named-object tests share: names of their own, the peer process and handles held for a scope.
#pragma once

#include <string>
#include <vector>

#include "platform/win/types.h"

namespace namedtest {

// A name of this test process, so that parallel test processes never meet.
std::string UniqueName(const char* pTag);

// Starts named_peer with the arguments: its process ID, or -1.
int SpawnPeer(const std::vector<std::string>& args);

// Holds a handle for the test's scope.
struct CHandle {
    explicit CHandle(HANDLE h = nullptr) : h(h) {}
    ~CHandle();
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE h;
};

bool NameExists(const std::string& name);

} // namespace namedtest
