// The five WQ-Switch modules, driven through the loaded WQ-GUI pack as a GUI host drives them: the host
// sets a pin, notifies it, and sees what the module transmits. Nothing sent is fed back.
#include "gui_cases.h"

#include "switches.h"

#include "semhost/error.h"
#include "semhost/gui_host.h"

#include <gtest/gtest.h>

#include <limits>

using namespace guitest;

namespace
{

using wq::switches::inputA;
using wq::switches::inputB;
using wq::switches::output;
using wq::switches::selector;

// Fed to an input and to the output but never expected back, because a NaN compares equal to
// whatever the pin holds and so looks like no change.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The suite made from this fixture is called Cases/Switches, so the plain TESTs below can use the
// name Switches without gtest seeing two fixtures for one suite.
class Switches : public ::testing::TestWithParam<Case>
{
};

// One body serves all five value types; the row's identifier picks the module, and the shared pin
// names work because the modules have the same pin layout.
TEST_P(Switches, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}

// Notifying an input or the selector re-evaluates the selected input, whichever pin it was: in the
// Int case inputA is only stored, and notifying the unselected inputB sends 4. A selector set to
// the same value again sends nothing, as the output already matches. 256 has a zero low byte, so
// that case fails if only this byte decides the selector. After a NaN on the output, notifying the
// selector does not restore 2.0 either, since the NaN counts as equal. Minus zero equals the fresh
// output's zero, though their bytes differ.
INSTANTIATE_TEST_SUITE_P(
    Cases, Switches,
    ::testing::Values(
        // Float, Int and Text pick inputB when the selector is true.
        Case{"float_selects_and_sends_only_changes",
             "WQ-Switch-Float",
             {store(inputA, asFloat(1.5f)), store(inputB, asFloat(2.5f)), put(selector, asBool(false)),
              put(selector, asBool(true)), put(selector, asBool(true))},
             {{output, asFloat(1.5f)}, {output, asFloat(2.5f)}}},
        Case{"int_true_picks_input_b",
             "WQ-Switch-Int",
             {store(inputA, asInt(4)), put(inputB, asInt(-9)), put(selector, asBool(true))},
             {{output, asInt(4)}, {output, asInt(-9)}}},
        Case{"text_true_picks_input_b",
             "WQ-Switch-Text",
             {store(inputA, asText(u"left")), put(inputB, asText(u"right")), put(selector, asBool(true))},
             {{output, asText(u"left")}, {output, asText(u"right")}}},
        // Bool and Blob pick inputA when the selector is true.
        Case{"bool_true_picks_input_a",
             "WQ-Switch-Bool",
             {store(inputA, asBool(true)), store(inputB, asBool(false)), put(selector, asBool(true)),
              put(selector, asBool(false))},
             {{output, asBool(true)}, {output, asBool(false)}}},
        Case{"blob_true_picks_input_a",
             "WQ-Switch-Blob",
             {store(inputA, asBlob({1, 2})), store(inputB, asBlob({3})), put(selector, asBool(true)),
              put(selector, asBool(false))},
             {{output, asBlob({1, 2})}, {output, asBlob({3})}}},
        Case{"selector_set_with_four_bytes_counts_as_true",
             "WQ-Switch-Int",
             {store(inputA, asInt(1)), store(inputB, asInt(2)), put(selector, asInt(256))},
             {{output, asInt(2)}}},
        // A value on the output goes back into the selected input only.
        Case{"text_output_written_back_into_selected_input",
             "WQ-Switch-Text",
             {store(inputB, asText(u"keep")), put(output, asText(u"abc"))},
             {{inputA, asText(u"abc")}}},
        Case{"blob_output_written_back_into_input_a_when_true",
             "WQ-Switch-Blob",
             {store(selector, asBool(true)), put(output, asBlob({9, 9, 9}))},
             {{inputA, asBlob({9, 9, 9})}}},
        Case{"write_back_equal_to_selected_input_sends_nothing",
             "WQ-Switch-Int",
             {put(inputA, asInt(5)), notify(output)},
             {{output, asInt(5)}}},
        Case{"write_back_leaves_output_and_other_input_alone",
             "WQ-Switch-Float",
             {put(inputA, asFloat(1.0f)), put(output, asFloat(3.0f)), put(inputB, asFloat(3.0f)),
              put(selector, asBool(true))},
             // 3.0 goes into inputA; selecting inputB (also 3.0) finds output already 3.0.
             {{output, asFloat(1.0f)}, {inputA, asFloat(3.0f)}}},
        // NaN compares equal to everything: it is never written.
        Case{"float_nan_in_picked_input_sends_nothing", "WQ-Switch-Float", {put(inputA, asFloat(kNaN))}, {}},
        Case{"float_nan_on_output_is_not_written_back",
             "WQ-Switch-Float",
             {put(inputA, asFloat(2.0f)), put(output, asFloat(kNaN)), put(selector, asBool(false))},
             {{output, asFloat(2.0f)}}},
        Case{
            "float_minus_zero_over_zero_sends_nothing", "WQ-Switch-Float", {put(inputA, asFloat(-0.0f))}, {}},
        Case{"change_on_unselected_input_sends_nothing",
             "WQ-Switch-Float",
             {put(inputA, asFloat(1.0f)), put(inputB, asFloat(7.0f))},
             {{output, asFloat(1.0f)}}},
        Case{"toggling_between_equal_inputs_sends_nothing",
             "WQ-Switch-Text",
             {store(inputB, asText(u"x")), put(inputA, asText(u"x")), put(selector, asBool(true)),
              put(selector, asBool(false))},
             {{output, asText(u"x")}}},
        Case{"text_comparison_is_case_sensitive",
             "WQ-Switch-Text",
             {put(inputA, asText(u"ABC")), put(inputA, asText(u"abc"))},
             {{output, asText(u"ABC")}, {output, asText(u"abc")}}},
        Case{"blob_with_one_differing_byte_is_sent",
             "WQ-Switch-Blob",
             {put(inputB, asBlob({1, 2, 3})), put(inputB, asBlob({1, 2, 3})), put(inputB, asBlob({1, 2, 4}))},
             {{output, asBlob({1, 2, 3})}, {output, asBlob({1, 2, 4})}}},
        Case{"setting_without_notifying_runs_nothing",
             "WQ-Switch-Bool",
             {store(inputB, asBool(true)), store(selector, asBool(false)), store(output, asBool(false))},
             {}}),
    caseName);

// The second argument of module picks the interface: 2 is the newer one and 1 the older. A lookup
// under an interface the module is not registered for throws semhost::Error.
TEST(Switches, all_five_members_are_registered_under_the_newer_interface_only)
{
    for (const char* id :
         {"WQ-Switch-Blob", "WQ-Switch-Bool", "WQ-Switch-Float", "WQ-Switch-Int", "WQ-Switch-Text"})
    {
        // The two checks are shared by five identifiers, so a failure message needs this trace to
        // say which module it concerns. Both are EXPECTs, so one failure does not hide the
        // remaining modules.
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(guiPack().module(id, 2));
        EXPECT_THROW(guiPack().module(id, 1), semhost::Error);
    }
}

// Tries both sides of the valid range: 4, past the four pins the modules have, and a negative
// index.
TEST(Switches, undeclared_pin_is_refused_and_nothing_runs)
{
    semhost::GuiSession session(guiPack(), "WQ-Switch-Float");
    // The value is a well-formed Float, the type this switch works on, so the refusal can only be
    // due to the index.
    EXPECT_EQ(session.setPin(4, asFloat(1.0f)), -1);
    EXPECT_EQ(session.notifyPin(4), -1);
    EXPECT_EQ(session.notifyPin(-1), -1);
    // All three refused calls went to the same session, so this one check covers them together: a
    // handler run by any of them and sending something would show here.
    EXPECT_TRUE(session.transmissions().empty());
}

} // namespace
