/*
 * Opens or creates the POSIX shared memory behind a name and keeps one descriptor, through which
 * the lock, resize and write calls work until the destructor closes it. The name is not unlinked
 * here.
 */
#include "tests/common/raw_shm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/named.h"

namespace testkit {

CRawSharedObject::CRawSharedObject(const std::string& name, unsigned nMode, long nSize)
    : m_path(platform::kernel::SharedObjectPath(name.c_str()))
{
    m_fd = shm_open(m_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (m_fd < 0) return;
    // The umask trims the mode given to shm_open, and an existing object ignores it.
    fchmod(m_fd, static_cast<mode_t>(nMode));
    if (nSize >= 0) Resize(nSize);
}

CRawSharedObject::~CRawSharedObject()
{
    if (m_fd >= 0) close(m_fd);
}

bool CRawSharedObject::Hold()
{
    // F_OFD_SETLK requires l_pid to be 0.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0; // the holder byte
    lock.l_len = 1;
    return fcntl(m_fd, F_OFD_SETLK, &lock) == 0;
}

bool CRawSharedObject::Resize(long nSize) { return ftruncate(m_fd, nSize) == 0; }

bool CRawSharedObject::Write(long nAt, const std::vector<uint8_t>& bytes)
{
    return pwrite(m_fd, bytes.data(), bytes.size(), nAt) == static_cast<ssize_t>(bytes.size());
}

} // namespace testkit
