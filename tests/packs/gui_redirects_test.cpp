// The five WQ-Redir modules through the loaded WQ-GUI pack: each link copies a value arriving on either
// of its pins to the other one, the links never touch each other, and the copy reported back ends there.
#include "gui_cases.h"

#include "redirects.h"

#include "semhost/error.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace guitest;
using wq::redirects::linkA1;
using wq::redirects::linkA2;
using wq::redirects::linkB1;
using wq::redirects::linkB2;

// Serves as a value arriving on a pin and as one already held by the partner, the two places where
// a float link can meet it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class Redirects : public ::testing::TestWithParam<Case>
{
};

// Here the expected pins belong to the individual steps, so a copy sent one step late fails even
// if the total would be right. A step without a list must send nothing.
TEST_P(Redirects, send_exactly_the_expected_pins_at_each_step)
{
    runCase(GetParam());
}

// A link copies when the two pins differ, and that ends the echo: after 7 goes from linkA1 to
// linkA2, a notification of linkA2 finds both equal and sends nothing. Stored values test the same
// rule, as when {4, 5} already lies on linkB2. Text differing only in case is copied, and a lone
// surrogate arrives unchanged. With floats, a NaN on either side stops the copy. A four-byte 9
// leaves a bool link as one byte true, but a one-byte 9 stays 9, so a following true still differs
// and is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirects,
    ::testing::Values(Case{"int_copies_to_the_partner_and_the_echo_ends",
                           wq::redirects::intIdentifier,
                           {store(linkA2, asInt(3)), put(linkA1, asInt(7), {{linkA2, asInt(7)}}),
                            notify(linkA2), put(linkA2, asInt(7))}},
                      Case{"int_copies_backwards_too",
                           wq::redirects::intIdentifier,
                           {put(linkB2, asInt(-5), {{linkB1, asInt(-5)}}), put(linkB2, asInt(-5))}},
                      Case{"text_link_b_leaves_link_a_alone",
                           wq::redirects::textIdentifier,
                           {store(linkA1, asText(u"keep")),
                            put(linkB2, asText(u"abc"), {{linkB1, asText(u"abc")}}), notify(linkB1),
                            // linkA2 still holds its initial empty text, which now goes over "keep".
                            notify(linkA2, {{linkA1, asText(u"")}})}},
                      Case{"text_comparison_is_by_code_unit",
                           wq::redirects::textIdentifier,
                           {put(linkA1, asText(u"ABC"), {{linkA2, asText(u"ABC")}}),
                            put(linkA1, asText(u"abc"), {{linkA2, asText(u"abc")}}),
                            put(linkA1, asText(u"\xD800"), {{linkA2, asText(u"\xD800")}})}},
                      Case{"int_links_are_independent",
                           wq::redirects::intIdentifier,
                           {put(linkA1, asInt(1), {{linkA2, asInt(1)}}), notify(linkB1), notify(linkB2)}},
                      Case{"blob_copies_bytes_and_same_bytes_send_nothing",
                           wq::redirects::blobIdentifier,
                           {put(linkB1, asBlob({1, 2, 3}), {{linkB2, asBlob({1, 2, 3})}}),
                            store(linkB2, asBlob({4, 5})), put(linkB1, asBlob({4, 5})),
                            put(linkB1, asBlob({4, 6}), {{linkB2, asBlob({4, 6})}}),
                            put(linkB2, asBlob({}), {{linkB1, asBlob({})}})}},
                      Case{"float_nan_is_never_copied_and_a_nan_partner_keeps_it",
                           wq::redirects::floatIdentifier,
                           {put(linkA1, asFloat(kNaN)), notify(linkA2),
                            put(linkB1, asFloat(2.0f), {{linkB2, asFloat(2.0f)}}),
                            store(linkB2, asFloat(kNaN)), notify(linkB1)}},
                      Case{"float_minus_zero_over_zero_sends_nothing",
                           wq::redirects::floatIdentifier,
                           {put(linkA1, asFloat(-0.0f))}},
                      Case{"bool_four_byte_value_counts_as_true",
                           wq::redirects::boolIdentifier,
                           {put(linkA1, asInt(9), {{linkA2, asBool(true)}}),
                            put(linkA1, asInt(0), {{linkA2, asBool(false)}})}},
                      // A one-byte bool is kept as given, and equality is by byte.
                      Case{"bool_one_byte_value_is_copied_as_it_is",
                           wq::redirects::boolIdentifier,
                           {put(linkB2, semhost::Bytes{9}, {{linkB1, semhost::Bytes{9}}}),
                            put(linkB2, asBool(true), {{linkB1, asBool(true)}}), put(linkB2, asBool(true))}}),
    caseName);

// Checks registration alone. No session is opened, so a failure here points to the pack's list of
// modules and not to the copying.
TEST(Redirects, all_five_members_are_registered_under_the_newer_interface_only)
{
    // The names are written out rather than taken from the module's header, so renaming a module
    // there by accident is noticed.
    for (const char* id :
         {"WQ-Redir-Blob", "WQ-Redir-Bool", "WQ-Redir-Float", "WQ-Redir-Int", "WQ-Redir-Text"})
    {
        // Adds the name to any failure message, as the loop would otherwise not tell which of the
        // five was missing.
        SCOPED_TRACE(id);
        // The second argument selects the interface a module is registered under, 2 being the
        // newer one.
        EXPECT_NO_THROW(guiPack().module(id, 2));
        // Asking for the older interface must throw the host's own error type; a different
        // exception would fail the test too.
        EXPECT_THROW(guiPack().module(id, 1), semhost::Error);
    }
}

} // namespace
