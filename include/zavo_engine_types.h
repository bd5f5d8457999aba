// Engine types that the host sees early: the event-sink interface through which the processing graph reports
// engine events, and the property record that SetProperty takes.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives the engine's events: a code and two values. It is called on whatever thread raised the event (a
// capture, render or network thread, or the host's own thread during device checks).
class CEngineEventSink {
public:
    virtual int32_t OnEvent(int32_t nCode, int32_t nValue1, int32_t nValue2) = 0;

protected:
    ~CEngineEventSink() = default;
};

// Length of the two name fields, terminating NUL included: at most 259 characters of text.
constexpr int32_t SP_ENG_NAME_LEN = 260;
// Size of a property record.
constexpr int32_t SP_ENG_PROPERTY_SIZE = 536;
// The shortest record the engine takes: everything up to the value. A record must be at least one byte longer
// for its value to be read.
constexpr int32_t SP_ENG_PROPERTY_HEAD_SIZE = 532;
// Size announced by the record that the engine builds itself for its output dump; the host never passes it.
constexpr int32_t SP_ENG_PROPERTY_DUMP_SIZE = 616;

// A property record (little-endian). It is routed by its handler name and index to the graph nodes that
// registered that name.
struct SP_ENG_PROPERTY {
    int32_t nSize;                  // bytes of the record: 536
    char szHandler[SP_ENG_NAME_LEN]; // handler name (category), NUL-terminated narrow text
    int32_t nIndex;                 // handler index; -1 addresses every handler of that name
    char szName[SP_ENG_NAME_LEN];   // property name, NUL-terminated narrow text
    int32_t nReserved;              // 0
    uint8_t bValue;                 // boolean value
    uint8_t aPad[3];
};

static_assert(sizeof(SP_ENG_PROPERTY) == SP_ENG_PROPERTY_SIZE, "property record size");
static_assert(offsetof(SP_ENG_PROPERTY, nSize) == 0, "size at 0");
static_assert(offsetof(SP_ENG_PROPERTY, szHandler) == 4, "handler name at 4");
static_assert(offsetof(SP_ENG_PROPERTY, nIndex) == 264, "handler index at 264");
static_assert(offsetof(SP_ENG_PROPERTY, szName) == 268, "property name at 268");
static_assert(offsetof(SP_ENG_PROPERTY, nReserved) == 528, "reserved word at 528");
static_assert(offsetof(SP_ENG_PROPERTY, bValue) == SP_ENG_PROPERTY_HEAD_SIZE, "value at 532");
