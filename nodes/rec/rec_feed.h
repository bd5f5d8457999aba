// What a render device needs of the call recorder (CRec): whether it records, and one input to feed. The recorder
// derives from it; a render device holds it without owning it.
#pragma once

#include <cstdint>

class CDatBuf;

class IRecorderFeed {
public:
    virtual bool IsRecording() const = 0;
    // A rendered frame for recorder input nInput (2 to 6), or null for a gap. Runs on the render thread.
    virtual int32_t ProcessInput(int32_t nInput, CDatBuf* pBuf) = 0;

protected:
    ~IRecorderFeed() = default;
};
