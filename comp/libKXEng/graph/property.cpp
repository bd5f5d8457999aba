// Checked reads of property records.
#include "comp/libKXEng/graph/property.h"

#include <cstring>

#include "zavo_result.h"

bool PropNameIs(const SP_ENG_PROPERTY* pProp, const char* pszName)
{
    // The length limit lets a name that fills the field without a terminator be compared without
    // reading past it.
    return pProp != nullptr && pszName != nullptr && strncmp(pProp->szName, pszName, SP_ENG_NAME_LEN) == 0;
}

int32_t PropGetBool(const SP_ENG_PROPERTY* pProp, bool* pbValue)
{
    if (pProp == nullptr || pbValue == nullptr) return RES_NULLPOINTER;
    // A size equal to the head alone is refused too, as the value lies behind the head.
    if (pProp->nSize <= SP_ENG_PROPERTY_HEAD_SIZE) return RES_INVALIDARG;
    *pbValue = pProp->bValue != 0;
    return RES_OK;
}

const SP_ENG_PROPERTY_DUMP* PropAsDump(const SP_ENG_PROPERTY* pProp)
{
    // Only the exact size marks the dump variant, which makes the downcast below valid.
    if (pProp == nullptr || pProp->nSize != SP_ENG_PROPERTY_DUMP_SIZE) return nullptr;
    return static_cast<const SP_ENG_PROPERTY_DUMP*>(pProp);
}
