// The holder of one counted reference: what each way in and out does to the count.
#include <utility>

#include <gtest/gtest.h>

#include "comp/libKXEng/buffers/buffers.h"

namespace {

// A counted object that tells when it goes.
class CCounted : public CRefObj {
public:
    explicit CCounted(bool* pbGone) : m_pbGone(pbGone) {}
    ~CCounted() override { *m_pbGone = true; }

private:
    bool* m_pbGone;
};

// A new object with the one reference its creator owns.
CCounted* Make(bool* pbGone)
{
    auto* p = new CCounted(pbGone);
    p->AddRef();
    return p;
}

TEST(RefHolder, EachWayInAndOutKeepsTheCountRight)
{
    bool bGone = false;
    CCounted* p = Make(&bGone);
    {
        CRefHolder<CCounted> held;
        held.Assign(p); // a reference of its own
        EXPECT_EQ(p->GetRefCount(), 2);
        held.Assign(p); // the same object again: still one of its own
        EXPECT_EQ(p->GetRefCount(), 2);
        CRefHolder<CCounted> moved(std::move(held));
        EXPECT_EQ(held.Get(), nullptr);
        EXPECT_EQ(moved, p);
        EXPECT_EQ(p->GetRefCount(), 2);
        CRefHolder<CCounted> assigned;
        assigned = std::move(moved);
        EXPECT_EQ(p->GetRefCount(), 2);
        // Detach hands the reference on: the holder's going drops nothing.
        CCounted* pHandedOn = assigned.Detach();
        EXPECT_EQ(assigned, nullptr);
        EXPECT_EQ(p->GetRefCount(), 2);
        pHandedOn->Release();
    }
    EXPECT_EQ(p->GetRefCount(), 1);
    {
        // Attach and Adopt take the caller's reference over.
        CRefHolder<CCounted> adopted = CRefHolder<CCounted>::Adopt(p);
        EXPECT_EQ(p->GetRefCount(), 1);
        EXPECT_FALSE(bGone);
    }
    EXPECT_TRUE(bGone);
}

TEST(RefHolder, PutReleasesTheOldReferenceAndTakesTheNewOne)
{
    bool bFirstGone = false;
    bool bSecondGone = false;
    CRefHolder<CCounted> held = CRefHolder<CCounted>::Adopt(Make(&bFirstGone));
    CCounted** ppSlot = held.Put();
    EXPECT_TRUE(bFirstGone);
    EXPECT_EQ(*ppSlot, nullptr);
    *ppSlot = Make(&bSecondGone); // as an out parameter of an engine call
    EXPECT_EQ(held->GetRefCount(), 1);
    held.Release();
    EXPECT_TRUE(bSecondGone);
    held.Release(); // an empty holder releases nothing
}

} // namespace
