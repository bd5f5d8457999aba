/*
 * Backs the helpers of the tests: scoped objects that install a process-wide hook or own a
 * directory, and functions for files, child processes and text. The capture and the clock scope
 * hand the platform a pointer to themselves or to their member, so their destructors must detach
 * it first. They install an empty sink and a null clock, not what was there before.
 */
#include "tests/common/testkit.h"

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win/system.h"
#include "platform/vsound/wav.h"

namespace testkit {

CDebugOutputCapture::CDebugOutputCapture()
{
    platform::SetDebugOutputSink([this](const char* pText) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_texts.emplace_back(pText);
    });
}

CDebugOutputCapture::~CDebugOutputCapture() { platform::SetDebugOutputSink({}); }

std::vector<std::string> CDebugOutputCapture::Texts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
}

std::string CDebugOutputCapture::Joined() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string all;
    for (const auto& t : m_texts) all += t;
    return all;
}

CTempDir::CTempDir()
{
    // mkdtemp replaces the six X's in place, so it needs a writable string. After a failure the
    // path stays empty, and the destructor removes nothing.
    std::string strTemplate = (std::filesystem::temp_directory_path() / "zavo_test_XXXXXX").string();
    char* pszDir = mkdtemp(&strTemplate[0]);
    m_strPath = pszDir != nullptr ? pszDir : std::string();
}

CTempDir::~CTempDir()
{
    std::error_code error;
    if (!m_strPath.empty()) std::filesystem::remove_all(m_strPath, error);
}

CManualClockScope::CManualClockScope(int64_t nStart100ns) : m_clock(nStart100ns)
{
    platform::SetProcessClock(&m_clock);
}

CManualClockScope::~CManualClockScope() { platform::SetProcessClock(nullptr); }

WavData ReadWav(const std::string& path)
{
    WavData wav;
    vsound::ReadWavFile(path, &wav);
    return wav;
}

std::string DataPath(const std::string& name) { return std::string(ZAVO_TEST_DATA_DIR) + "/" + name; }

int SpawnProgram(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> words(1, path);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into words, which must not grow from here on.
    for (std::string& s : words) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int WaitExit(int nPid)
{
    int nStatus = 0;
    if (waitpid(nPid, &nStatus, 0) != nPid) return -1;
    // A child ended by signal 9 gives 137.
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

size_t CountOf(const std::string& strText, const std::string& strPart)
{
    size_t nCount = 0;
    // Moving on by one character counts "aa" twice in "aaa".
    for (size_t nAt = strText.find(strPart); nAt != std::string::npos; nAt = strText.find(strPart, nAt + 1))
        ++nCount;
    return nCount;
}

} // namespace testkit
