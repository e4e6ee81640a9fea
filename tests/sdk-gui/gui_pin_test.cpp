/*
 * Checks how GUI pins of each kind in the probe store, compare and send values, and how MpBlob
 * manages its bytes. Host data goes in through setPin or storeFromHost, and the pin is mostly read
 * back in its byte form, because comparing values would hide NaN payloads, the sign of zero and
 * bool bytes above 1. Changed writes are judged by their return value and by what the fake host
 * recorded. Storing must send nothing, and writing must run no handler. Transmissions pile up in
 * the host, so the table tests clear them before each write.
 */
#include "fake_gui_host.h"
#include "gui_test_support.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace sdk_gui_test
{
namespace
{

using gmpi::MpBlob;
using gmpi::MpGuiPin;

// Joins a fresh probe to a host that offers the newer interface. The host is declared before the
// probe and so outlives it.
class GuiPinTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(probe->setHost(&host), gmpi::MP_OK); }

    // Changed-writes `written` over `current` and checks whether it was stored and sent, and what the pin
    // holds afterwards, by its byte form (so NaN payloads and the sign of zero count).
    template <class T>
    struct WriteCase
    {
        const char* name;
        T current;
        T written;
        bool sends;
        T after;
    };
    template <class T>
    void expectChangedWrites(MpGuiPin<T>& pin, const std::vector<WriteCase<T>>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Must replace whatever the case before left behind, even a NaN, which changedWrite
            // would refuse to overwrite.
            pin.setValue(c.current);
            // Cleared after the starting value is in place, so that only the changed write is
            // counted.
            host.transmissions.clear();

            EXPECT_EQ(pin.changedWrite(c.written), c.sends);
            EXPECT_EQ(heldBytes(pin), valueBytes(c.after));
            // Fatal because the checks below index the first transmission. It leaves this helper,
            // which skips the remaining cases.
            ASSERT_EQ(host.transmissions.size(), c.sends ? 1u : 0u);
            if (c.sends)
            {
                EXPECT_EQ(host.transmissions[0].pinIndex, pin.getIndex());
                EXPECT_EQ(host.transmissions[0].bytes, valueBytes(c.after));
            }
        }
        EXPECT_TRUE(probe->handled.empty()) << "a write ran a handler";
    }

    FakeGuiHost host{Offers::newer};
    Held<ProbeGui> probe = makeHeld<ProbeGui>();
};

// The parameter type turns a literal into a std::u16string, so its terminator is not part of the
// text.
std::vector<uint8_t> textBytes(const std::u16string& text)
{
    return bytesOf(text);
}

TEST_F(GuiPinTest, host_bytes_are_stored_by_the_rule_of_the_pin_kind)
{
    using I = ProbeGui::Index;
    // Built from its bits because the case needs a known payload: a store that produced some other
    // NaN would fail the byte comparison.
    const float quietNan = std::bit_cast<float>(0x7fc00001u);
    // `before` is delivered first, so that a delivery without effect can be told from one that
    // resets the pin.
    struct Case
    {
        const char* name;
        int32_t pinIndex;
        std::vector<uint8_t> before;
        std::vector<uint8_t> delivered;
        std::vector<uint8_t> held;
    };
    // A size that does not fit is still answered with MP_OK and leaves the value alone: over 9.5,
    // neither two bytes nor the eight of a double change a float pin. A bool pin takes two sizes.
    // One byte is kept as it is, while four bytes are read as an integer and become 1 or 0, so
    // 0x100 gives 1 although its lowest byte is 0. The text with a zero inside is built with the
    // count 3, since a conversion without a count would stop at the zero.
    const std::vector<Case> cases = {
        {"float: four bytes copied", I::floatIndex, bytesOf(9.5f), bytesOf(1.25f), bytesOf(1.25f)},
        {"float: a NaN payload copied bit for bit", I::floatIndex, bytesOf(9.5f), bytesOf(quietNan),
         bytesOf(quietNan)},
        {"float: two bytes are no float", I::floatIndex, bytesOf(9.5f), {1, 2}, bytesOf(9.5f)},
        {"float: eight bytes are no float", I::floatIndex, bytesOf(9.5f), bytesOf(1.0), bytesOf(9.5f)},
        {"int: four bytes copied", I::intIndex, bytesOf(int32_t{3}), bytesOf(int32_t{-7}),
         bytesOf(int32_t{-7})},
        {"bool: one byte 0", I::boolIndex, {1}, {0}, {0}},
        {"bool: one byte 1", I::boolIndex, {0}, {1}, {1}},
        {"bool: one byte 2 kept as it is", I::boolIndex, {0}, {2}, {2}},
        {"bool: four-byte 5 is true", I::boolIndex, {0}, bytesOf(int32_t{5}), {1}},
        {"bool: four-byte 0 is false", I::boolIndex, {1}, bytesOf(int32_t{0}), {0}},
        {"bool: four-byte with only a high byte set is true",
         I::boolIndex,
         {0},
         bytesOf(int32_t{0x100}),
         {1}},
        {"bool: four-byte minimum int is true",
         I::boolIndex,
         {0},
         bytesOf(std::numeric_limits<int32_t>::min()),
         {1}},
        {"bool: two bytes are no bool", I::boolIndex, {1}, {0, 0}, {1}},
        {"text: two bytes per code unit, no terminator",
         I::textIndex,
         {},
         textBytes(u"ab"),
         textBytes(u"ab")},
        {"text: an odd last byte is dropped", I::textIndex, {}, {'a', 0, 'b', 0, 'c'}, textBytes(u"ab")},
        {"text: a zero code unit is text like any other",
         I::textIndex,
         {},
         textBytes(std::u16string(u"a\0b", 3)),
         textBytes(std::u16string(u"a\0b", 3))},
        {"text: a lone surrogate is kept", I::textIndex, {}, textBytes(u"x\xD800"), textBytes(u"x\xD800")},
        {"text: no bytes empty it", I::textIndex, textBytes(u"xy"), {}, {}},
        {"blob: bytes copied", I::blobIndex, {}, {1, 2, 3}, {1, 2, 3}},
        {"blob: a shorter value replaces a longer", I::blobIndex, {1, 2, 3, 4}, {7}, {7}},
        {"blob: no bytes empty it", I::blobIndex, {9, 9}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An empty vector arrives as size 0, possibly with a null pointer, and must be accepted
        // too.
        ASSERT_EQ(deliver(*probe, c.pinIndex, c.before), gmpi::MP_OK);
        EXPECT_EQ(deliver(*probe, c.pinIndex, c.delivered), gmpi::MP_OK);
        EXPECT_EQ(heldBytes(*probe->findPin(c.pinIndex)), c.held);
    }
    EXPECT_TRUE(host.transmissions.empty()) << "storing a value sent it";
}

TEST_F(GuiPinTest, bool_pin_reads_any_nonzero_byte_as_true)
{
    struct Case
    {
        std::vector<uint8_t> delivered;
        bool value;
    };
    // True and false alternate, so a value left over from the delivery before would fail the next
    // check.
    const Case cases[] = {
        {bytesOf(int32_t{5}), true}, {{0}, false}, {{2}, true}, {bytesOf(int32_t{0}), false}, {{1}, true}};
    for (const auto& c : cases)
    {
        ASSERT_EQ(deliver(*probe, ProbeGui::boolIndex, c.delivered), gmpi::MP_OK);
        EXPECT_EQ(probe->boolPin.getValue(), c.value) << "after " << c.delivered.size() << " bytes";
    }
}

TEST_F(GuiPinTest, float_changed_write_treats_nan_on_either_side_and_signed_zeros_as_equal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiniest = std::numeric_limits<float>::denorm_min();
    const float largest = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    // The table fits a rule that writes only if the new value is less or greater than the held
    // one: both comparisons are false when either side is NaN, and also between -0 and +0. A held
    // NaN therefore goes away through setValue or a host delivery, not through a changed write.
    expectChangedWrites(probe->floatPin,
                        std::vector<WriteCase<float>>{
                            {"same value", 1.5f, 1.5f, false, 1.5f},
                            {"new value", 1.5f, 2.5f, true, 2.5f},
                            {"NaN is never written", 1.5f, nan, false, 1.5f},
                            {"a held NaN is never replaced", nan, 1.5f, false, nan},
                            {"NaN over NaN", nan, nan, false, nan},
                            {"-0 over +0", 0.0f, -0.0f, false, 0.0f},
                            {"+0 over -0", -0.0f, 0.0f, false, -0.0f},
                            {"a denormal differs from 0", 0.0f, tiniest, true, tiniest},
                            {"infinity differs from the largest float", largest, infinity, true, infinity},
                        });
}

TEST_F(GuiPinTest, int_changed_write_compares_the_whole_integer)
{
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    const int32_t highest = std::numeric_limits<int32_t>::max();
    // 7 and 7 + 0x1000000 share their three low bytes, so a comparison of fewer than four bytes
    // would miss the change. The difference of the two extremes does not fit an int32_t, which
    // would catch a comparison by subtraction.
    expectChangedWrites(probe->intPin,
                        std::vector<WriteCase<int32_t>>{
                            {"same value", 7, 7, false, 7},
                            {"new value", 7, 8, true, 8},
                            {"differs only in the high byte", 7, 7 + 0x1000000, true, 7 + 0x1000000},
                            {"extremes", highest, lowest, true, lowest},
                        });
}

TEST_F(GuiPinTest, text_changed_write_compares_code_units_exactly)
{
    // The two prefix cases catch a comparison that stops at the shorter length. In the last case
    // one code unit and a pair of them show the same letter, yet they count as different text.
    expectChangedWrites(probe->textPin, std::vector<WriteCase<std::u16string>>{
                                            {"equal text", u"abc", u"abc", false, u"abc"},
                                            {"case differs", u"ABC", u"abc", true, u"abc"},
                                            {"a prefix is not equal", u"abc", u"ab", true, u"ab"},
                                            {"a longer text is not equal", u"ab", u"abc", true, u"abc"},
                                            {"empty over empty", u"", u"", false, u""},
                                            {"empty over text", u"a", u"", true, u""},
                                            {"no normalisation", u"\u00e9", u"e\u0301", true, u"e\u0301"},
                                        });
}

TEST_F(GuiPinTest, blob_changed_write_compares_count_and_bytes)
{
    // Differences at the first and the last byte make sure the comparison covers both ends. {} and
    // {0} differ by count alone, 0 against 1.
    expectChangedWrites(probe->blobPin, std::vector<WriteCase<MpBlob>>{
                                            {"same bytes", {1, 2, 3}, {1, 2, 3}, false, {1, 2, 3}},
                                            {"one byte differs", {1, 2, 3}, {1, 2, 4}, true, {1, 2, 4}},
                                            {"first byte differs", {1, 2, 3}, {0, 2, 3}, true, {0, 2, 3}},
                                            {"same prefix, other count", {1, 2, 3}, {1, 2}, true, {1, 2}},
                                            {"empty over empty", {}, {}, false, {}},
                                            {"a zero byte is not empty", {}, {0}, true, {0}},
                                        });
}

TEST_F(GuiPinTest, bool_changed_write_compares_the_byte)
{
    // Has a table of its own because expectChangedWrites sets the starting value as a bool, which
    // cannot put the byte 2 into the pin.
    struct Case
    {
        uint8_t heldByte;
        bool written;
        bool sends;
        uint8_t after;
    };
    // The written bool becomes the byte 0 or 1 and is compared with the held byte. Over a held 2,
    // writing true therefore sends 1, although both read as true.
    const Case cases[] = {
        {0, false, false, 0}, {0, true, true, 1}, {1, true, false, 1},
        {1, false, true, 0},  {2, true, true, 1}, {2, false, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "byte " << int{c.heldByte} << ", write " << c.written);
        probe->boolPin.storeFromHost(1, &c.heldByte);
        host.transmissions.clear();
        EXPECT_EQ(probe->boolPin.changedWrite(c.written), c.sends);
        EXPECT_EQ(heldBytes(probe->boolPin), std::vector<uint8_t>{c.after});
        EXPECT_EQ(host.transmissions.size(), c.sends ? 1u : 0u);
    }
}

TEST_F(GuiPinTest, changed_write_from_a_pin_copies_the_value_as_held)
{
    // Gets no host, since it is only read from; the sending is done by the pin written to.
    Held<ProbeGui> source = makeHeld<ProbeGui>();

    const uint8_t two = 2;
    source->boolPin.storeFromHost(1, &two);
    probe->boolPin.setValue(true);
    // The held 1 and the source's 2 both read as true, but the bytes differ, so the write goes
    // out, and as 2 rather than turned into 1.
    EXPECT_TRUE(probe->boolPin.changedWrite(source->boolPin));
    ASSERT_EQ(host.transmissions.size(), 1u);
    EXPECT_EQ(host.transmissions[0].bytes, std::vector<uint8_t>{2});

    host.transmissions.clear();
    source->floatPin.setValue(std::numeric_limits<float>::quiet_NaN());
    probe->floatPin.setValue(4.0f);
    // The float rule also holds between pins: the source's NaN counts as equal to 4.0, which
    // stays.
    EXPECT_FALSE(probe->floatPin.changedWrite(source->floatPin));
    source->textPin.setValue(u"same");
    probe->textPin.setValue(u"same");
    EXPECT_FALSE(probe->textPin.changedWrite(source->textPin));
    EXPECT_TRUE(host.transmissions.empty());
    EXPECT_EQ(probe->floatPin.getValue(), 4.0f);
}

TEST(MpBlobTest, storage_is_replaced_only_when_the_count_differs)
{
    MpBlob blob{1, 2, 3};
    // Remembered to tell overwriting in place from a new block.
    const uint8_t* storage = blob.getData();
    const uint8_t sameCount[] = {4, 5, 6};
    blob.assign(sameCount, 3);
    EXPECT_EQ(blob.getData(), storage);
    EXPECT_EQ(blob, (MpBlob{4, 5, 6}));

    const uint8_t longer[] = {7, 8, 9, 10};
    blob.assign(longer, 4);
    EXPECT_NE(blob.getData(), storage);
    EXPECT_EQ(blob, (MpBlob{7, 8, 9, 10}));

    // The source lies inside the blob's own bytes and the count drops from 4 to 3, so assign must
    // copy from the old block before giving it up.
    blob.assign(blob.getData() + 1, 3);
    EXPECT_EQ(blob, (MpBlob{8, 9, 10}));

    // A count of 0 leaves a null pointer and no bytes, even though the source pointer is not null.
    blob.assign(longer, 0);
    EXPECT_EQ(blob.getSize(), 0);
    EXPECT_EQ(blob.getData(), nullptr);
}

TEST(MpBlobTest, copies_own_their_bytes)
{
    MpBlob original{1, 2, 3};
    MpBlob copy = original;
    const uint8_t other[] = {9, 9, 9};
    // The count stays 3, so assign overwrites in place; a copy that shared the storage would
    // change along with it.
    original.assign(other, 3);
    EXPECT_EQ(copy, (MpBlob{1, 2, 3}));
    EXPECT_NE(copy.getData(), original.getData());

    MpBlob moved = std::move(copy);
    EXPECT_EQ(moved, (MpBlob{1, 2, 3}));
    EXPECT_EQ(copy.getSize(), 0); // NOLINT: a moved-from blob is empty by contract
}

} // namespace
} // namespace sdk_gui_test
