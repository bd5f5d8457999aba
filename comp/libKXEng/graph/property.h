// Reading property records safely in a node's SetProperty.
//
// A record from the host is trusted only as far as its size field: the topology context hands handlers a copy
// of at most SP_ENG_PROPERTY_SIZE bytes, so a host record never announces the dump variant. That variant,
// which carries engine string objects, is built and routed only inside the engine.
#pragma once

#include <string>

#include "zavo_engine_types.h"

// The engine's own record for the output dump: the record head followed by the dump directory, the file-name
// prefix and the file-name suffix. Its head announces SP_ENG_PROPERTY_DUMP_SIZE.
struct SP_ENG_PROPERTY_DUMP : SP_ENG_PROPERTY {
    std::u16string strDir;
    std::u16string strPrefix;
    std::u16string strSuffix;
};

// True when the record's property name is pszName (compared over the field's length).
bool PropNameIs(const SP_ENG_PROPERTY* pProp, const char* pszName);
// The record's boolean value: 0, or 0x80000002 when the record is too short to hold it (*pbValue untouched).
int32_t PropGetBool(const SP_ENG_PROPERTY* pProp, bool* pbValue);
// The dump variant when the record is one the engine built, else null.
const SP_ENG_PROPERTY_DUMP* PropAsDump(const SP_ENG_PROPERTY* pProp);
