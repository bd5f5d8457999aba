// A member that holds one counted reference and releases it when it goes: the owner never pairs AddRef and
// Release by hand. Move-only. It reads like the raw pointer it replaces (->, comparisons, passing it where a
// T* is expected), so code written against a raw counted member keeps compiling.
//
// Taking a reference in:   Assign(p) adds one of its own; Attach(p) takes over the caller's.
// Giving it out:           Detach() hands the reference on and leaves the holder empty.
// Out parameters:          Put() empties the holder and gives the slot to a call that writes a new reference,
//                          as in pAlloc->Alloc(buf.Put()).
#pragma once

#include <cstddef>
#include <utility>

template <class T>
class CRefHolder {
public:
    CRefHolder() = default;
    CRefHolder(std::nullptr_t) {}
    CRefHolder(const CRefHolder&) = delete;
    CRefHolder& operator=(const CRefHolder&) = delete;
    CRefHolder(CRefHolder&& other) noexcept : m_p(other.Detach()) {}
    CRefHolder& operator=(CRefHolder&& other) noexcept
    {
        if (this != &other) Attach(other.Detach());
        return *this;
    }
    ~CRefHolder() { Release(); }

    // A holder that takes over the caller's reference to p. Marked nodiscard: called through a holder by
    // mistake (holder.Adopt(p)), it would make a second holder and drop it, releasing p there and then.
    [[nodiscard]] static CRefHolder Adopt(T* p)
    {
        CRefHolder holder;
        holder.m_p = p;
        return holder;
    }

    // Takes a reference to p (may be null) first, then drops the old one: safe when both are the same.
    template <class U>
    void Assign(U* p)
    {
        if (p != nullptr) p->AddRef();
        Attach(p);
    }
    // Takes over the caller's reference to p (may be null) and drops the old one.
    void Attach(T* p)
    {
        T* pOld = m_p;
        m_p = p;
        if (pOld != nullptr) pOld->Release();
    }
    // The reference, handed on to the caller; the holder is empty afterwards.
    T* Detach() { return std::exchange(m_p, nullptr); }
    // Drops the reference, if any.
    void Release() { Attach(nullptr); }
    // Empties the holder and returns its slot, for a call that writes a new reference through a T**.
    T** Put()
    {
        Release();
        return &m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    operator T*() const { return m_p; }

private:
    T* m_p = nullptr;
};
