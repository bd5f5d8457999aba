// The statistics server: a thread that would answer UDP requests with the topology's server record. The engine
// never starts it and never opens its socket, so it holds neither; its destruction releases a socket only if
// it held one.
#pragma once

#include "comp/libKXEng/base/sys_thread.h"

class CStatServ : public CSysThread {
public:
    CStatServ() = default;
    ~CStatServ() override;

    bool IsStarted() const { return GetThreadHandle() != nullptr; }
    bool HasSocket() const { return m_nSocket >= 0; }

private:
    int m_nSocket = -1; // no socket is ever opened
};
