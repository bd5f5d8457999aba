/*
 * Checks where a log line ends up and in what form: at the host callback as UTF-16, or in the
 * debugger output when no callback is set. Collect gathers callback lines in a locked global list
 * and TakeLines hands them to the test. An installed callback would outlast its test, so the
 * fixture removes it afterwards.
 */
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comp/libKXEng/base/log.h"
#include "tests/common/testkit.h"
#include "zavo_kx.h"

namespace {

std::mutex g_lock;
std::vector<std::u16string> g_lines;

// Copies the text under the lock, as several logging threads may call this at once.
void Collect(const char16_t* pszLine)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.emplace_back(pszLine);
}

std::vector<std::u16string> TakeLines()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::u16string> lines;
    // Swapping leaves the global list empty, so the next call returns only newer lines.
    lines.swap(g_lines);
    return lines;
}

class LogTest : public testing::Test {
protected:
    void TearDown() override { ZAVO_SetLogFunc(nullptr); }
};

TEST_F(LogTest, CallbackGetsEachLineAsUtf16)
{
    EXPECT_EQ(ZAVO_SetLogFunc(Collect), 0);
    KXLog("[Info][CAutoEnc][SetCodec] nCodec: %d, bAuto: %d\n", 0x1006, 1);
    // UTF-8 in, UTF-16 out: the bytes C3 A9 become the single unit 00E9, and E4 B8 AD become 4E2D.
    KXLog("[INFO] caf\xC3\xA9 \xE4\xB8\xAD\n");
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], u"[Info][CAutoEnc][SetCodec] nCodec: 4102, bAuto: 1\n");
    EXPECT_EQ(lines[1], u"[INFO] caf\u00E9 \u4E2D\n");
}

TEST_F(LogTest, LongLineIsCutAt2047Bytes)
{
    ZAVO_SetLogFunc(Collect);
    const std::string text(3000, 'x');
    KXLog("%s", text.c_str());
    auto lines = TakeLines();
    // The 953 bytes beyond the cut are dropped, not sent as a second line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::u16string(2047, u'x'));
}

TEST_F(LogTest, WithoutCallbackLinesGoToTheDebuggerOutput)
{
    testkit::CDebugOutputCapture capture;
    KXLog("[WARNING]  InDev -- Input Device not available !!\n");
    EXPECT_EQ(capture.Joined(), "[RTLOG] [WARNING]  InDev -- Input Device not available !!\n");

    // Installing a callback takes the lines away from the debugger output; a null callback gives them back.
    ZAVO_SetLogFunc(Collect);
    KXLog("to host\n");
    ZAVO_SetLogFunc(nullptr);
    KXLog("back\n");
    EXPECT_EQ(capture.Joined(), "[RTLOG] [WARNING]  InDev -- Input Device not available !!\n[RTLOG] back\n");
    // The host's copy has no [RTLOG] prefix; only the debugger output carries it.
    EXPECT_EQ(TakeLines(), std::vector<std::u16string>{u"to host\n"});
}

TEST_F(LogTest, ConcurrentLinesArriveWholeAndUnmixed)
{
    ZAVO_SetLogFunc(Collect);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread has its own letter and length (100 to 107), so a mixed or torn line
            // can't match.
            const std::string body(100 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) KXLog("[Info][T%d] %s %d\n", t, body.c_str(), i);
        });
    }
    for (auto& th : threads) th.join();
    auto lines = TakeLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const auto& line : lines) {
        ASSERT_GE(line.size(), 10u);
        // In "[Info][T3] ..." the digit is at index 8, which works only while thread numbers have
        // one digit.
        const int t = line[8] - u'0';
        ASSERT_TRUE(t >= 0 && t < kThreads);
        const std::u16string body(100 + t, static_cast<char16_t>(u'a' + t));
        // Counting per thread requires each thread's lines in order, while threads may interleave
        // freely.
        std::string num = std::to_string(next[t]++);
        EXPECT_EQ(line, u"[Info][T" + std::u16string(1, char16_t(u'0' + t)) + u"] " + body + u" " +
                            std::u16string(num.begin(), num.end()) + u"\n");
    }
}

void LogBack(const char16_t* pszLine)
{
    // Collect has released g_lock by the time KXLog runs, which matters because the nested
    // callback takes it again. "inner" doesn't match the test below, so the recursion ends there.
    Collect(pszLine);
    // A host that logs from its callback re-enters the log on the same thread.
    if (std::u16string(pszLine) == u"outer\n") KXLog("inner\n");
}

TEST_F(LogTest, CallbackThatLogsBackDoesNotDeadlock)
{
    ZAVO_SetLogFunc(LogBack);
    KXLog("outer\n");
    auto lines = TakeLines();
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"outer\n", u"inner\n"}));
}

TEST_F(LogTest, PlainLogWritesTheTextAsIs)
{
    testkit::CDebugOutputCapture capture;
    // Printing straight to the default log adds no [RTLOG] prefix, unlike KXLog.
    DefaultLog().Print("[error] Failed to close file\n");
    EXPECT_EQ(capture.Joined(), "[error] Failed to close file\n");
}

} // namespace
