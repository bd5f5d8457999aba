/*
 * Checks the byte ring first with a fixed list of steps, then on clearing and refusals, and last
 * against a std::deque fed the same random traffic. The return value is the contract under test:
 * the number of bytes moved, which may be fewer than asked, or -1 for a refused call. A length
 * above the capacity is refused whole, not cut short.
 */
#include <deque>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audiodsp/base/byte_ring.h"

namespace {

using audiodsp::CByteRing;

TEST(ByteRing, CapacityExamplesAndRefusals)
{
    CByteRing ring(3840);
    // Both buffers hold exactly 3840 bytes, so the 3841-byte steps count on the ring refusing the
    // length before it copies.
    std::vector<uint8_t> data(3840, 0x5a), out(3840);
    struct Step {
        bool bWrite;
        int nLen;
        int nExpected;
        int nCountAfter;
    };
    // The steps share one ring, so each expectation builds on the rows before it.
    const Step steps[] = {
        {true, 3840, 3840, 3840}, // fills the ring
        {true, 100, 0, 3840},     // a full ring takes nothing
        {false, 100, 100, 3740},
        {true, 200, 100, 3840}, // only the freed space
        {false, 0, -1, 3840},   // reading 0 bytes is refused
        {true, 0, 0, 3840},     // writing 0 bytes is not
        {true, 3841, -1, 3840}, // above the capacity
        {false, 3841, -1, 3840},
        {false, 3840, 3840, 0},
        {false, 10, 0, 0}, // empty
    };
    for (const Step& s : steps) {
        const int nGot = s.bWrite ? ring.Write(data.data(), s.nLen) : ring.Read(out.data(), s.nLen);
        EXPECT_EQ(nGot, s.nExpected) << (s.bWrite ? "write " : "read ") << s.nLen;
        EXPECT_EQ(ring.Count(), s.nCountAfter);
    }
}

TEST(ByteRing, ClearEmptiesAndInvalidRingsRefuse)
{
    CByteRing ring(16);
    uint8_t buf[16] = {1, 2, 3};
    ASSERT_EQ(ring.Write(buf, 10), 10);
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    EXPECT_EQ(ring.Read(buf, 4), 0);

    for (int nCapacity : {0, -5}) {
        CByteRing invalid(nCapacity);
        EXPECT_FALSE(invalid.IsValid());
        EXPECT_EQ(invalid.Write(buf, 1), -1);
        EXPECT_EQ(invalid.Read(buf, 1), -1);
        // A count of -1 sets an invalid ring apart from an empty one, which gives 0.
        EXPECT_EQ(invalid.Count(), -1);
        invalid.Clear();
    }
    // The ring is valid but empty here, so -1 instead of 0 on the read shows that a null pointer
    // is refused even with nothing to copy.
    EXPECT_EQ(ring.Write(nullptr, 4), -1);
    EXPECT_EQ(ring.Read(nullptr, 4), -1);
}

// Random writes and reads keep the same bytes in the same order as a bounded FIFO.
TEST(ByteRing, BehavesLikeABoundedFifo)
{
    for (int nCapacity : {1, 7, 64, 3840}) {
        CByteRing ring(nCapacity);
        std::deque<uint8_t> model;
        std::mt19937 rng(nCapacity);
        uint8_t next = 0;
        std::vector<uint8_t> buf(nCapacity + 1);
        for (int i = 0; i < 5000; ++i) {
            const int nLen = std::uniform_int_distribution<int>(0, nCapacity + 1)(rng);
            if (rng() & 1) {
                for (int k = 0; k < nLen; ++k) buf[k] = static_cast<uint8_t>(next + k);
                const int nGot = ring.Write(buf.data(), nLen);
                if (nLen > nCapacity) {
                    ASSERT_EQ(nGot, -1);
                    continue;
                }
                const int nFree = nCapacity - static_cast<int>(model.size());
                ASSERT_EQ(nGot, std::min(nLen, nFree));
                for (int k = 0; k < nGot; ++k) model.push_back(buf[k]);
                // Only accepted bytes advance the counter: with next at 250, 10 bytes offered and
                // 4 taken, it goes to 254, so the stored stream counts on without gaps.
                next = static_cast<uint8_t>(next + nGot);
            } else {
                const int nGot = ring.Read(buf.data(), nLen);
                if (nLen == 0 || nLen > nCapacity) {
                    ASSERT_EQ(nGot, -1);
                    continue;
                }
                ASSERT_EQ(nGot, std::min<int>(nLen, static_cast<int>(model.size())));
                for (int k = 0; k < nGot; ++k) {
                    ASSERT_EQ(buf[k], model.front());
                    model.pop_front();
                }
            }
            ASSERT_EQ(ring.Count(), static_cast<int>(model.size()));
        }
    }
}

} // namespace
