// A thread that runs one member function of its owner.
#pragma once

#include "comp/libKXEng/base/sys_thread.h"

template <class T>
class CThreadEx : public CSysThread {
public:
    using Body = void (T::*)();
    CThreadEx(T* pOwner, Body pfnBody) : m_pOwner(pOwner), m_pfnBody(pfnBody) {}
    ~CThreadEx() override { StopThread(); }

    // 0 when the thread runs.
    int Start() { return StartThread(); }
    // Waits without limit for the body to return.
    void Join() { StopThread(); }

protected:
    DWORD SysThreadProc() override
    {
        (m_pOwner->*m_pfnBody)();
        return 0;
    }

private:
    T* m_pOwner;
    Body m_pfnBody;
};
