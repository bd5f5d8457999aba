/*
 * Looks up the text of each code in a table and compares contents, not addresses. Several rows sit
 * on both sides of a range's end: -9 still has a numbered text, while -10 falls back to "Unknown
 * Error".
 */
#include <gtest/gtest.h>

#include "comp/libKXEng/base/result.h"

namespace {

TEST(ResultString, EveryTableAndTheFallback)
{
    struct Case {
        int32_t nCode;
        const char* pText;
    };
    // The casts are needed because brace initialisation refuses a constant that int32_t cannot
    // hold; 0x00020000 fits without one.
    const Case cases[] = {
        {0, "OK"},
        {1, "False"},
        {2, "More Item(s)"},
        {3, "No More Item"},
        {4, "Need Input Data"},
        {5, "Unknown Error"},
        {-1, "Generic Error"},
        {-2, "Generic Error -2"},
        {-9, "Generic Error -9"},
        {-10, "Unknown Error"},
        {static_cast<int32_t>(0x80000000u), "Out of Memory"},
        {static_cast<int32_t>(0x80000001u), "Null Pointer"},
        {static_cast<int32_t>(0x80000006u), "Item Not Found"},
        {static_cast<int32_t>(0x80000007u), "Unknown Error"},
        {static_cast<int32_t>(0x80010000u), "Error Creating Audio Capture"},
        {static_cast<int32_t>(0x80010003u), "Error Creating Audio Renderer"},
        {static_cast<int32_t>(0x80010005u), "Error Starting Audio Renderer"},
        {static_cast<int32_t>(0x80010006u), "Unknown Error"},
        {static_cast<int32_t>(0x80020000u), "Error KX xxx"},
        {0x00020000, "Warning KX ooo"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetResultString(c.nCode), c.pText) << std::hex << c.nCode;
}

} // namespace
