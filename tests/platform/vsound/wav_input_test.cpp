// The WAV inputs that a host's sound configuration names, as careless or hostile as files get: each bad one is
// refused with one line that names the file and the check, its input is silent, and the configuration's other
// inputs play.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/mm/wave.h"
#include "tests/platform/vsound/vsound_fixture.h"

using namespace vsoundtest;

namespace {

// A 16-bit PCM header as a careless writer may fill it in.
struct SHeader {
    uint16_t nTag = 1;
    uint16_t nChannels = 1;
    uint32_t nRate = 16000;
    uint16_t nBits = 16;
    uint32_t nDataBytes = 0;
};

std::vector<uint8_t> HeaderBytes(const SHeader& h)
{
    const uint32_t nAlign = h.nChannels * h.nBits / 8u;
    const uint32_t fields[] = {0x46464952u /* RIFF */, 36 + h.nDataBytes, 0x45564157u /* WAVE */, 0x20746D66u /* fmt */,
                               16, h.nTag | (static_cast<uint32_t>(h.nChannels) << 16), h.nRate, h.nRate * nAlign,
                               nAlign | (static_cast<uint32_t>(h.nBits) << 16), 0x61746164u /* data */, h.nDataBytes};
    std::vector<uint8_t> bytes(sizeof(fields));
    std::memcpy(bytes.data(), fields, sizeof(fields));
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, size_t nKeep = SIZE_MAX)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(std::min(nKeep, bytes.size())));
}

// A header and its ramp of nSamples, whatever the header says.
std::string WavFile(const std::string& path, const SHeader& h, size_t nSamples)
{
    std::vector<uint8_t> bytes = HeaderBytes(h);
    const auto ramp = Ramp(nSamples);
    bytes.resize(bytes.size() + nSamples * 2);
    std::memcpy(bytes.data() + 44, ramp.data(), nSamples * 2);
    WriteFile(path, bytes);
    return path;
}

std::string Header(const std::string& path, const SHeader& h) { return WavFile(path, h, 1000); }

constexpr uint32_t kHugeDataBytes = 600u << 20;
constexpr size_t kSecond = 16000;

struct SCase {
    const char* pName;
    // Makes the input in the case's directory and gives the path that the configuration names.
    std::function<std::string(const std::string& dir)> make;
    const char* pCheck; // what the refusal says; null where the file plays
};

const SCase kCases[] = {
    {"Directory", [](const std::string& d) { mkdir((d + "/in.wav").c_str(), 0700); return d + "/in.wav"; },
     "not a regular file"},
    {"Fifo", [](const std::string& d) { mkfifo((d + "/in.wav").c_str(), 0600); return d + "/in.wav"; },
     "not a regular file"},
    {"DevZero", [](const std::string&) { return std::string("/dev/zero"); }, "not a regular file"},
    {"Missing", [](const std::string& d) { return d + "/in.wav"; }, "cannot open: No such file or directory"},
    {"Empty",
     [](const std::string& d) {
         WriteFile(d + "/in.wav", {});
         return d + "/in.wav";
     },
     "no RIFF WAVE header"},
    {"LyingDataSize", [](const std::string& d) { return Header(d + "/in.wav", {1, 1, 16000, 16, 0x7FFFFFFF}); },
     "'data' chunk of 2147483647 bytes runs past the end of the file (2044 bytes)"},
    {"Truncated",
     [](const std::string& d) {
         WriteFile(d + "/in.wav", HeaderBytes({1, 1, 16000, 16, 2000}), 30);
         return d + "/in.wav";
     },
     "'fmt ' chunk of 16 bytes runs past the end of the file (30 bytes)"},
    {"NoChannels", [](const std::string& d) { return Header(d + "/in.wav", {1, 0, 16000, 16, 2000}); },
     "0 channels, outside 1..8"},
    {"NoRate", [](const std::string& d) { return Header(d + "/in.wav", {1, 1, 0, 16, 2000}); },
     "0 Hz, outside 1000..384000"},
    {"HugeRate", [](const std::string& d) { return Header(d + "/in.wav", {1, 1, 2147483647, 16, 2000}); },
     "2147483647 Hz, outside 1000..384000"},
    {"TwentyFourBit", [](const std::string& d) { return Header(d + "/in.wav", {1, 1, 16000, 24, 2000}); },
     "24-bit samples, not 16-bit"},
    {"EightBit", [](const std::string& d) { return Header(d + "/in.wav", {1, 1, 16000, 8, 2000}); },
     "8-bit samples, not 16-bit"},
    {"Float", [](const std::string& d) { return Header(d + "/in.wav", {3, 1, 16000, 32, 2000}); },
     "format tag 3, not PCM"},
    {"ManyChunks",
     [](const std::string& d) {
         std::vector<uint8_t> bytes = HeaderBytes({});
         const uint8_t junk[8] = {'j', 'u', 'n', 'k', 0, 0, 0, 0};
         for (int i = 0; i < 1100; ++i) bytes.insert(bytes.begin() + 12, junk, junk + 8);
         WriteFile(d + "/in.wav", bytes);
         return d + "/in.wav";
     },
     "no data chunk in the first 1024 chunks"},
    // Valid and 600 MiB: a sparse file whose first second is a ramp.
    {"Huge",
     [](const std::string& d) {
         WavFile(d + "/in.wav", {1, 1, 16000, 16, kHugeDataBytes}, kSecond);
         if (truncate((d + "/in.wav").c_str(), 44 + off_t{kHugeDataBytes}) != 0) ADD_FAILURE() << "truncate";
         return d + "/in.wav";
     },
     nullptr},
};

void PrintTo(const SCase& c, std::ostream* pOut) { *pOut << c.pName; }

// Ends the process when a case has not returned in time: a blocked open or a spinning read cannot be interrupted,
// and the case should fail with its name rather than at the test runner's time-out.
class CHangGuard {
public:
    explicit CHangGuard(std::string name)
        : m_thread([this, name] {
              std::unique_lock<std::mutex> lock(m_lock);
              // Each case takes milliseconds; a minute allows for sanitizers on a machine with every core busy.
              if (!m_done.wait_for(lock, std::chrono::seconds(60), [this] { return m_bDone; })) {
                  std::fprintf(stderr, "%s hung\n", name.c_str());
                  std::_Exit(1);
              }
          })
    {
    }
    ~CHangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bDone = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_bDone = false;
    std::thread m_thread;
};

size_t PeakRssBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

class WavInputs : public VSoundTest, public ::testing::WithParamInterface<SCase> {
protected:
    void SetUp() override
    {
        VSoundTest::SetUp();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A reader that reads /dev/zero whole fails here on running out of address space, not by taking the
        // machine's memory. The sanitizers reserve far more address space than this, so they run without it.
        const rlimit cap{rlim_t{4} << 30, rlim_t{4} << 30};
        setrlimit(RLIMIT_AS, &cap);
#endif
    }

    // One second of the capture device named name at 16000 Hz mono.
    std::vector<int16_t> RecordSecond(UINT nDevice, const std::u16string& name)
    {
        WAVEINCAPSW caps{};
        EXPECT_EQ(waveInGetDevCapsW(nDevice, &caps, sizeof(caps)), MMSYSERR_NOERROR);
        EXPECT_EQ(std::u16string(caps.szPname), name);
        std::vector<int16_t> data(kSecond, 0x5555);
        WAVEFORMATEX wfx = Pcm(16000, 1);
        HWAVEIN h = nullptr;
        if (waveInOpen(&h, nDevice, &wfx, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            ADD_FAILURE() << "waveInOpen";
            return {};
        }
        WAVEHDR hdr{};
        hdr.lpData = reinterpret_cast<char*>(data.data());
        hdr.dwBufferLength = static_cast<DWORD>(data.size() * 2);
        waveInPrepareHeader(h, &hdr, sizeof(hdr));
        waveInAddBuffer(h, &hdr, sizeof(hdr));
        waveInStart(h);
        m_clock.AdvanceMs(1000);
        EXPECT_TRUE(WaveHdrFlags(&hdr) & WHDR_DONE);
        waveInReset(h);
        waveInUnprepareHeader(h, &hdr, sizeof(hdr));
        waveInClose(h);
        return data;
    }

    testkit::CTempDir m_dir;
};

TEST_P(WavInputs, RefusedByNameAndCheckWhileTheOtherInputsPlay)
{
    const SCase& c = GetParam();
    CHangGuard guard(c.pName);
    ASSERT_FALSE(m_dir.Path().empty());
    const std::string path = c.make(m_dir.Path());
    WavFile(m_dir.File("good.wav"), {1, 1, 16000, 16, kSecond * 2}, kSecond);
    std::ofstream(m_dir.File("cfg.txt")) << "card \"Desk\"\n"
                                            "input \"Bad\" wav=" << path << "\n"
                                            "input \"Good\" wav=good.wav\n"
                                            "output \"Desk Speakers\"\n";
    const size_t nPeakBefore = PeakRssBytes();
    testkit::CDebugOutputCapture capture;
    ASSERT_TRUE(vsound::LoadConfigFile(m_dir.File("cfg.txt")));
    const std::vector<std::string> lines = capture.Texts();
    const std::vector<int16_t> bad = RecordSecond(0, u"Bad");
    const std::vector<int16_t> good = RecordSecond(1, u"Good");
    EXPECT_EQ(good, Ramp(kSecond));
    if (c.pCheck) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "[vsound] ZAVO_VSOUND WAV input '" + path + "': " + c.pCheck + "; \"Bad\" is silent\n");
        EXPECT_EQ(bad, std::vector<int16_t>(kSecond, 0));
    } else {
        EXPECT_TRUE(lines.empty()) << capture.Joined();
        EXPECT_EQ(bad, Ramp(kSecond));
        // Played as it is read: the 600 MiB are neither read nor held at the load.
        EXPECT_LT(PeakRssBytes() - nPeakBefore, size_t{64} << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WavInputs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.pName); });


size_t OpenDescriptors()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += !entry.is_directory();
    return n;
}

// A streamed input holds its file open while it plays; a new configuration or a reset lets the old files go.
TEST_F(VSoundTest, ReloadsCloseTheWavFilesOfTheOldInputs)
{
    testkit::CTempDir dir;
    WavFile(dir.File("in.wav"), {}, 100);
    std::ofstream(dir.File("cfg.txt")) << "card \"Desk\"\ninput \"Mic\" wav=in.wav loop\ninput \"Line\" wav=in.wav\n";
    const size_t nBefore = OpenDescriptors();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(vsound::LoadConfigFile(dir.File("cfg.txt")));
        EXPECT_EQ(OpenDescriptors(), nBefore + 2);
    }
    vsound::Reset();
    EXPECT_EQ(OpenDescriptors(), nBefore);
}

// A streamed file plays across its read blocks, loops without a gap, and a file cut while it plays ends where
// its data now ends.
TEST(WavStream, PlaysAcrossBlocksLoopsAndEndsWhereACutFileEnds)
{
    testkit::CTempDir dir;
    const size_t nFrames = 10000; // two blocks and a part
    const std::string path = WavFile(dir.File("in.wav"), {1, 2, 16000, 16, nFrames * 4}, nFrames * 2);
    const auto ramp = Ramp(nFrames * 2);
    const auto play = [&](bool bLoop, size_t nOut, size_t nCutToFrames) {
        vsound::CWavStream stream;
        std::string why;
        EXPECT_TRUE(stream.Open(path, &why)) << why;
        EXPECT_EQ(stream.Frames(), nFrames);
        vsound::CWavFeed feed(std::move(stream), bLoop);
        if (nCutToFrames && truncate(path.c_str(), static_cast<off_t>(44 + nCutToFrames * 4)) != 0) ADD_FAILURE();
        std::vector<float> out(nOut * 2);
        feed.Read(out.data(), nOut, 16000, 2);
        return std::vector<int16_t>(out.begin(), out.end());
    };
    const auto repeat = [&](size_t nPeriod, size_t nOut) {
        std::vector<int16_t> want;
        while (want.size() < nOut * 2) want.insert(want.end(), ramp.begin(), ramp.begin() + nPeriod * 2);
        want.resize(nOut * 2);
        return want;
    };
    EXPECT_EQ(play(true, 25000, 0), repeat(nFrames, 25000));
    std::vector<int16_t> once = ramp;
    once.resize(12000 * 2, 0);
    EXPECT_EQ(play(false, 12000, 0), once);
    EXPECT_EQ(play(true, 7000, 3000), repeat(3000, 7000));
}

// Every cut and every damaged header byte of a plain and an extensible file: refused with a reason, or read
// within the rates, channel counts and size that the file allows.
TEST(WavStream, EveryTruncationAndHeaderMutationIsRefusedOrReadWithinBounds)
{
    testkit::CTempDir dir;
    std::vector<uint8_t> plain = HeaderBytes({1, 2, 48000, 16, 400});
    plain.resize(44 + 400, 0x11);
    // The same with an extensible format chunk (40 bytes, the PCM subformat).
    std::vector<uint8_t> extensible(plain.begin(), plain.begin() + 36);
    const uint8_t ext[] = {0x16, 0, 16, 0, 3, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    extensible[16] = 40;
    extensible[20] = 0xFE;
    extensible[21] = 0xFF;
    extensible.insert(extensible.end(), ext, ext + sizeof(ext));
    extensible.insert(extensible.end(), plain.begin() + 36, plain.end());
    const std::string path = dir.File("in.wav");
    for (const auto* pSeed : {&plain, &extensible}) {
        const size_t nHeader = pSeed->size() - 400;
        WriteFile(path, *pSeed);
        vsound::WavData wav;
        ASSERT_TRUE(vsound::ReadWavFile(path, &wav));
        EXPECT_EQ(wav.samples, std::vector<int16_t>(200, 0x1111));
        std::vector<std::vector<uint8_t>> files;
        for (size_t n = 0; n < pSeed->size(); ++n) files.emplace_back(pSeed->begin(), pSeed->begin() + n);
        for (size_t i = 0; i < nHeader; ++i) {
            for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x80}, static_cast<uint8_t>((*pSeed)[i] ^ 1)}) {
                files.push_back(*pSeed);
                files.back()[i] = v;
            }
        }
        for (const auto& bytes : files) {
            WriteFile(path, bytes);
            std::string why;
            if (!vsound::ReadWavFile(path, &wav, &why)) {
                EXPECT_FALSE(why.empty());
                EXPECT_TRUE(wav.samples.empty());
                continue;
            }
            EXPECT_GE(wav.nSampleRate, 1000);
            EXPECT_LE(wav.nSampleRate, 384000);
            EXPECT_GE(wav.nChannels, 1);
            EXPECT_LE(wav.nChannels, 8);
            EXPECT_LE(wav.samples.size() * 2, bytes.size() - 44);
            EXPECT_EQ(wav.samples.size() % static_cast<size_t>(wav.nChannels), 0u);
        }
    }
}

} // namespace
