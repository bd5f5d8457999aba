/*
 * Owns one read-only file descriptor and reads from it by offset. Open stores the descriptor and
 * size only after the regular-file check has passed, Close sets them back to -1 and 0, and a move
 * leaves its source in that same empty state, so a descriptor has one owner at a time.
 */
#include "platform/vsound/local_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vsound {

CLocalFile::CLocalFile(CLocalFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_nSize(std::exchange(other.m_nSize, 0))
{
}

CLocalFile& CLocalFile::operator=(CLocalFile&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_nSize = std::exchange(other.m_nSize, 0);
    }
    return *this;
}

bool CLocalFile::Open(const std::string& path, std::string* pWhy)
{
    Close();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It changes nothing for the
    // regular files that are kept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *pWhy = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *pWhy = "not a regular file";
        return false;
    }
    m_fd = fd;
    m_nSize = static_cast<uint64_t>(st.st_size);
    return true;
}

void CLocalFile::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_nSize = 0;
}

// pread takes its own offset and moves no shared file position, so reads do not disturb one
// another. The loop goes on after a partial read; on a closed file the count is 0.
size_t CLocalFile::ReadAt(uint64_t nOffset, void* pOut, size_t nBytes) const
{
    size_t nDone = 0;
    while (m_fd >= 0 && nDone < nBytes) {
        const ssize_t n = ::pread(m_fd, static_cast<char*>(pOut) + nDone, nBytes - nDone,
                                  static_cast<off_t>(nOffset + nDone));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        nDone += static_cast<size_t>(n);
    }
    return nDone;
}

} // namespace vsound
