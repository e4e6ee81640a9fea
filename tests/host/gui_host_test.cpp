/*
 * Drives GuiSession against the two GUI modules of the probe pack, ProbeGuiOld (subtype 1) and
 * ProbeGui (subtype 2). Sessions are built on the shared pack from probe(), fed through setPin,
 * notifyPin and initialize, and judged by the answers returned and the transmissions recorded.
 * Creations that must fail go through creationError, which turns the exception into text for the
 * tests to search.
 */
#include "host_test_support.h"

#include "semhost/error.h"
#include "semhost/gui_host.h"

#include <gtest/gtest.h>

using semhost::Bytes;
using semhost::GuiSession;

namespace
{

using hosttest::probe;

// On success the result is "(created)", which contains none of the searched fragments, so an
// unexpected success fails the caller's check. An exception of another type is not caught here and
// fails the test by itself.
std::string creationError(const char* identifier, semhost::GuiSettings settings)
{
    try
    {
        GuiSession session(probe(), identifier, settings);
    }
    catch (const semhost::Error& error)
    {
        return error.what();
    }
    return "(created)";
}

TEST(GuiSession, a_module_without_a_pin_listing_reports_none)
{
    for (const char* identifier : {"ProbeGui", "ProbeGuiOld"})
    {
        GuiSession session(probe(), identifier);
        EXPECT_FALSE(session.declaredPins().has_value()) << identifier;
    }
}

TEST(GuiSession, records_every_transmission_with_its_pin_voice_and_bytes)
{
    for (const char* identifier : {"ProbeGui", "ProbeGuiOld"})
    {
        GuiSession session(probe(), identifier);
        const Bytes text = semhost::textBytes(u"abc");
        EXPECT_EQ(session.setPin(1, text), 0);
        EXPECT_TRUE(session.transmissions().empty()); // setting sends nothing by itself
        EXPECT_EQ(session.notifyPin(1, 3), 0);
        // An empty value still counts as a value: notifying it must add a second transmission with
        // no bytes, not repeat "abc".
        EXPECT_EQ(session.setPin(0, Bytes{}), 0);
        EXPECT_EQ(session.notifyPin(0), 0);
        ASSERT_EQ(session.transmissions().size(), 2u) << identifier;
        EXPECT_EQ(session.transmissions()[0].pin, 1);
        EXPECT_EQ(session.transmissions()[0].voice, 3);
        EXPECT_EQ(session.transmissions()[0].value, text);
        EXPECT_TRUE(session.transmissions()[1].value.empty());

        // Taking returns the two records and leaves the session's own list empty.
        EXPECT_EQ(session.takeTransmissions().size(), 2u);
        EXPECT_TRUE(session.transmissions().empty());
    }
}

TEST(GuiSession, uses_the_creation_request_of_each_subtype)
{
    // The older module can only send if the host came with its creation; the newer one only if the
    // hand-over followed it. Both sending proves both roads.
    GuiSession older(probe(), "ProbeGuiOld");
    EXPECT_EQ(older.subtype(), 1);
    EXPECT_EQ(older.setPin(9, Bytes{7}), 0); // it accepts any index, as a module making pins on demand
    EXPECT_EQ(older.notifyPin(9), 0);
    EXPECT_EQ(older.transmissions().size(), 1u);

    GuiSession newer(probe(), "ProbeGui");
    EXPECT_EQ(newer.subtype(), 2);
    EXPECT_EQ(newer.initialize(), 0);
    // No notifyPin came before this: the module sent on pin 99 by itself during initialize, which
    // needs a host.
    ASSERT_EQ(newer.transmissions().size(), 1u);
    EXPECT_EQ(newer.transmissions()[0].pin, 99);
}

TEST(GuiSession, passes_the_modules_answers_through)
{
    GuiSession session(probe(), "ProbeGui");
    EXPECT_EQ(session.setPin(4, Bytes{1}), -1);
    EXPECT_EQ(session.notifyPin(4), -1);
    EXPECT_EQ(session.setPin(-1, Bytes{1}), -1);
    EXPECT_TRUE(session.transmissions().empty());
}

TEST(GuiSession, a_host_offering_no_gui_host_interface_is_refused)
{
    semhost::GuiSettings none;
    none.offerHostInterfaces = false;
    // The newer module exists before it is handed the host, so its error carries the module's
    // answer, -2; the older one already fails in creation.
    const auto newer = creationError("ProbeGui", none);
    EXPECT_NE(newer.find("refused the host (-2)"), std::string::npos) << newer;
    const auto older = creationError("ProbeGuiOld", none);
    EXPECT_NE(older.find("failed"), std::string::npos) << older;
}

TEST(GuiSession, audio_and_unknown_modules_are_errors)
{
    EXPECT_NE(creationError("Probe", {}).find("is an audio module"), std::string::npos);
    EXPECT_NE(creationError("Nope", {}).find("unknown module 'Nope'"), std::string::npos);
}

} // namespace
