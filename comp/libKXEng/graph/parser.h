// The node ("parser") interface that every processing node of the graph implements, and the notify interface
// through which a node reaches the graph node that wraps it.
//
// Results: 0 success, 1 false, 3 no more items or nothing now, 4 more input needed, -1 failure, 0x80000000 out
// of memory, 0x80000001 null pointer, 0x80000002 invalid argument (above all a bad pin).
#pragma once

#include <cstdint>

#include "comp/libKXEng/buffers/buffers.h"
#include "comp/libKXEng/buffers/strm_type.h"
#include "zavo_engine_types.h"

class CTopoCtx;

// Bits of GetParserFlags.
constexpr uint32_t PARSER_FLAG_SOURCE = 0x1;       // the topology's ordering walk starts here
constexpr uint32_t PARSER_FLAG_RENDERER = 0x2;     // kept in the topology's renderer list
constexpr uint32_t PARSER_FLAG_REF_RENDERER = 0x4; // may become the context's reference renderer
constexpr uint32_t PARSER_FLAG_OWN_THREAD = 0x8;   // produces on its own thread: never drained after input

// Link modes of a pin.
constexpr int32_t LINK_MODE_NONE = 0;
constexpr int32_t LINK_MODE_PUSH = 1;
constexpr int32_t LINK_MODE_PULL = 2;

// BufferReq flag: the link gets its own descriptor pool of exactly the negotiated count, whose allocation waits
// when empty, which bounds the buffers in flight towards this end.
constexpr uint32_t BUFREQ_OWN_POOL = 0x2;

// What a pin needs of its link's pools.
struct BufferReq {
    int32_t nCount;  // buffers in flight
    int32_t nBytes;  // bytes per buffer
    uint32_t nFlags; // BUFREQ_OWN_POOL or 0
};

// The property interface: the first operation of every node.
class CPropertyHandler {
public:
    // The record is never shorter than SP_ENG_PROPERTY_HEAD_SIZE; read its value only through PropGetBool
    // (property.h), which checks the size.
    virtual int32_t SetProperty(const SP_ENG_PROPERTY* pProp) = 0;

protected:
    ~CPropertyHandler() = default;
};

class CParserNotify;

// The node table the graph drives a node through. Pins are indexes from 0.
class CParser {
public:
    virtual int32_t GetInputCount(int32_t* pnCount) = 0;
    virtual int32_t GetOutputCount(int32_t* pnCount) = 0;
    // 0 with the nIndex-th type offered on the pin (one reference for the caller), 3 past the last.
    virtual int32_t GetInputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) = 0;
    // 0 accepts the type (null resets the pin's type), anything else refuses it.
    virtual int32_t SetInputType(int32_t nPin, const CParStrmType* pType) = 0;
    virtual int32_t GetOutputType(int32_t nPin, int32_t nIndex, CParStrmType** ppType) = 0;
    virtual int32_t SetOutputType(int32_t nPin, const CParStrmType* pType) = 0;
    // 0 with the nIndex-th link mode offered on the pin, 3 past the last.
    virtual int32_t EnumInputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) = 0;
    // 0 accepts the mode, anything else refuses it.
    virtual int32_t SetInputMode(int32_t nPin, int32_t nMode) = 0;
    virtual int32_t EnumOutputMode(int32_t nPin, int32_t nIndex, int32_t* pnMode) = 0;
    virtual int32_t SetOutputMode(int32_t nPin, int32_t nMode) = 0;
    // Takes a buffer delivered to (or pulled for) an input pin; the graph ignores the result.
    virtual int32_t ProcessInput(int32_t nPin, CDatBuf* pBuf) = 0;
    // Fills pBuf for an output pin: 0 filled, 3 nothing now, 4 more input needed, anything else an error.
    virtual int32_t ProcessOutput(int32_t nPin, CDatBuf* pBuf) = 0;
    virtual int32_t GetInputId(int32_t nPin, int64_t* pnId) = 0;
    virtual int32_t SetInputId(int32_t nPin, const int64_t* pnId) = 0;
    virtual int32_t GetOutputId(int32_t nPin, int64_t* pnId) = 0;
    virtual int32_t SetOutputId(int32_t nPin, const int64_t* pnId) = 0;
    virtual int32_t GetInputBufferReq(int32_t nPin, BufferReq* pReq) = 0;
    virtual int32_t GetOutputBufferReq(int32_t nPin, BufferReq* pReq) = 0;
    // The start and stop passes, in the order the topology runs them: BeforeStartParser on every node, then
    // StartParser, then AfterStartParser (nodes with their own thread start it here); BeforeStopParser (such
    // nodes stop their thread here), StopParser, AfterStopParser.
    virtual int32_t StartParser() = 0;
    virtual int32_t StopParser() = 0;
    virtual int32_t BeforeStartParser() = 0;
    virtual int32_t AfterStopParser() = 0;
    virtual int32_t AfterStartParser() = 0;
    virtual int32_t BeforeStopParser() = 0;
    virtual uint32_t GetParserFlags() const = 0;
    // Joins a topology context (null leaves it); a context registers the node's name for property routing.
    virtual int32_t SetOwner(CTopoCtx* pOwner) = 0;
    virtual const char* GetName() const = 0;
    virtual int32_t GetId() const = 0;
    // An event that arrived against the data flow on an output pin.
    virtual int32_t OnEvent(int32_t nOutPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) = 0;
    virtual int32_t SetNotify(CParserNotify* pNotify) = 0;
    virtual ~CParser() = default;
};

// What a node may ask of the graph node that wraps it.
class CParserNotify {
public:
    // Hands a filled buffer on to the peer of an output pin: the peer's result; 0 (buffer dropped) when the pin
    // is not linked. The caller keeps its reference.
    virtual int32_t DeliverOutput(int32_t nPin, CDatBuf* pBuf) = 0;
    // 0 with a fresh buffer from the pools of an output pin (memory attached, length = block size).
    virtual int32_t GetOutputBuffer(int32_t nPin, CDatBuf** ppBuf) = 0;
    // The same from the pools of an input pin, for pull requests.
    virtual int32_t GetInputBuffer(int32_t nPin, CDatBuf** ppBuf) = 0;
    // Pulls data for an input pin into pBuf from upstream; with bProcess the node's ProcessInput takes it.
    virtual int32_t PullInput(int32_t nPin, CDatBuf* pBuf, int32_t bProcess) = 0;
    // Passes an event against the data flow to the node upstream of an input pin.
    virtual int32_t SendEventUpstream(int32_t nPin, int32_t nValue1, int32_t nValue2, int32_t nValue3) = 0;
    virtual ~CParserNotify() = default;
};
