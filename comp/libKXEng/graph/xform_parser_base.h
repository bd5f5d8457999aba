// The base of transform nodes: one input pin, one output pin, the node's own input and output types, and the
// mode-carry rule: whichever side is linked first fixes the mode, and the other side is then offered only that
// mode.
#pragma once

#include "comp/libKXEng/graph/parser_base.h"

class CXFormParserBase : public CParserBase {
public:
    ~CXFormParserBase() override;

    // 0x80000000 when the node's own types could not be made (out of memory); such a node refuses to join a
    // graph and answers its type and buffer operations with 0x80000000.
    int32_t GetConstructResult() const override;

    // One pin each way.
    int32_t GetInputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }
    int32_t GetOutputCount(int32_t* pnCount) override { return ReportCount(pnCount, 1); }

    // Pin 0 only (else, or for a null out pointer, 0x80000002): the node's GetInputTypeImpl/GetOutputTypeImpl.
    int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) override;
    // Pin 0 only (else 0x80000002); the node's CheckInputType/CheckOutputType refusal, else the type is copied
    // into the node's own type (a null type resets it).
    int32_t SetInputType(int32_t nPin, const CParStrmType* pType) override;
    int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) override;

    // Once the other side has a mode, only that mode is offered; before, push then pull.
    int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) override;
    // Stores the mode and accepts it.
    int32_t SetInputMode(int32_t nPin, int32_t nMode) override;
    // Stores the mode; refused (-1, the mode stays stored) when the input side has a different mode.
    int32_t SetOutputMode(int32_t nPin, int32_t nMode) override;

    // Pin 0 only (else, or for a null pointer, 0x80000002).
    int32_t GetInputId(int32_t nPin, int64_t* pnId) override;
    int32_t SetInputId(int32_t nPin, const int64_t* pnId) override;
    int32_t GetOutputId(int32_t nPin, int64_t* pnId) override;
    int32_t SetOutputId(int32_t nPin, const int64_t* pnId) override;

    // Count 1, flags 0, and one frame of the node's own type when it is PCM, else 1024 bytes. Pin 0 only (else,
    // or for a null record, 0x80000002).
    int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) override;
    int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) override;

    // What the concrete node offers and accepts.
    // 0 with the nIndex-th input type offered (one reference for the caller), 3 past the last.
    virtual int32_t GetInputTypeImpl(int32_t nIndex, CParStrmType** ppType) = 0;
    virtual int32_t GetOutputTypeImpl(int32_t nIndex, CParStrmType** ppType) = 0;
    // 0 when the type is acceptable; null (a reset) is always acceptable.
    virtual int32_t CheckInputType(const CParStrmType* pType) = 0;
    virtual int32_t CheckOutputType(const CParStrmType* pType) = 0;

protected:
    explicit CXFormParserBase(const char* pszName);

    // The node's own types, made empty by the constructor; null only when memory ran out.
    CRefHolder<CParStrmType> m_pInType;
    CRefHolder<CParStrmType> m_pOutType;
    int64_t m_nInId = -1;
    int64_t m_nOutId = -1;
    int32_t m_nInMode = LINK_MODE_NONE;
    int32_t m_nOutMode = LINK_MODE_NONE;
};
