// The base of renderer (sink) nodes: one input, no output, and a clock that render devices provide.
#pragma once

#include "comp/libKXEng/graph/parser_base.h"

class CRndBase : public CParserBase {
public:
    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 0); }

    // No output side, and no identifiers to give: -1. SetInputId stores nothing and gives 0.
    int32_t GetOutputType(int32_t, int32_t, CParStrmType**) override { return RES_FAIL; }
    int32_t SetOutputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_FAIL; }
    int32_t GetInputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetInputId(int32_t, const int64_t*) override { return RES_OK; }
    int32_t GetOutputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetOutputId(int32_t, const int64_t*) override { return RES_FAIL; }
    int32_t GetOutputBufferReq(int32_t, BufferReq*) override { return RES_FAIL; }
    uint32_t GetParserFlags() const override { return PARSER_FLAG_RENDERER; }

    // The render clock in 100-ns units: -1 unless the render node keeps one.
    virtual int32_t GetClockTime(int64_t*) { return RES_FAIL; }

protected:
    explicit CRndBase(const char* pszName) : CParserBase(pszName) {}
};
