// Mappings of shared objects that another process can shrink under us: the next access to a page past the object's
// new end raises SIGBUS. Every such mapping is listed here; a SIGBUS inside a listed mapping replaces the whole
// mapping by private zero pages and marks it lost, so the access goes on reading zeros (and writing into pages
// no other process sees) and the owner learns of it through IsMappingIntact. A SIGBUS anywhere else goes to the
// handler that was installed before (or ends the process, as without this guard).
#pragma once

#include <cstddef>

namespace platform::kernel {

// Lists a mapping of nLen bytes at pBase (installing the handler on first use); false when the list is full.
bool GuardMapping(void* pBase, size_t nLen);
// Takes it off the list; call before unmapping it.
void UnguardMapping(void* pBase);
// Whether the listed mapping holding p still shows its shared object (true for an address in no listed mapping).
bool IsMappingIntact(const void* p);

} // namespace platform::kernel
