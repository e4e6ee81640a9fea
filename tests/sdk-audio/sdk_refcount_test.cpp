// The reference-count helper that every object on either side of the interface is built on.
#include "gmpi/mp_refcount.h"

#include <gtest/gtest.h>

#include <utility>

namespace sdk_audio_test
{
namespace
{

using gmpi::Lifetime;

// The destructor reports through a reference to the test's own flag, because the object itself
// cannot be asked once it is gone; the flag must therefore outlive the object. The iterator
// methods just fail, since only counting and querying are exercised.
template <Lifetime lifetime>
class Counted final : public gmpi::Implements<lifetime, gmpi::IMpPinIterator>
{
public:
    explicit Counted(bool& destroyed) : destroyed_(destroyed) {}
    ~Counted() override { destroyed_ = true; }

    int32_t getCount(int32_t*) override { return gmpi::MP_FAIL; }
    int32_t first() override { return gmpi::MP_FAIL; }
    int32_t next() override { return gmpi::MP_FAIL; }
    int32_t getPinId(int32_t*) override { return gmpi::MP_FAIL; }
    int32_t getPinDirection(int32_t*) override { return gmpi::MP_FAIL; }
    int32_t getPinDatatype(int32_t*) override { return gmpi::MP_FAIL; }

private:
    gmpi::IMpUnknown* findInterface(const gmpi::MpGuid& iid) override
    {
        // A null answer here is what queryInterface turns into MP_NOSUPPORT and a cleared result
        // pointer.
        return iid == gmpi::MP_IID_PIN_ITERATOR || iid == gmpi::MP_IID_UNKNOWN ? this : nullptr;
    }

    bool& destroyed_;
};

TEST(RefCount, each_lifetime_counts_and_ends_as_it_says)
{
    bool destroyed = false;
    // Created on the heap and never deleted by the test, because the release that reaches zero
    // destroys it.
    auto* counted = new Counted<Lifetime::counted>(destroyed);
    void* found = nullptr;
    EXPECT_EQ(counted->queryInterface(gmpi::MP_IID_PIN_ITERATOR, &found), gmpi::MP_OK);
    EXPECT_EQ(found, static_cast<gmpi::IMpPinIterator*>(counted));
    EXPECT_EQ(counted->queryInterface(gmpi::MP_IID_UNKNOWN, nullptr), gmpi::MP_FAIL);
    // A non-null start value lets the check below prove that the failed query cleared the pointer.
    found = &found;
    EXPECT_EQ(counted->queryInterface(gmpi::MP_IID_AUDIO_HOST, &found), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(counted->referenceCount(), 2) << "one from creation, one from the query that succeeded";
    EXPECT_EQ(counted->release(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(counted->release(), 0);
    EXPECT_TRUE(destroyed);

    destroyed = false;
    {
        // The count starts at 0 here, not 1, and returning to 0 destroys nothing; the end of the
        // scope does.
        Counted<Lifetime::borrowed> borrowed(destroyed);
        EXPECT_EQ(borrowed.referenceCount(), 0);
        EXPECT_EQ(borrowed.addRef(), 1);
        EXPECT_EQ(borrowed.release(), 0);
        EXPECT_FALSE(destroyed) << "a borrowed object is its owner's to destroy";

        // The count stays at 1 through one addRef and two releases.
        Counted<Lifetime::permanent> permanent(destroyed);
        EXPECT_EQ(permanent.addRef(), 1);
        EXPECT_EQ(permanent.release(), 1);
        EXPECT_EQ(permanent.release(), 1);
    }
    EXPECT_TRUE(destroyed);
}

TEST(RefCount, an_interface_pointer_holds_exactly_one_reference)
{
    bool destroyed = false;
    Counted<Lifetime::borrowed> object(destroyed);
    {
        auto held = gmpi::InterfacePtr<gmpi::IMpPinIterator>::query(&object, gmpi::MP_IID_PIN_ITERATOR);
        ASSERT_TRUE(held);
        EXPECT_EQ(object.referenceCount(), 1);
        // The copy and the conversion to IMpUnknown each take a reference of their own: 1 + 1 + 1
        // = 3.
        const auto copy = held;
        const gmpi::InterfacePtr<gmpi::IMpUnknown> asUnknown = held;
        EXPECT_EQ(object.referenceCount(), 3);
        auto moved = std::move(held);
        EXPECT_FALSE(held);
        EXPECT_EQ(object.referenceCount(), 3);

        EXPECT_FALSE(moved.acquire(&object, gmpi::MP_IID_AUDIO_HOST));
        EXPECT_FALSE(moved.acquire(nullptr, gmpi::MP_IID_PIN_ITERATOR));
        EXPECT_EQ(moved.get(), static_cast<gmpi::IMpPinIterator*>(&object)) << "a failed acquire keeps it";
        // The new reference is taken and the old one given back, so the count ends where it began.
        EXPECT_TRUE(moved.acquire(&object, gmpi::MP_IID_PIN_ITERATOR));
        EXPECT_EQ(object.referenceCount(), 3) << "the earlier reference went back";

        // detach gives up the pointer without releasing it, and adopt takes it over without adding
        // a reference. They belong together: a detached pointer that nobody adopts or releases
        // would leave the count one too high.
        gmpi::IMpPinIterator* detached = moved.detach();
        EXPECT_FALSE(moved);
        EXPECT_EQ(object.referenceCount(), 3);
        const auto adopted = gmpi::InterfacePtr<gmpi::IMpPinIterator>::adopt(detached);
        EXPECT_EQ(object.referenceCount(), 3);
        EXPECT_FALSE(gmpi::InterfacePtr<gmpi::IMpUnknown>::query(nullptr, gmpi::MP_IID_UNKNOWN));
    }
    // copy, asUnknown and adopted each gave back one reference at the end of the scope, 3 down to
    // 0.
    EXPECT_EQ(object.referenceCount(), 0);
}

} // namespace
} // namespace sdk_audio_test
