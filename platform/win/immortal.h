// Process-lifetime state that is never destroyed: made on first use in static storage, with no destructor to
// run at exit or unload. Threads (the timer thread, a host's thread that still logs) may use such state while
// static destructors run, and since the state holds no heap memory while idle, unloading leaks nothing.
#pragma once

#include <new>
#include <utility>

namespace platform {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args)
    {
        new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    T& operator*() { return *Get(); }
    T* operator->() { return Get(); }

private:
    T* Get() { return std::launder(reinterpret_cast<T*>(m_storage)); }
    alignas(T) unsigned char m_storage[sizeof(T)];
};

} // namespace platform
