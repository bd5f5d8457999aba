// The statistics server: a UDP responder that the engine carries and never starts. It holds no socket and no
// thread, so its destruction releases nothing.
#pragma once

class CStatServ {
public:
    bool IsStarted() const { return false; }
};
