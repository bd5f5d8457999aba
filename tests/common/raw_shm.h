// A named object's shared memory as another process of the same user may handle it, for the tests of named
// objects and of their users.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

// The shared-memory object behind a named object (under this process's name space) as a plain file, as a careless
// or hostile process of the same user sees it: made when missing, with the mode and (unless -1) the size given.
// It takes no part in the objects' holder locks unless asked to hold the object.
class CRawSharedObject {
public:
    CRawSharedObject(const std::string& name, unsigned nMode = 0600, long nSize = -1);
    ~CRawSharedObject();
    CRawSharedObject(const CRawSharedObject&) = delete;
    CRawSharedObject& operator=(const CRawSharedObject&) = delete;
    bool IsOpen() const { return m_fd >= 0; }
    // Takes a holder's lock, as an open handle of another process would.
    bool Hold();
    bool Resize(long nSize);
    // Writes the bytes at the offset of the file.
    bool Write(long nAt, const std::vector<uint8_t>& bytes);

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace testkit
