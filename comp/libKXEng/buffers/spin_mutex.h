// The lock of critical sections of a few pointer moves that every frame takes several times (the pools' free
// lists). A waiter first spins briefly, since the holder is about to leave, and then sleeps on the mutex, so a
// holder of lower priority that was preempted still gets the processor back (the render and capture threads
// may run with real-time priority). Not recursive.
#pragma once

#include <mutex>

class CSpinMutex {
public:
    void Lock()
    {
        for (int nSpins = 0; nSpins < kSpins; ++nSpins) {
            if (m_mutex.try_lock()) return;
            Pause();
        }
        m_mutex.lock();
    }
    void Unlock() { m_mutex.unlock(); }

    // Scoped holding.
    class CHold {
    public:
        explicit CHold(CSpinMutex& lock) : m_lock(lock) { m_lock.Lock(); }
        ~CHold() { m_lock.Unlock(); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CSpinMutex& m_lock;
    };

private:
    static constexpr int kSpins = 64;

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::mutex m_mutex;
};
