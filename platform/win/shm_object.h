// Internal to the kernel layer: the POSIX shared-memory object behind a named mutex, event or file mapping.
//
// Each object is mapped whole: a 64-byte header (magic, kind, payload size, ready word), then the payload. POSIX
// shared memory counts no holders of its own, so every process that holds an object keeps a read lock (an open
// file description lock, which the kernel drops when the process ends, however it ends) on its holder byte, and
// every decision about an object's life is taken under a write lock on its set-up byte:
//  - open: an object that no process holds is left over from holders that are gone (or was just made), and is
//    made fresh, zeroed as a new kernel object would be; one that is held is used when its header is of the kind
//    asked for, refused when it is another kind of object or too small, and made again in place when its header
//    is no object's at all (damaged bytes);
//  - close: the last holder unlinks the name.
// Only regular files of this user that grant nothing to group or others are used, and their size is checked with
// fstat before they are mapped. Mappings are listed with the mapping guard, so that an object shrunk by another
// process reads as zeros instead of raising SIGBUS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/types.h"

namespace platform::kernel {

enum class EShmKind : uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

class CShmObject {
public:
    static constexpr size_t kHeaderSize = 64;

    CShmObject() = default;
    CShmObject(const CShmObject&) = delete;
    CShmObject& operator=(const CShmObject&) = delete;
    ~CShmObject();

    // Makes or opens the object of the name (null: an object private to the process); fnInit(payload) prepares
    // the payload of an object made fresh or again. ERROR_SUCCESS (made fresh), ERROR_ALREADY_EXISTS (opened one
    // that other holders keep) or the error that refused it.
    template <class Init>
    DWORD Open(const char* pName, EShmKind kind, size_t nPayload, Init fnInit)
    {
        return OpenWith(pName, kind, nPayload, [](const void* p, uint8_t* pPayload) {
            return (*static_cast<const Init*>(p))(pPayload);
        }, &fnInit);
    }

    uint8_t* Payload() const { return static_cast<uint8_t*>(m_pBase) + kHeaderSize; }
    int Fd() const { return m_fd; }

private:
    using FnInit = bool (*)(const void* pContext, uint8_t* pPayload);

    DWORD OpenWith(const char* pName, EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext);
    // With the set-up lock held: makes the object fresh, opens it or refuses it.
    DWORD OpenLocked(EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext);
    bool Map(int nFlags);
    // Writes the header and prepares the payload; the ready word goes last.
    bool Format(EShmKind kind, size_t nPayload, FnInit fnInit, const void* pContext);
    void Unmap();
    void CloseFd();

    std::string m_path;
    int m_fd = -1;
    bool m_bHolder = false; // holds the object's holder lock, so that its close may unlink the name
    void* m_pBase = nullptr;
    size_t m_nMapped = 0;
    bool m_bGuarded = false;
};

} // namespace platform::kernel
