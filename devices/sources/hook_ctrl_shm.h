// The hook control table: a shared table of up to 32 entries searched by key. Nothing in the engine opens it,
// so every lookup fails.
#pragma once

class CHookCtrlShareMem {
public:
    // -1: the table is not open.
    int FindInfo(int nKey) const;
};
