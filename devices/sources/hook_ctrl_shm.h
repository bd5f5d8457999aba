// The hook control table: up to 32 entries that a hook process keeps in shared memory, each starting with its
// 32-bit key, searched by key under the table's own mutex. The engine never opens one (the hook source's pointer
// to it stays null), so every hook-info lookup of the host fails.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

class CHookCtrlShareMem {
public:
    static constexpr int kMaxEntries = 32;
    static constexpr uint32_t kEntrySize = 4;

    // hMutex is the table's mutex (closed by the destructor); pTable its kMaxEntries entries (kept by the caller).
    CHookCtrlShareMem(HANDLE hMutex, const uint8_t* pTable);
    ~CHookCtrlShareMem();
    CHookCtrlShareMem(const CHookCtrlShareMem&) = delete;
    CHookCtrlShareMem& operator=(const CHookCtrlShareMem&) = delete;

    // The index of the entry whose key the host's record starts with, or -1: no record, no such entry, or the
    // mutex not had within 3000 ms (logged).
    int FindInfo(const void* pRecord) const;

private:
    HANDLE m_hMutex;
    const uint8_t* m_pTable;
};
