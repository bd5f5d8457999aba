// Out of memory in the log and the string pair, with the switch that fails the n-th allocation: a line to the
// host loses its text at worst, a log without its buffer stays silent, and a string pair reports 0x80000000
// with both forms empty. Nothing throws.
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/log.h"
#include "comp/libKXEng/base/str_pair.h"
#include "tests/common/fail_alloc.h"
#include "tests/common/testkit.h"

namespace {

using testkit::CFailNthAllocation;

// The last line the host callback saw, kept without allocating: the failing allocation must be the engine's.
char16_t g_szLine[64];
int g_nLines = 0;

void KeepLine(const char16_t* pszLine)
{
    size_t n = 0;
    for (; pszLine[n] != 0 && n + 1 < std::size(g_szLine); ++n) g_szLine[n] = pszLine[n];
    g_szLine[n] = 0;
    ++g_nLines;
}

TEST(LogOutOfMemory, ALineToTheHostArrivesWholeOrEmpty)
{
    SetLogCallback(KeepLine);
    long nNth = 1;
    for (;; ++nNth) {
        SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
        g_nLines = 0;
        bool bFailed = false;
        {
            CFailNthAllocation failure(nNth);
            EXPECT_NO_THROW(KXLog("[INFO] a line long enough to need the heap %d\n", 7));
            bFailed = failure.Failed();
        }
        EXPECT_EQ(g_nLines, 1);
        const std::u16string line(g_szLine);
        if (!bFailed) {
            EXPECT_EQ(line, u"[INFO] a line long enough to need the heap 7\n");
            break;
        }
        EXPECT_EQ(line, u"");
    }
    SetLogCallback(nullptr);
    // The line's narrow and wide copies both come from the heap.
    EXPECT_GE(nNth, 3);
}

TEST(LogOutOfMemory, ALogWithoutItsBufferDropsItsLines)
{
    std::unique_ptr<CLog> pLog;
    {
        // The first allocation is the log itself, the second its buffer.
        CFailNthAllocation failure(2);
        EXPECT_NO_THROW(pLog.reset(new (std::nothrow) CLog()));
        EXPECT_TRUE(failure.Failed());
    }
    ASSERT_NE(pLog, nullptr);
    testkit::CDebugOutputCapture capture;
    pLog->Print("dropped %d\n", 1);
    CLog whole;
    whole.Print("kept %d\n", 2);
    EXPECT_EQ(capture.Joined(), "kept 2\n");
}

TEST(StrPairOutOfMemory, EveryAllocationMayFailAndIsReported)
{
    const std::string narrow = "C:/recordings/caf\xC3\xA9/call-0001.wma";
    const std::u16string wide = u"C:/recordings/caf\u00E9/call-0001.wma";
    struct Case {
        const char* pszName;
        bool bFromWide;
    };
    for (const Case& c : {Case{"from wide", true}, Case{"from narrow", false}}) {
        SCOPED_TRACE(c.pszName);
        long nNth = 1;
        for (;; ++nNth) {
            SCOPED_TRACE("allocation " + std::to_string(nNth) + " fails");
            std::optional<CStrPair> pair;
            bool bFailed = false;
            {
                CFailNthAllocation failure(nNth);
                if (c.bFromWide)
                    EXPECT_NO_THROW(pair.emplace(std::u16string_view(wide)));
                else
                    EXPECT_NO_THROW(pair.emplace(std::string_view(narrow)));
                bFailed = failure.Failed();
            }
            ASSERT_TRUE(pair.has_value());
            if (!bFailed) {
                EXPECT_EQ(pair->Result(), 0);
                EXPECT_EQ(pair->Narrow(), narrow);
                EXPECT_EQ(pair->Wide(), wide);
                break;
            }
            EXPECT_EQ(pair->Result(), static_cast<int32_t>(0x80000000));
            EXPECT_TRUE(pair->Narrow().empty());
            EXPECT_TRUE(pair->Wide().empty());
        }
        EXPECT_GE(nNth, 3) << "both forms come from the heap";
    }
}

} // namespace
