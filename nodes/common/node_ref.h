// A counted reference held by a node: released when the holder goes or takes another one.
#pragma once

#include <utility>

#include "comp/libKXEng/buffers/buffers.h"

template <class T>
class CNodeRef {
public:
    CNodeRef() = default;
    ~CNodeRef() { Reset(); }
    CNodeRef(const CNodeRef&) = delete;
    CNodeRef& operator=(const CNodeRef&) = delete;
    CNodeRef(CNodeRef&& other) noexcept : m_p(other.Detach()) {}
    CNodeRef& operator=(CNodeRef&& other) noexcept
    {
        if (this != &other) Adopt(other.Detach());
        return *this;
    }

    // Takes a reference of its own to p (may be null) and drops the one held before.
    void Hold(T* p) { CRefPtr::Assign(&m_p, p); }
    // Takes over the caller's reference to p.
    void Adopt(T* p)
    {
        T* pOld = m_p;
        m_p = p;
        CRefPtr::Release(&pOld);
    }
    // Drops the held reference.
    void Reset() { CRefPtr::Release(&m_p); }
    // Hands the reference on to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }
    // For an out-parameter that delivers a reference: the old one is dropped first.
    T** Receive()
    {
        Reset();
        return &m_p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr; // counted
};
