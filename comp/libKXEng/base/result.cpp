#include "comp/libKXEng/base/result.h"

#include <cstddef>

namespace {

struct ResultText {
    int32_t nCode;
    const char* pText;
};

const ResultText kProductTable[] = {
    {RES_KX_ERROR, "Error KX xxx"},
    {RES_KX_WARNING, "Warning KX ooo"},
};

const ResultText kDeviceTable[] = {
    {RES_CREATE_CAPTURE, "Error Creating Audio Capture"},
    {RES_INIT_CAPTURE, "Error Initializing Audio Capture"},
    {RES_START_CAPTURE, "Error Starting Audio Capture"},
    {RES_CREATE_RENDER, "Error Creating Audio Renderer"},
    {RES_INIT_RENDER, "Error Initializing Audio Renderer"},
    {RES_START_RENDER, "Error Starting Audio Renderer"},
};

const ResultText kGeneralTable[] = {
    {RES_OUTOFMEMORY, "Out of Memory"},
    {RES_NULLPOINTER, "Null Pointer"},
    {RES_INVALIDARG, "Invalid Argument"},
    {RES_BUILD_TOPO, "Error Building Topo"},
    {RES_START_ENGINE, "Error Starting Engine"},
    {RES_STOP_ENGINE, "Error Stopping Engine"},
    {RES_NOT_FOUND, "Item Not Found"},
    {RES_OK, "OK"},
    {RES_FALSE, "False"},
    {RES_MORE_ITEMS, "More Item(s)"},
    {RES_NO_MORE_ITEMS, "No More Item"},
    {RES_NEED_INPUT, "Need Input Data"},
    {-1, "Generic Error"},
    {-2, "Generic Error -2"},
    {-3, "Generic Error -3"},
    {-4, "Generic Error -4"},
    {-5, "Generic Error -5"},
    {-6, "Generic Error -6"},
    {-7, "Generic Error -7"},
    {-8, "Generic Error -8"},
    {-9, "Generic Error -9"},
};

template <size_t N>
const char* Find(const ResultText (&table)[N], int32_t nCode)
{
    for (const ResultText& row : table)
        if (row.nCode == nCode) return row.pText;
    return nullptr;
}

} // namespace

const char* GetResultString(int32_t nCode)
{
    // Product codes first, then device codes, then the general ones.
    if (const char* p = Find(kProductTable, nCode)) return p;
    if (const char* p = Find(kDeviceTable, nCode)) return p;
    if (const char* p = Find(kGeneralTable, nCode)) return p;
    return "Unknown Error";
}
