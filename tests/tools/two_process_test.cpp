// The two-process form of the demo call: the link's framing, the supervision of the child, and side B's process
// (the real zavo_demo run with "--side-b") against a hand-played side A that also sends it what a broken or
// hostile peer would.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

#include "tools/demo/child_process.h"
#include "tools/demo/options.h"
#include "tools/demo/peer_link.h"
#include "tools/demo/side_b.h"
#include "tools/demo/two_process.h"

namespace zavo_demo {
namespace {

constexpr int kWaitMs = 20000; // generous: side B starts an engine, slowly under the sanitizers

// Both ends of a link; the test speaks through either.
struct SLinkPair {
    int anFd[2] = {-1, -1};
    std::unique_ptr<CPeerLink> pA, pB;
    SLinkPair()
    {
        EXPECT_TRUE(CPeerLink::MakePair(anFd));
        pA = std::make_unique<CPeerLink>(anFd[0]);
        pB = std::make_unique<CPeerLink>(anFd[1]);
    }
};

TEST(PeerLink, CarriesMessagesWhole)
{
    SLinkPair link;
    const std::vector<uint8_t> longest(CPeerLink::kMaxPayload, 0x5a);
    const std::vector<std::vector<uint8_t>> payloads = {{}, {1}, {1, 2, 3, 4, 5}, longest};
    for (size_t i = 0; i < payloads.size(); ++i) {
        ASSERT_TRUE(link.pA->Send(uint32_t(10 + i), payloads[i].data(), payloads[i].size()));
        uint32_t uKind = 0;
        std::vector<uint8_t> got;
        ASSERT_EQ(link.pB->Receive(1000, &uKind, &got), CPeerLink::ERecv::Ok) << i;
        EXPECT_EQ(uKind, 10 + i);
        EXPECT_EQ(got, payloads[i]);
    }
    EXPECT_FALSE(link.pA->Send(1, longest.data(), longest.size() + 1)) << "longer than any peer accepts";
}

// Raw datagrams that no CPeerLink sends: shorter than a kind, longer than the longest message.
TEST(PeerLink, RefusesMalformedDatagramsAndTellsTimeOutFromClose)
{
    SLinkPair link;
    uint32_t uKind = 0;
    std::vector<uint8_t> got;
    EXPECT_EQ(link.pB->Receive(20, &uKind, &got), CPeerLink::ERecv::TimedOut);
    const std::vector<uint8_t> tooLong(sizeof(uint32_t) + CPeerLink::kMaxPayload + 1, 1);
    const std::vector<std::vector<uint8_t>> datagrams = {{}, {1, 2, 3}, tooLong};
    for (const auto& d : datagrams) {
        ASSERT_EQ(send(link.anFd[0], d.data(), d.size(), 0), ssize_t(d.size()));
        EXPECT_EQ(link.pB->Receive(1000, &uKind, &got), CPeerLink::ERecv::Bad) << d.size();
    }
    link.pA->Close();
    EXPECT_EQ(link.pB->Receive(1000, &uKind, &got), CPeerLink::ERecv::Closed);
    EXPECT_FALSE(link.pB->Send(1, nullptr, 0));
}

TEST(ChildProcess, ReportsHowTheChildEnded)
{
    struct SCase {
        std::vector<std::string> args;
        bool bClean;
        const char* pszEnd;
    };
    const SCase cases[] = {
        {{"-c", "exit 0"}, true, "exited with status 0"},
        {{"-c", "exit 3"}, false, "exited with status 3"},
        {{"-c", "kill -9 $$"}, false, "was killed by signal 9"},
    };
    for (const SCase& c : cases) {
        CChildProcess child;
        std::string what;
        ASSERT_TRUE(child.Spawn("/bin/sh", c.args, -1, &what)) << what;
        ASSERT_TRUE(child.WaitExit(kWaitMs));
        EXPECT_EQ(child.ExitedCleanly(), c.bClean) << c.args[1];
        EXPECT_EQ(child.Describe(), c.pszEnd);
    }
    CChildProcess missing;
    std::string what;
    ASSERT_TRUE(missing.Spawn("/nonexistent/zavo_demo", {}, -1, &what));
    ASSERT_TRUE(missing.WaitExit(kWaitMs));
    EXPECT_EQ(missing.Describe(), "exited with status 127");
}

TEST(ChildProcess, KillsAChildThatOutstaysItsWait)
{
    CChildProcess child;
    std::string what;
    ASSERT_TRUE(child.Spawn("/bin/sleep", {"30"}, -1, &what)) << what;
    EXPECT_FALSE(child.WaitExit(50));
    EXPECT_EQ(child.Describe(), "is still running");
    child.Kill();
    EXPECT_EQ(child.Describe(), "was killed by signal 9");
    EXPECT_TRUE(child.WaitExit(0));
}

// Only the link's end passed on reaches the child; the other close-on-exec descriptors stay behind.
TEST(ChildProcess, PassesOnlyTheKeptDescriptor)
{
    int anFd[2];
    ASSERT_TRUE(CPeerLink::MakePair(anFd));
    const std::string test = "[ -e /dev/fd/" + std::to_string(anFd[1]) + " ] && ! [ -e /dev/fd/" +
                             std::to_string(anFd[0]) + " ]";
    CChildProcess child;
    std::string what;
    ASSERT_TRUE(child.Spawn("/bin/sh", {"-c", test}, anFd[1], &what)) << what;
    ASSERT_TRUE(child.WaitExit(kWaitMs));
    EXPECT_TRUE(child.ExitedCleanly()) << child.Describe();
    close(anFd[0]);
    close(anFd[1]);
}

// Side B's real process with the test as its side A.
class SideBProcess : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* pInfo = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::string(ZAVO_TEST_OUT_DIR) + "/two_process_" + pInfo->name();
        m_options.input = ZAVO_TEST_DATA_DIR "/speech_16000_mono.wav";
    }

    // Starts B as child and reads its ready record; false when B did not come up.
    bool StartB(CChildProcess& child)
    {
        int anFd[2];
        if (!CPeerLink::MakePair(anFd)) return false;
        m_pLink = std::make_unique<CPeerLink>(anFd[0]);
        std::string what;
        const bool bSpawned = child.Spawn(ZAVO_DEMO_EXE, SideBArgs(m_options, m_dir, anFd[1]), anFd[1], &what);
        close(anFd[1]);
        uint32_t uKind = 0;
        std::vector<uint8_t> ready;
        return bSpawned && m_pLink->Receive(kWaitMs, &uKind, &ready) == CPeerLink::ERecv::Ok && uKind == 16 &&
               ready.size() >= 4 && ready[0] == 0 && ready[1] == 0 && ready[2] == 0 && ready[3] == 0;
    }

    std::vector<uint8_t> Ask(uint32_t uKind, uint32_t uAnswer, size_t nAnswerLen)
    {
        EXPECT_TRUE(m_pLink->Send(uKind, nullptr, 0));
        uint32_t uGot = 0;
        std::vector<uint8_t> answer;
        EXPECT_EQ(m_pLink->Receive(kWaitMs, &uGot, &answer), CPeerLink::ERecv::Ok);
        EXPECT_EQ(uGot, uAnswer);
        EXPECT_EQ(answer.size(), nAnswerLen);
        return answer;
    }

    std::string m_dir;
    SCallOptions m_options;
    CChildProcess m_child;
    std::unique_ptr<CPeerLink> m_pLink;
};

// Kinds: 1 packet, 2 end of stream, 3 query, 4 finish; answers 17 status, 18 final.
TEST_F(SideBProcess, AnswersQueriesAndReportsAtTheEnd)
{
    ASSERT_TRUE(StartB(m_child));
    const std::vector<uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m_pLink->Send(1, garbage.data(), garbage.size()));
    SSideBStatus status;
    const std::vector<uint8_t> answer = Ask(3, 17, sizeof status);
    ASSERT_EQ(answer.size(), sizeof status);
    std::memcpy(&status, answer.data(), sizeof status);
    EXPECT_EQ(status.nReceived, 3) << "B counts what it handed its engine, packet or not";
    ASSERT_TRUE(m_pLink->Send(2, nullptr, 0));
    SSideBFinal final;
    const std::vector<uint8_t> report = Ask(4, 18, sizeof final);
    ASSERT_EQ(report.size(), sizeof final);
    std::memcpy(&final, report.data(), sizeof final);
    EXPECT_EQ(final.nReceived, 3);
    EXPECT_GT(final.call.nElapsedMs, 0u) << "the call report of B's engine, which ran from its start to the end";
    ASSERT_TRUE(m_child.WaitExit(kWaitMs));
    EXPECT_TRUE(m_child.ExitedCleanly()) << m_child.Describe();
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/zavo_demo_b.log"));
    EXPECT_TRUE(std::filesystem::exists(m_dir + "/vsound_b.conf"));
}

// Whatever A sends that does not fit its kind ends B with status 1: no crash, no hang.
TEST_F(SideBProcess, EndsOnAMalformedMessage)
{
    struct SCase {
        const char* pszName;
        uint32_t uKind;
        std::vector<uint8_t> payload;
    };
    const SCase cases[] = {
        {"unknown kind", 99, {}},
        {"an answer kind", 17, {}},
        {"empty packet", 1, {}},
        {"end of stream with payload", 2, {0}},
        {"query with payload", 3, {1, 2}},
        {"finish with payload", 4, {1, 2, 3, 4}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        CChildProcess child;
        ASSERT_TRUE(StartB(child));
        ASSERT_TRUE(m_pLink->Send(c.uKind, c.payload.data(), c.payload.size()));
        ASSERT_TRUE(child.WaitExit(kWaitMs));
        EXPECT_EQ(child.Describe(), "exited with status 1");
    }
}

TEST_F(SideBProcess, EndsWhenSideAGoes)
{
    ASSERT_TRUE(StartB(m_child));
    m_pLink->Close();
    ASSERT_TRUE(m_child.WaitExit(kWaitMs));
    EXPECT_EQ(m_child.Describe(), "exited with status 1");
}

TEST_F(SideBProcess, RefusesADescriptorThatIsNoLink)
{
    std::string what;
    ASSERT_TRUE(m_child.Spawn(ZAVO_DEMO_EXE, {"--side-b", "0", "--input", m_options.input}, -1, &what));
    ASSERT_TRUE(m_child.WaitExit(kWaitMs));
    EXPECT_EQ(m_child.Describe(), "exited with status 2");
}

// A's side: a side B that fails gives one line naming the cause.
TEST_F(SideBProcess, StartNamesWhyBDidNotComeUp)
{
    SCallPaths paths;
    paths.dir = m_dir;
    std::string what;
    EXPECT_EQ(CRemoteSideB::Start("/bin/false", m_options, paths, &what), nullptr);
    EXPECT_EQ(what, "side B exited with status 1 before the call ended");

    // B's own paths cannot go into its sound configuration: it says so through the link.
    std::filesystem::create_directories(m_dir);
    const std::string spaced = m_dir + "/input with spaces.wav";
    std::filesystem::copy_file(m_options.input, spaced, std::filesystem::copy_options::overwrite_existing);
    m_options.input = spaced;
    EXPECT_EQ(CRemoteSideB::Start(ZAVO_DEMO_EXE, m_options, paths, &what), nullptr);
    EXPECT_EQ(what, "side B: paths with spaces, quotes or '#' cannot go into the sound configuration returned "
                    "0xffffffff");
}

// Stand-ins for side B's program: shell scripts that come up (a ready record on the link, descriptor $2) or not,
// and then die, hang or answer wrongly. A's one line names what happened; a hanging B is stopped.
TEST_F(SideBProcess, FailingSideBGivesOneLine)
{
    const std::string ready = "z='\\000\\000\\000\\000\\000\\000\\000\\000'\n"
                              "z=\"$z$z$z$z$z$z$z$z$z$z$z$z$z$z$z$z\"\n"
                              "printf \"\\020\\000\\000\\000$z\" >&$2\n";
    struct SCase {
        const char* pszName;
        std::string script;
        bool bComesUp;
        const char* pszWhat;
    };
    const SCase cases[] = {
        {"hangs_before_ready", "exec sleep 30", false, "side B did not answer within 300 ms and was stopped"},
        {"dies_after_ready", ready + "exit 3", true, "side B exited with status 3 before the call ended"},
        {"hangs_after_ready", ready + "exec sleep 30", true, "side B did not answer within 300 ms and was stopped"},
        {"answers_wrongly", ready + "printf '\\021\\000\\000\\000' >&$2\nexec sleep 30", true,
         "side B sent a malformed message"},
    };
    std::filesystem::create_directories(m_dir);
    SCallPaths paths;
    paths.dir = m_dir;
    const SSideBTimeouts timeouts{300, 300, 300, 300};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string exe = m_dir + "/" + c.pszName + ".sh";
        std::ofstream(exe) << "#!/bin/sh\n" << c.script << "\n";
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        std::string what;
        std::unique_ptr<CRemoteSideB> pSideB = CRemoteSideB::Start(exe, m_options, paths, &what, timeouts);
        ASSERT_EQ(pSideB != nullptr, c.bComesUp) << what;
        if (pSideB) {
            SSideBStatus status;
            EXPECT_EQ(pSideB->Status(&status, &what), -1);
            EXPECT_EQ(what, c.pszWhat);
            SSideBFinal final;
            EXPECT_EQ(pSideB->Finish(&final, &what), -1) << "B stays gone";
        } else {
            EXPECT_EQ(what, c.pszWhat);
        }
    }
}

} // namespace
} // namespace zavo_demo
