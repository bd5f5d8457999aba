// A file that the host's sound configuration names, opened for reading: only a regular file is taken, and it is
// opened without blocking, so a FIFO, a device or a directory is refused at once instead of hanging the open or
// failing (or never ending) a read later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsound {

class CLocalFile {
public:
    CLocalFile() = default;
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;
    CLocalFile(CLocalFile&& other) noexcept;
    CLocalFile& operator=(CLocalFile&& other) noexcept;
    ~CLocalFile() { Close(); }

    // False, with the check that failed in *pWhy, when the path cannot be opened or is not a regular file.
    bool Open(const std::string& path, std::string* pWhy);
    void Close();
    // The size when it was opened.
    uint64_t Size() const { return m_nSize; }
    // Up to nBytes from nOffset on; the count read, short at the end of the file or on a read error.
    size_t ReadAt(uint64_t nOffset, void* pOut, size_t nBytes) const;

private:
    int m_fd = -1;
    uint64_t m_nSize = 0;
};

} // namespace vsound
