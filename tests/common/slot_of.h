// The slot of a virtual operation in its class's table: tables keep their order because callers (hosts, the
// graph) go through slots, not names. Under the Itanium C++ ABI a pointer to a virtual member holds 1 + the
// slot's byte offset in the table.
#pragma once

#include <cstddef>
#include <cstring>

namespace testkit {

template <class F>
ptrdiff_t SlotOf(F pfn)
{
    static_assert(sizeof(F) == 2 * sizeof(ptrdiff_t), "Itanium member pointer");
    ptrdiff_t aWords[2];
    std::memcpy(aWords, &pfn, sizeof(aWords));
    return (aWords[0] - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

} // namespace testkit
