// The whole receive path (network source thread, demultiplexer, five product decoders, recording sinks) fed
// with every prefix, bit flip, forced length byte and seeded edit of the format corpus and of packets from the
// format writers. Whatever arrives, every frame stays inside its packet, every end of stream is clean, and
// delivery goes on. The sanitizer build catches any read outside a packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "comp/libKXEng/netsrc/net_src.h"
#include "tests/common/testkit.h"
#include "tests/kxeng/netsrc/packets.h"
#include "tests/kxeng/netsrc/receive_path.h"

namespace {

using netsrctest::Audio;
using netsrctest::Bytes;
using netsrctest::Frames;
using netsrctest::Hex;

std::vector<std::pair<std::string, Bytes>> Seeds()
{
    std::vector<std::pair<std::string, Bytes>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(FORMAT_CORPUS_DIR)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(entry.path().filename().string(),
                           Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(seeds.begin(), seeds.end());
    const Bytes levels = Hex("05 06 07");
    seeds.emplace_back("v2 FC opus levels", Audio(2, 0xFC, 0x1234, 32000, 1, 2, 5, Frames(3, 40), levels));
    seeds.emplace_back("v2 DC speex levels", Audio(2, 0xDC, 0x77, 8000, 1, 0, 0, Frames(2, 38), Hex("0A 14")));
    seeds.emplace_back("v3 57 three frames", Audio(3, 0x57, 0x99, 480, 2, 7, 1, Frames(3, 30), levels));
    seeds.emplace_back("v3 1F wide frames", Audio(3, 0x1F, 0x98, 960, 2, 7, 1, Frames(2, 300)));
    seeds.emplace_back("v2 eos", netsrctest::Eos(2, 0x1234));
    seeds.emplace_back("v3 eos", netsrctest::Eos(3, 0x99));
    seeds.emplace_back("v2 cut at the buffer", Audio(2, 0xFC, 0x55, 0, 1, 4, 4, Frames(10, 300)));
    return seeds;
}

// The bytes a sweep changes one at a time: all of a small packet, the head and tail of a large one.
bool Swept(size_t nAt, size_t nSize)
{
    return nSize <= 256 || nAt < 48 || nAt + 16 >= nSize;
}

std::vector<Bytes> Variants(const Bytes& seed, std::mt19937& rng)
{
    std::vector<Bytes> out;
    for (size_t n = 0; n <= seed.size(); ++n) out.emplace_back(seed.begin(), seed.begin() + static_cast<long>(n));
    for (size_t i = 0; i < seed.size(); ++i) {
        if (!Swept(i, seed.size())) continue;
        for (int bit = 0; bit < 8; ++bit) {
            out.push_back(seed);
            out.back()[i] ^= static_cast<uint8_t>(1u << bit);
        }
        for (uint8_t v : {0x00, 0x01, 0x7F, 0xFF}) {
            out.push_back(seed);
            out.back()[i] = v;
        }
    }
    for (int k = 0; k < 300; ++k) {
        Bytes m = seed;
        const int nEdits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < nEdits && !m.empty(); ++e) m[rng() % m.size()] = static_cast<uint8_t>(rng());
        if (rng() % 4 == 0) m.resize(rng() % (m.size() + 1));
        if (rng() % 8 == 0) m.push_back(static_cast<uint8_t>(rng()));
        out.push_back(std::move(m));
    }
    return out;
}

TEST(ReceiveSweep, BrokenPacketsNeverEscapeTheirBytes)
{
    testkit::CManualClockScope clock;
    netsrctest::CReceivePath path;
    ASSERT_TRUE(path.IsBuilt());
    ASSERT_EQ(path.Start(), 0);
    std::mt19937 rng(20261229);
    size_t nPackets = 0;
    size_t nBroken = 0;
    std::string strFirst;
    for (const auto& [name, seed] : Seeds()) {
        for (const Bytes& packet : Variants(seed, rng)) {
            ++nPackets;
            const int32_t nUser = static_cast<int32_t>(nPackets % 7);
            const int32_t nLen = static_cast<int32_t>(packet.size());
            // The three receive forms in turn, users churning over five channels, and now and then an end of
            // stream or a pause that lets the sweep and pre-emption act.
            int32_t nRes;
            switch (nPackets % 3) {
            case 0: nRes = path.Src().ReceiveNetPacket(packet.data(), nLen, 0); break;
            case 1: nRes = path.Src().ReceiveNetPacket(packet.data(), nLen, 1); break;
            default: nRes = path.Src().ReceiveNetPacket(packet.data(), nLen, nUser, 0); break;
            }
            if (nRes != 0 && ++nBroken == 1) strFirst = name + ": receive refused";
            if (nPackets % 29 == 0) path.Src().ReceiveEOS(nUser, 0);
            clock.AdvanceMs(nPackets % 50 == 0 ? 1500 : 1);
            path.WaitDelivered();
            if (const char* pszBroken = netsrctest::CheckFrames(path.TakeFrames(), packet)) {
                if (++nBroken == 1) strFirst = name + " (" + std::to_string(packet.size()) + " bytes): " + pszBroken;
            }
        }
    }
    EXPECT_EQ(nBroken, 0u) << strFirst;
    EXPECT_GT(nPackets, 10000u);
    path.Events().Take();

    // Delivery still goes on: after a pause, a clean packet of a new user comes out whole.
    clock.AdvanceMs(6000);
    const Bytes clean = Audio(2, 0xFC, 1, 0, 1, 2, 5, Frames(3, 40));
    ASSERT_EQ(path.Src().ReceiveNetPacket(clean.data(), static_cast<int32_t>(clean.size()), 1000, 1), 0);
    path.WaitDelivered();
    const auto frames = path.TakeFrames();
    EXPECT_EQ(netsrctest::CheckFrames(frames, clean), nullptr);
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.nFlags != DBF_EOS; }), 3);
}

} // namespace
