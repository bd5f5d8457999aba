// Truncation and mutation sweep over the corpus of valid packets: every prefix, every single-bit flip, every byte
// forced to the values that most often mean a length, and seeded random edits. Each variant goes through the
// reader's contract check (reader_check.h); the sanitizer build catches any read outside the packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/format/format_util.h"
#include "tests/format/reader_check.h"

namespace {

using formattest::Bytes;

std::vector<std::pair<std::string, Bytes>> Corpus()
{
    std::vector<std::pair<std::string, Bytes>> packets;
    for (const auto& entry : std::filesystem::directory_iterator(FORMAT_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        packets.emplace_back(entry.path().filename().string(),
                             Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(packets.begin(), packets.end());
    return packets;
}

void Check(const std::string& what, const Bytes& packet)
{
    const char* pBroken = formattest::CheckReader(packet.data(), packet.size());
    ASSERT_EQ(pBroken, nullptr) << what << ": " << pBroken;
}

TEST(FormatSweep, CorpusPacketsAreValid)
{
    auto corpus = Corpus();
    ASSERT_GE(corpus.size(), 10u);
    for (const auto& [name, packet] : corpus) {
        formattest::ReadResult r = formattest::Read(packet);
        EXPECT_EQ(r.nOpen, 0) << name;
        // A version-0 end of stream has no frame list; every other packet ends its list cleanly.
        EXPECT_EQ(r.nLast, r.frm.cVersion == 0 && r.frm.cType == FMT_TYPE_CMD ? -1 : 1) << name;
        Check(name, packet);
    }
}

TEST(FormatSweep, EveryPrefix)
{
    for (const auto& [name, packet] : Corpus())
        for (size_t n = 0; n <= packet.size(); ++n)
            Check(name + " cut to " + std::to_string(n), Bytes(packet.begin(), packet.begin() + static_cast<long>(n)));
}

TEST(FormatSweep, EverySingleByteChange)
{
    for (const auto& [name, packet] : Corpus()) {
        for (size_t i = 0; i < packet.size(); ++i) {
            Bytes m = packet;
            for (int bit = 0; bit < 8; ++bit) {
                m[i] = static_cast<uint8_t>(packet[i] ^ (1u << bit));
                Check(name + " byte " + std::to_string(i) + " bit " + std::to_string(bit), m);
            }
            for (uint8_t v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                m[i] = v;
                Check(name + " byte " + std::to_string(i) + " = " + std::to_string(v), m);
            }
        }
    }
}

TEST(FormatSweep, SeededRandomEdits)
{
    std::mt19937 rng(20240501);
    for (const auto& [name, packet] : Corpus()) {
        for (int k = 0; k < 3000; ++k) {
            Bytes m = packet;
            const int nEdits = 1 + static_cast<int>(rng() % 6);
            for (int e = 0; e < nEdits && !m.empty(); ++e) m[rng() % m.size()] = static_cast<uint8_t>(rng());
            if (rng() % 4 == 0) m.resize(rng() % (m.size() + 1));
            if (rng() % 8 == 0) m.push_back(static_cast<uint8_t>(rng()));
            Check(name + " edit " + std::to_string(k), m);
        }
    }
}

} // namespace
