// The bases of source nodes that run their own thread. Such a node takes output buffers with GetOutputBuffer
// and hands them on with its notify sink's DeliverOutput from that thread, which it starts in AfterStartParser
// and stops in BeforeStopParser.
#pragma once

#include "comp/libKXEng/graph/parser_base.h"

// A node driven by its own thread.
class CThreadParserBase : public CParserBase {
protected:
    explicit CThreadParserBase(const char* pszName) : CParserBase(pszName) {}
};

// A push source: no input, one output.
class CPushSrcParserBase : public CThreadParserBase {
public:
    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 0); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }

    // No input side and no identifiers: -1. The source produces on its own thread, so it has nothing to hand
    // out on request either.
    int32_t GetInputType(int32_t, int32_t, CParStrmType**) override { return RES_FAIL; }
    int32_t SetInputType(int32_t, const CParStrmType*) override { return RES_FAIL; }
    int32_t ProcessInput(int32_t, CDatBuf*) override { return RES_FAIL; }
    int32_t ProcessOutput(int32_t, CDatBuf*) override { return RES_FAIL; }
    int32_t GetInputBufferReq(int32_t, BufferReq*) override { return RES_FAIL; }
    int32_t GetInputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetInputId(int32_t, const int64_t*) override { return RES_FAIL; }
    int32_t GetOutputId(int32_t, int64_t*) override { return RES_FAIL; }
    int32_t SetOutputId(int32_t, const int64_t*) override { return RES_FAIL; }

    // The thread starts after every node has started: nothing to do here.
    int32_t StartParser() override { return RES_OK; }
    int32_t StopParser() override { return RES_OK; }
    uint32_t GetParserFlags() const override { return PARSER_FLAG_SOURCE | PARSER_FLAG_OWN_THREAD; }

protected:
    explicit CPushSrcParserBase(const char* pszName) : CThreadParserBase(pszName) {}
};
