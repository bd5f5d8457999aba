/*
 * Checks the text conversions, the reported Windows version, debug output, the COM initialisation
 * count and the speech sample files, largely one subject per test. The version tests and the COM
 * test depend on the order of their own calls, because they read a process setting and a
 * per-thread counter that earlier lines have changed. The fixture test at the end ties the length
 * of a recording to its sample rate.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/com.h"
#include "platform/win/system.h"
#include "platform/win/text.h"
#include "tests/common/testkit.h"

namespace {

TEST(Text, Utf8ToUtf16IsLenient)
{
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"plain", u"plain"},
        {"", u""},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE4\xB8\xAD", u"\u4E2D"},
        {"\xF0\x9F\x8E\xA4", u"\U0001F3A4"},
        {"a\xFFz", u"a\uFFFDz"},             // a byte that starts nothing
        {"\xC3", u"\uFFFD"},                 // cut sequence at the end
        {"\xE4\xB8z", u"\uFFFD\uFFFDz"},     // cut sequence inside: each byte is replaced
        {"\xC0\xAF", u"\uFFFD\uFFFD"},       // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(platform::Utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(Text, Utf16ToUtf8)
{
    // One character of each UTF-8 length: two, three, four and one byte, with the four-byte one
    // coming from a surrogate pair.
    EXPECT_EQ(platform::Utf16ToUtf8(u"\u00E9\u4E2D\U0001F3A4x"), "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xA4x");
    // A lone surrogate becomes U+FFFD. It is built from its number because a literal may not name
    // a surrogate, and the expected text is split because "a" would otherwise be read as another
    // hex digit of \xBD.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(Text, GuidText)
{
    const GUID guid{0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
    char16_t buf[39];
    EXPECT_EQ(StringFromGUID2(guid, buf, 39), 39);
    EXPECT_EQ(std::u16string(buf), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    // The text has 38 characters and needs a 39th place for the terminator, so a buffer of 38 is
    // refused with 0.
    EXPECT_EQ(StringFromGUID2(guid, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(guid, nullptr, 39), 0);
    EXPECT_EQ(platform::GuidToString(guid), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
    GUID other = guid;
    EXPECT_TRUE(other == guid);
    // Only the last byte differs, so a comparison that stopped short of it would fail here.
    other.Data4[7] = 0;
    EXPECT_TRUE(other != guid);
}

TEST(System, OsMajorVersionIsAProcessSetting)
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    EXPECT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwOSVersionInfoSize, sizeof(info));
    platform::SetOsMajorVersion(5);
    EXPECT_TRUE(GetVersionExW(&info));
    EXPECT_EQ(info.dwMajorVersion, 5u);
    EXPECT_FALSE(GetVersionExW(nullptr));
}

TEST(System, DebugOutputCanBeCaptured)
{
    {
        testkit::CDebugOutputCapture capture;
        OutputDebugStringA("one\n");
        OutputDebugStringA(nullptr);
        OutputDebugStringA("two\n");
        EXPECT_EQ(capture.Joined(), "one\ntwo\n");
    }
    // The capture object has gone out of scope, so output must reach stderr again.
    testing::internal::CaptureStderr();
    OutputDebugStringA("to stderr\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST(Com, InitialisationIsAPerThreadCounter)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // The refused change of mode adds nothing: S_OK and S_FALSE each count, which makes 2.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(platform::ComInitCount(), 2);
    std::thread([] { EXPECT_EQ(platform::ComInitCount(), 0); }).join();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // one too many is harmless
    EXPECT_EQ(platform::ComInitCount(), 0);
}

} // namespace

namespace {

TEST(Fixtures, SpeechFilesLoad)
{
    for (int nRate : {8000, 16000, 44100, 48000}) {
        auto wav = testkit::ReadWav(testkit::DataPath("speech_" + std::to_string(nRate) + "_mono.wav"));
        EXPECT_EQ(wav.nSampleRate, nRate);
        EXPECT_EQ(wav.nChannels, 1);
        // Each file lasts 3.5 seconds; at 8000 Hz that is 8000 * 7 / 2 = 28000 samples.
        EXPECT_EQ(wav.samples.size(), static_cast<size_t>(nRate * 7 / 2));
    }
    EXPECT_TRUE(testkit::ReadWav(testkit::DataPath("missing.wav")).samples.empty());
}

} // namespace
