/*
 * Tests modules of the older GUI interface, first through the factory and then directly against a
 * fake host. The creation tests ask the factory for a probe while the host offers different
 * interfaces, and check the answer, the returned pointer and that no instance or host reference is
 * left over. The fixture tests skip the factory: SetUp hands the host to a held probe, and the
 * tests then set, notify and add pins on it. The static count of living probes is shared by the
 * tests, so a probe that one of them fails to release breaks later checks for zero.
 */
#include "fake_gui_host.h"
#include "gmpi/mp_factory.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

#include <string>

namespace sdk_gui_test
{
namespace
{

using gmpi::MP_FAIL;
using gmpi::MP_NOSUPPORT;
using gmpi::MP_OK;

int32_t setText(gmpi::IMpUserInterface& module, int32_t index, const std::u16string& text)
{
    // The size is in bytes and leaves out the terminator: u"sent" is passed as 4 * 2 = 8.
    return module.setPin(index, 0, static_cast<int32_t>(text.size() * 2), text.data());
}

// Creates the older probe through the factory's older request, the way a host of that interface does.
struct OlderCreation
{
    int32_t answer;
    gmpi::IMpUnknown* instance;
};
OlderCreation createOlder(FakeGuiHost& host)
{
    // Starts out non-null, pointing at itself, so a null afterwards proves that the factory
    // cleared it.
    void* made = &made;
    const int32_t answer =
        gmpi::MpFactory::instance().createInstance(olderProbeIdentifier, gmpi::MP_SUB_TYPE_GUI, &host, &made);
    return {answer, static_cast<gmpi::IMpUnknown*>(made)};
}

TEST(OlderGuiCreationTest, needs_the_older_gui_host_at_creation)
{
    struct Case
    {
        Offers offers;
        int32_t answer;
    };
    // The older interface alone decides the answer; offering the newer one as well changes
    // nothing.
    const Case cases[] = {
        {Offers::older, MP_OK},
        {Offers::both, MP_OK},
        {Offers::newer, MP_FAIL},
        {Offers::neither, MP_FAIL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.offers));
        FakeGuiHost host{c.offers};
        const OlderCreation created = createOlder(host);
        EXPECT_EQ(created.answer, c.answer);
        if (c.answer != MP_OK)
        {
            EXPECT_EQ(created.instance, nullptr);
            EXPECT_EQ(OlderProbeGui::alive, 0) << "a refused instance must be destroyed";
            EXPECT_EQ(host.referenceCount(), 0);
            continue;
        }
        ASSERT_NE(created.instance, nullptr);
        void* ui = nullptr;
        ASSERT_EQ(created.instance->queryInterface(gmpi::MP_IID_GUI_PLUGIN, &ui), MP_OK);
        auto* module = static_cast<gmpi::IMpUserInterface*>(ui);
        EXPECT_EQ(module->initialize(), MP_OK);
        EXPECT_EQ(setText(*module, 1, u"sent"), MP_OK);
        // Gives back the reference that queryInterface added. The one from creation keeps the
        // probe alive until the last release below, which must therefore return 0.
        module->release();

        // Sends go to the older GUI host, also when the host offers both kinds.
        auto* probe = static_cast<OlderProbeGui*>(static_cast<gmpi::IMpUserInterface*>(created.instance));
        EXPECT_EQ(probe->second.sendToHost(), MP_OK);
        // Setting the pin sent nothing back, so the explicit send is the only transmission.
        ASSERT_EQ(host.transmissions.size(), 1u);
        EXPECT_EQ(host.transmissions[0].via, HostKind::older);
        EXPECT_EQ(host.transmissions[0].pinIndex, 1);
        EXPECT_EQ(host.transmissions[0].voice, 0);
        EXPECT_EQ(host.transmissions[0].bytes, bytesOf(std::u16string(u"sent")));

        EXPECT_EQ(created.instance->release(), 0);
        EXPECT_EQ(OlderProbeGui::alive, 0);
        EXPECT_EQ(host.referenceCount(), 0);
    }
}

// The refusal is an answer, not an exception, so a host that hands itself over gets it too.
TEST(OlderGuiCreationTest, refuses_a_host_without_the_older_interface_with_a_failure_code)
{
    FakeGuiHost older{Offers::older};
    FakeGuiHost newer{Offers::newer};
    // Declared after both hosts, so the probe is released before they are destroyed.
    Held<OlderProbeGui> probe = makeHeld<OlderProbeGui>();
    EXPECT_EQ(probe->setHost(&newer), MP_FAIL);
    EXPECT_EQ(probe->setHost(nullptr), MP_FAIL);
    EXPECT_EQ(probe->getHost(), nullptr);

    ASSERT_EQ(probe->setHost(&older), MP_OK);
    // A refused hand-over must not disturb an accepted one: the next send still has a host to go
    // to, and no reference to the refused host is kept.
    EXPECT_EQ(probe->setHost(&newer), MP_FAIL);
    EXPECT_EQ(probe->first.sendToHost(), MP_OK);
    EXPECT_EQ(older.transmissions.size(), 1u) << "the earlier host stays";
    EXPECT_EQ(newer.referenceCount(), 0);
}

TEST(OlderGuiCreationTest, older_request_without_a_host_fails)
{
    void* made = &made;
    EXPECT_EQ(gmpi::MpFactory::instance().createInstance(olderProbeIdentifier, gmpi::MP_SUB_TYPE_GUI, nullptr,
                                                         &made),
              MP_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(OlderProbeGui::alive, 0);
}

TEST(OlderGuiCreationTest, is_found_under_its_own_subtype_only)
{
    FakeGuiHost host{Offers::older};
    const int32_t subtypes[] = {gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_SUB_TYPE_GUI2};
    for (const int32_t subtype : subtypes)
    {
        void* made = &made;
        EXPECT_EQ(gmpi::MpFactory::instance().createInstance(olderProbeIdentifier, subtype, &host, &made),
                  MP_NOSUPPORT);
        EXPECT_EQ(made, nullptr);
        // The other way round: the newer probe is registered under MP_SUB_TYPE_GUI2, so asking for
        // it with the older subtype finds nothing.
        EXPECT_EQ(
            gmpi::MpFactory::instance().createInstance(probeIdentifier, gmpi::MP_SUB_TYPE_GUI, &host, &made),
            MP_NOSUPPORT);
    }
    EXPECT_EQ(OlderProbeGui::alive, 0);
    EXPECT_EQ(host.referenceCount(), 0);
}

// Gives each test a fresh probe joined to a host that offers the older interface only. The host is
// declared first, so the probe is released while the host still exists.
class OlderGuiTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a probe without
    // its host.
    void SetUp() override { ASSERT_EQ(probe->setHost(&host), MP_OK); }

    FakeGuiHost host{Offers::older};
    Held<OlderProbeGui> probe = makeHeld<OlderProbeGui>();
};

TEST_F(OlderGuiTest, set_and_notify_follow_the_same_rules_as_the_newer_interface)
{
    EXPECT_EQ(setText(*probe, 0, u"a"), MP_OK);
    EXPECT_EQ(setText(*probe, 1, u"b"), MP_OK);
    // Setting a pin only stores the value. Handlers run on notifyPin, once per call, even if the
    // value has not changed in between.
    EXPECT_TRUE(probe->handled.empty());
    EXPECT_EQ(probe->first.getValue(), u"a");

    EXPECT_EQ(probe->notifyPin(1, 0), MP_OK);
    EXPECT_EQ(probe->notifyPin(1, 0), MP_OK);
    EXPECT_EQ(probe->notifyPin(0, 0), MP_OK);
    EXPECT_EQ(probe->handled, (std::vector<int32_t>{1, 1, 0}));

    const std::u16string value = u"zz";
    for (const int32_t index : {-1, 2, 99})
    {
        // Names the base version because the probe's own setPin would first create the missing
        // pins, 2 to 99 in the last round, and then accept the write.
        EXPECT_EQ(probe->MpGuiBase::setPin(index, 0, 4, value.data()), MP_FAIL);
        EXPECT_EQ(probe->notifyPin(index, 0), MP_FAIL);
    }
    EXPECT_EQ(probe->handled.size(), 3u);
    EXPECT_EQ(probe->getPinCount(), 2);
}

TEST_F(OlderGuiTest, other_operations_answer_ok_and_do_nothing)
{
    const uint8_t message[] = {1};
    EXPECT_EQ(probe->initialize(), MP_OK);
    EXPECT_EQ(probe->receiveMessageFromAudio(5, 1, message), MP_OK);
    EXPECT_EQ(probe->onIdle(), MP_OK);
    EXPECT_TRUE(probe->handled.empty());
    EXPECT_TRUE(host.transmissions.empty());
}

TEST_F(OlderGuiTest, answers_the_older_interfaces_only)
{
    struct Case
    {
        const char* name;
        gmpi::MpGuid iid;
        bool offered;
    };
    const Case cases[] = {
        {"unknown", gmpi::MP_IID_UNKNOWN, true},
        {"older gui", gmpi::MP_IID_GUI_PLUGIN, true},
        {"older hand-over", gmpi::MP_IID_LEGACY_INITIALIZATION, true},
        {"newer gui", gmpi::MP_IID_GUI_PLUGIN2, false},
        {"newer gui B", gmpi::MP_IID_GUI_PLUGIN2B, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        void* found = &found;
        EXPECT_EQ(probe->queryInterface(c.iid, &found), c.offered ? MP_OK : MP_NOSUPPORT);
        if (c.offered)
        {
            // The fixture holds the first reference, so giving back the one from queryInterface
            // leaves 1.
            EXPECT_EQ(static_cast<gmpi::IMpUnknown*>(found)->release(), 1);
        }
        else
        {
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST_F(OlderGuiTest, pins_added_after_construction_take_part_like_the_first)
{
    // The probe's set pin creates every missing pin from 2 up to the index it is given.
    gmpi::IMpUserInterface& module = *probe;
    EXPECT_EQ(setText(module, 4, u"four"), MP_OK);
    // Index 4 creates pins 2, 3 and 4, held at extra[0] to extra[2]; only the last receives the
    // text.
    ASSERT_EQ(probe->extra.size(), 3u);
    for (int32_t index = 2; index <= 4; ++index)
        EXPECT_EQ(probe->findPin(index), probe->extra[static_cast<std::size_t>(index - 2)].get());
    EXPECT_EQ(probe->extra[0]->getValue(), u"");
    EXPECT_EQ(probe->extra[2]->getValue(), u"four");

    EXPECT_EQ(module.notifyPin(4, 0), MP_OK) << "an added pin without handler runs nothing";
    EXPECT_TRUE(probe->handled.empty());

    // Pin 3 is still empty, so the new text differs and is sent under the index the pin was
    // declared with.
    EXPECT_TRUE(probe->extra[1]->changedWrite(u"three"));
    ASSERT_EQ(host.transmissions.size(), 1u);
    EXPECT_EQ(host.transmissions[0].pinIndex, 3);
    EXPECT_EQ(host.transmissions[0].bytes, bytesOf(std::u16string(u"three")));

    // A negative index creates nothing, since the creating loop starts at 2, and the base then
    // refuses it. The count stays at 2 + 3 = 5.
    EXPECT_EQ(setText(module, -3, u"x"), MP_FAIL);
    EXPECT_EQ(probe->getPinCount(), 5);

    // Next free after explicit declarations is one above the highest.
    gmpi::StringGuiPin late;
    // Pins 0 to 4 are taken, so this pin gets 5. The set that follows finds it already declared.
    EXPECT_EQ(probe->declarePin(late), 5);
    EXPECT_EQ(setText(module, 5, u"late"), MP_OK);
    EXPECT_EQ(late.getValue(), u"late");
    EXPECT_EQ(probe->extra.size(), 3u) << "a declared index creates nothing";
}

} // namespace
} // namespace sdk_gui_test
