// The engine's view of a topology (the generic one, nothing added) and the statistics part that the product
// topology carries beside it.
#pragma once

#include <cstdint>

#include "comp/libKXEng/graph/topo.h"

class CEngineTopo : public CTopo {};

// The accumulators of the engine's running figures. The product topology resets them at construction and at
// every Init.
class CEngineStat {
public:
    // The statistics server's record (2664 bytes).
    virtual int32_t GetServerRecord(void* pRecord) = 0;

    // Clears every figure and starts the life span from now.
    void ResetStat();
    // Clock time (ms) of the last reset.
    int64_t GetStatStartTime() const { return m_nStartTime; }

protected:
    ~CEngineStat() = default;

private:
    int64_t m_nStartTime = 0;
};
