/*
 * Exercises GUI modules through the calls a host makes: creation, host hand-over, setting a pin,
 * notifying it, and release. Setting a pin only stores the value and notifying it only runs the
 * handler, so the tests check the two steps separately. In the other direction a pin sends its
 * bytes to the fake host, which records them for comparison. Shared counters of live objects and
 * the host's reference count show whether each module gives back what it took. The remaining tests
 * cover refused declarations, exceptions thrown by module code, and lookup in the factory.
 */
#include "fake_gui_host.h"
#include "gmpi/mp_factory.h"
#include "gui_test_support.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

#include <limits>

namespace sdk_gui_test
{
namespace
{

using gmpi::MP_FAIL;
using gmpi::MP_NOSUPPORT;
using gmpi::MP_OK;
using I = ProbeGui::Index;

// Each test starts with a probe that already has a newer GUI host. The hand-over is asserted in
// SetUp, so a test body does not run without a host.
class GuiModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(probe->setHost(&host), MP_OK); }

    // Every pin of the probe still at its initial value.
    void expectAllInitial() const
    {
        EXPECT_EQ(probe->floatPin.getValue(), 0.0f);
        EXPECT_EQ(probe->intPin.getValue(), 0);
        // Compares the held byte itself, which is stricter than asking whether the value counts as
        // false.
        EXPECT_EQ(heldBytes(probe->boolPin), std::vector<uint8_t>{0});
        EXPECT_EQ(probe->textPin.getValue(), u"");
        EXPECT_EQ(probe->blobPin.getValue().getSize(), 0);
        EXPECT_EQ(probe->quietPin.getValue(), 0.0f);
    }

    // The host must be declared before the probe: members are destroyed in reverse order, and the
    // probe still holds a reference to the host when it goes.
    FakeGuiHost host{Offers::newer};
    Held<ProbeGui> probe = makeHeld<ProbeGui>();
};

TEST_F(GuiModuleTest, pins_are_numbered_in_declaration_order_from_zero)
{
    // The order of this array is the expected numbering, so position 0 must be the pin declared
    // first. Lookup is checked both ways, from pin to index and from index to pin.
    const gmpi::MpGuiPinBase* inOrder[] = {&probe->floatPin, &probe->intPin,  &probe->boolPin,
                                           &probe->textPin,  &probe->blobPin, &probe->quietPin};
    for (int32_t index = 0; index < ProbeGui::pinCount; ++index)
    {
        EXPECT_EQ(inOrder[index]->getIndex(), index);
        EXPECT_EQ(probe->findPin(index), inOrder[index]);
    }
    EXPECT_EQ(probe->getPinCount(), ProbeGui::pinCount);
    expectAllInitial();
}

TEST_F(GuiModuleTest, lists_its_pins_with_their_kinds_and_no_direction)
{
    void* found = nullptr;
    ASSERT_EQ(probe->queryInterface(gmpi::MP_IID_PIN_LISTING, &found), MP_OK);
    auto* listing = static_cast<gmpi::IMpPinListing*>(found);
    // One entry for each pin in declaration order; the last is the float pin that has no handler.
    const int32_t kinds[] = {gmpi::MP_FLOAT32, gmpi::MP_INT32, gmpi::MP_BOOL,
                             gmpi::MP_STRING,  gmpi::MP_BLOB,  gmpi::MP_FLOAT32};
    int32_t count = 0;
    ASSERT_EQ(listing->getPinCount(&count), MP_OK);
    ASSERT_EQ(count, ProbeGui::pinCount);
    for (int32_t position = 0; position < count; ++position)
    {
        // Reset on every turn, so a value left from the previous pin cannot pass for an answer; -1
        // is never an expected index.
        int32_t index = -1, direction = 0, datatype = -1;
        ASSERT_EQ(listing->getPin(position, &index, &direction, &datatype), MP_OK);
        EXPECT_EQ(index, position);
        EXPECT_EQ(direction, gmpi::MP_UNDIRECTED);
        EXPECT_EQ(datatype, kinds[position]) << position;
    }
    // Positions run from 0 to count - 1, so count itself is the first one that must fail.
    EXPECT_EQ(listing->getPin(count, &count, &count, &count), MP_FAIL);
    // Gives back the reference the query took; with it outstanding, the probe's own release would
    // not be the last and the module would stay alive.
    listing->release();
}

TEST_F(GuiModuleTest, set_pin_stores_and_runs_no_handler)
{
    // Every kind of pin gets its raw bytes here: four for the float and the int, one for the bool,
    // two for each character of the text.
    EXPECT_EQ(deliver(*probe, I::floatIndex, bytesOf(2.5f)), MP_OK);
    EXPECT_EQ(deliver(*probe, I::intIndex, bytesOf(int32_t{-3})), MP_OK);
    EXPECT_EQ(deliver(*probe, I::boolIndex, {1}), MP_OK);
    EXPECT_EQ(deliver(*probe, I::textIndex, bytesOf(std::u16string(u"hi"))), MP_OK);
    EXPECT_EQ(deliver(*probe, I::blobIndex, {5, 6}), MP_OK);
    EXPECT_EQ(deliver(*probe, I::quietIndex, bytesOf(1.0f)), MP_OK);
    // The same value again is no reason to run anything either.
    EXPECT_EQ(deliver(*probe, I::floatIndex, bytesOf(2.5f)), MP_OK);

    EXPECT_TRUE(probe->handled.empty());
    EXPECT_TRUE(host.transmissions.empty());
    EXPECT_EQ(probe->floatPin.getValue(), 2.5f);
    EXPECT_EQ(probe->intPin.getValue(), -3);
    EXPECT_TRUE(probe->boolPin.getValue());
    EXPECT_EQ(probe->textPin.getValue(), u"hi");
    EXPECT_EQ(probe->blobPin.getValue(), (gmpi::MpBlob{5, 6}));
    EXPECT_EQ(probe->quietPin.getValue(), 1.0f);
}

TEST_F(GuiModuleTest, notify_runs_the_handler_once_per_call_whether_or_not_the_value_changed)
{
    // No value has been delivered yet, and the handler must run all the same.
    EXPECT_EQ(probe->notifyPin(I::intIndex, 0), MP_OK);
    ASSERT_EQ(deliver(*probe, I::intIndex, bytesOf(int32_t{4})), MP_OK);
    EXPECT_EQ(probe->notifyPin(I::intIndex, 0), MP_OK);
    EXPECT_EQ(probe->notifyPin(I::intIndex, 0), MP_OK);
    EXPECT_EQ(probe->notifyPin(I::textIndex, 3), MP_OK); // the voice changes nothing
    EXPECT_EQ(probe->notifyPin(I::intIndex, 0), MP_OK);
    // Five calls give five entries in call order, including the repeated ones with an unchanged
    // value.
    EXPECT_EQ(probe->handled,
              (std::vector<int32_t>{I::intIndex, I::intIndex, I::intIndex, I::textIndex, I::intIndex}));
}

TEST_F(GuiModuleTest, notify_of_a_pin_without_handler_runs_nothing)
{
    // A pin without a handler is still a declared pin, so the notification succeeds instead of
    // failing like an unknown index.
    EXPECT_EQ(probe->notifyPin(I::quietIndex, 0), MP_OK);
    EXPECT_TRUE(probe->handled.empty());
    EXPECT_TRUE(host.transmissions.empty());
}

TEST_F(GuiModuleTest, undeclared_index_fails_and_stores_and_runs_nothing)
{
    // Covers both sides of the valid range 0 to pinCount - 1, its nearest neighbours and the
    // extremes of the type, where careless index arithmetic would overflow.
    const int32_t indices[] = {-1,
                               ProbeGui::pinCount,
                               ProbeGui::pinCount + 1,
                               1000,
                               std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()};
    // Four bytes that are all non-zero: a size that suits the float and int pins, and a value that
    // expectAllInitial would notice if it landed in one of them.
    const std::vector<uint8_t> value = bytesOf(int32_t{0x01010101});
    for (const int32_t index : indices)
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(deliver(*probe, index, value), MP_FAIL);
        EXPECT_EQ(probe->notifyPin(index, 0), MP_FAIL);
    }
    EXPECT_TRUE(probe->handled.empty());
    EXPECT_TRUE(host.transmissions.empty());
    EXPECT_EQ(probe->getPinCount(), ProbeGui::pinCount);
    expectAllInitial();
}

TEST_F(GuiModuleTest, send_hands_the_whole_value_with_index_size_and_voice_zero_to_the_host)
{
    probe->floatPin.setValue(-1.5f);
    probe->intPin.setValue(123456789);
    probe->boolPin.setValue(true);
    // A character outside ASCII shows that the text travels as UTF-16: five characters make ten
    // bytes, with no terminator. The zeros inside the blob below show that its length does not
    // depend on the content.
    probe->textPin.setValue(u"h\u00e9llo");
    probe->blobPin.setValue(gmpi::MpBlob{0, 255, 7, 0, 1});
    struct Case
    {
        // Held as the base type, so that one loop can send pins of every kind through the same
        // call.
        const gmpi::MpGuiPinBase& pin;
        int32_t index;
        std::vector<uint8_t> bytes;
    };
    // The quiet pin was not written above, so its initial 0.0 is expected to go out as four bytes
    // like any other value.
    const Case cases[] = {
        {probe->floatPin, I::floatIndex, bytesOf(-1.5f)},
        {probe->intPin, I::intIndex, bytesOf(int32_t{123456789})},
        {probe->boolPin, I::boolIndex, {1}},
        {probe->textPin, I::textIndex, bytesOf(std::u16string(u"h\u00e9llo"))},
        {probe->blobPin, I::blobIndex, {0, 255, 7, 0, 1}},
        {probe->quietPin, I::quietIndex, bytesOf(0.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        // Each turn starts with an empty record, so exactly one transmission must belong to this
        // pin.
        host.transmissions.clear();
        EXPECT_EQ(c.pin.sendToHost(), MP_OK);
        ASSERT_EQ(host.transmissions.size(), 1u);
        const Transmission& sent = host.transmissions[0];
        EXPECT_EQ(sent.via, HostKind::newer);
        EXPECT_EQ(sent.pinIndex, c.index);
        EXPECT_EQ(sent.size, static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(sent.voice, 0);
        EXPECT_EQ(sent.bytes, c.bytes);
    }
    // Neither writing the values nor sending them may run the module's own handlers.
    EXPECT_TRUE(probe->handled.empty());
}

TEST_F(GuiModuleTest, send_compares_nothing_and_an_empty_value_sends_zero_bytes)
{
    EXPECT_EQ(probe->textPin.sendToHost(), MP_OK);
    // The same unchanged value is sent a second time on purpose; both sends must reach the host,
    // which makes three transmissions with the blob.
    EXPECT_EQ(probe->textPin.sendToHost(), MP_OK);
    EXPECT_EQ(probe->blobPin.sendToHost(), MP_OK);
    ASSERT_EQ(host.transmissions.size(), 3u);
    for (const auto& sent : host.transmissions)
    {
        EXPECT_EQ(sent.size, 0);
        EXPECT_TRUE(sent.bytes.empty());
    }
    EXPECT_EQ(host.transmissions[0].pinIndex, I::textIndex);
    // Entries 0 and 1 are the two text sends, so the blob is entry 2.
    EXPECT_EQ(host.transmissions[2].pinIndex, I::blobIndex);
}

TEST(GuiHandOverTest, answers_by_whether_the_host_offers_the_newer_gui_host)
{
    struct Case
    {
        Offers offers;
        int32_t answer;
        bool sends;
    };
    // Only the newer interface decides. A host with both is accepted and, as checked below,
    // reached through the newer one.
    const Case cases[] = {
        {Offers::neither, MP_NOSUPPORT, false},
        {Offers::older, MP_NOSUPPORT, false},
        {Offers::newer, MP_OK, true},
        {Offers::both, MP_OK, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.offers));
        FakeGuiHost host{c.offers};
        {
            Held<ProbeGui> probe = makeHeld<ProbeGui>();
            EXPECT_EQ(probe->setHost(&host), c.answer);
            // Without a host a changed-write still stores; it just has nobody to tell.
            EXPECT_TRUE(probe->intPin.changedWrite(9));
            EXPECT_EQ(probe->intPin.getValue(), 9);
            // The pin starts at 0, so writing 9 is a change and sends once if there is a host to
            // send to.
            ASSERT_EQ(host.transmissions.size(), c.sends ? 1u : 0u);
            if (c.sends)
            {
                EXPECT_EQ(host.transmissions[0].via, HostKind::newer);
            }
        }
        // Checked after the inner scope, when the module is destroyed, for accepted and refused
        // hosts alike.
        EXPECT_EQ(host.referenceCount(), 0) << "the module kept a reference to the host";
    }
}

TEST(GuiHandOverTest, a_null_host_is_refused)
{
    Held<ProbeGui> probe = makeHeld<ProbeGui>();
    EXPECT_EQ(probe->setHost(nullptr), MP_NOSUPPORT);
    // A refused hand-over leaves the pin without a host, so a direct send fails instead of passing
    // silently.
    EXPECT_EQ(probe->intPin.sendToHost(), MP_FAIL);
}

TEST(GuiHandOverTest, a_second_host_replaces_the_first_and_a_refused_one_changes_nothing)
{
    FakeGuiHost first{Offers::newer};
    FakeGuiHost second{Offers::both};
    FakeGuiHost unfit{Offers::older};
    Held<ProbeGui> probe = makeHeld<ProbeGui>();
    ASSERT_EQ(probe->setHost(&first), MP_OK);
    ASSERT_EQ(probe->setHost(&second), MP_OK);
    // Accepting the second host must release the first at once, not only when the module ends.
    EXPECT_EQ(first.referenceCount(), 0);
    // The refusal comes after a successful hand-over, so the module has to keep the second host;
    // the send below proves that it does.
    EXPECT_EQ(probe->setHost(&unfit), MP_NOSUPPORT);
    EXPECT_EQ(unfit.referenceCount(), 0);

    probe->floatPin.changedWrite(1.0f);
    EXPECT_TRUE(first.transmissions.empty());
    EXPECT_TRUE(unfit.transmissions.empty());
    EXPECT_EQ(second.transmissions.size(), 1u);
    // Destroys the module early, while the host is still there to be asked for its count.
    probe.reset();
    EXPECT_EQ(second.referenceCount(), 0);
}

TEST_F(GuiModuleTest, initialise_answers_ok_and_every_other_operation_is_not_handled)
{
    EXPECT_EQ(probe->initialize(), MP_OK);
    const uint8_t message[] = {1, 2};
    // Stands in for the menu and tooltip receivers. It offers no interface beyond the common one,
    // and its count shows that the module kept no reference to it.
    FakeGuiHost sink{Offers::neither};
    EXPECT_EQ(probe->receiveMessageFromAudio(1, 2, message), MP_FAIL);
    EXPECT_EQ(probe->populateContextMenu(3.0f, 4.0f, &sink), MP_FAIL);
    EXPECT_EQ(probe->onContextMenu(0), MP_FAIL);
    EXPECT_EQ(probe->getToolTip(3.0f, 4.0f, &sink), MP_FAIL);
    EXPECT_TRUE(probe->handled.empty());
    EXPECT_TRUE(host.transmissions.empty());
    EXPECT_EQ(sink.referenceCount(), 0);
}

TEST_F(GuiModuleTest, answers_the_newer_gui_interfaces_only)
{
    struct Case
    {
        const char* name;
        gmpi::MpGuid iid;
        bool offered;
    };
    const Case cases[] = {
        {"unknown", gmpi::MP_IID_UNKNOWN, true},
        {"newer gui", gmpi::MP_IID_GUI_PLUGIN2, true},
        {"newer gui B", gmpi::MP_IID_GUI_PLUGIN2B, true},
        {"older gui", gmpi::MP_IID_GUI_PLUGIN, false},
        {"older hand-over", gmpi::MP_IID_LEGACY_INITIALIZATION, false},
        {"audio", gmpi::MP_IID_AUDIO_PLUGIN2, false},
        {"gui host", gmpi::MP_IID_UI_HOST2, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts non-null, so that a refused query is seen to clear it.
        void* found = &found;
        EXPECT_EQ(probe->queryInterface(c.iid, &found), c.offered ? MP_OK : MP_NOSUPPORT);
        if (!c.offered)
        {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        // All three offered identifiers lead to the same pointer, which also makes the cast to
        // IMpUnknown below valid.
        EXPECT_EQ(found, static_cast<gmpi::IMpUserInterface2B*>(probe.get()));
        // The answer holds a reference of its own.
        EXPECT_EQ(static_cast<gmpi::IMpUnknown*>(found)->release(), 1);
    }
}

TEST(GuiLifetimeTest, last_release_destroys_the_module_with_its_pins_and_their_handlers)
{
    int runs = 0;
    {
        Held<DeclaringGui> module = makeHeld<DeclaringGui>();
        // Declared after the module and therefore destroyed before it, so the pins leave a module
        // that still exists.
        gmpi::MpGuiPin<int> pin;
        gmpi::StringGuiPin other;
        // declarePin takes over the callback and answers the index it gave the pin, here 0 and
        // then 1.
        ASSERT_EQ(module->declarePin(pin, std::make_unique<DeclaringGui::CountedCallback>(runs)), 0);
        ASSERT_EQ(module->declarePin(other, std::make_unique<DeclaringGui::CountedCallback>(runs)), 1);
        EXPECT_EQ(DeclaringGui::CountedCallback::live, 2);
        EXPECT_EQ(module->notifyPin(0, 0), MP_OK);
        EXPECT_EQ(runs, 1);
    }
    // Both pins went first (end of scope before the module), each deleting the callback it owned.
    EXPECT_EQ(DeclaringGui::CountedCallback::live, 0);

    // A raw pointer instead of a holder, because the test needs to see the answer of each release,
    // including the last.
    ProbeGui* probe = new ProbeGui();
    EXPECT_EQ(ProbeGui::alive, 1);
    EXPECT_EQ(probe->addRef(), 2);
    EXPECT_EQ(probe->release(), 1);
    EXPECT_EQ(ProbeGui::alive, 1);
    EXPECT_EQ(probe->release(), 0);
    EXPECT_EQ(ProbeGui::alive, 0);
}

TEST(GuiPinDeclarationTest, explicit_indices_and_the_next_free_index)
{
    Held<DeclaringGui> module = makeHeld<DeclaringGui>();
    gmpi::MpGuiPin<int> atFour, afterFour, atOne, again, taken, negative;

    EXPECT_EQ(module->declarePin(4, atFour), 4);
    // The indices in use after each step are 4, then 4 and 5, then 1, 4 and 5, so the next
    // automatic index is 6. The gaps at 0, 2 and 3 are not filled.
    EXPECT_EQ(module->declarePin(afterFour), 5) << "next free is one above the highest, not the first gap";
    EXPECT_EQ(module->declarePin(1, atOne), 1);
    EXPECT_EQ(module->declarePin(again), 6);

    int runs = 0;
    // Ownership of the callback passes to the call even when it is refused, so the callback must
    // already be gone when the live count is read below.
    EXPECT_EQ(module->declarePin(4, taken, std::make_unique<DeclaringGui::CountedCallback>(runs)), MP_FAIL);
    EXPECT_EQ(module->declarePin(-1, negative), MP_FAIL);
    EXPECT_EQ(module->declarePin(7, atFour), MP_FAIL) << "a pin has one index";
    EXPECT_EQ(DeclaringGui::CountedCallback::live, 0) << "a refused declaration keeps no handler";
    EXPECT_EQ(taken.getIndex(), -1);
    EXPECT_EQ(negative.getIndex(), -1);
    // The refused second declaration must leave the pin's first index untouched and must not
    // register it under 7 either.
    EXPECT_EQ(atFour.getIndex(), 4);
    EXPECT_EQ(module->findPin(4), &atFour);
    EXPECT_EQ(module->findPin(7), nullptr);

    // The address of runs only serves as four readable bytes; the value does not matter to the
    // answer.
    EXPECT_EQ(module->setPin(0, 0, 4, &runs), MP_FAIL) << "a gap stays undeclared";
    EXPECT_EQ(module->setPin(1, 0, 4, &runs), MP_OK);
    EXPECT_EQ(taken.sendToHost(), MP_FAIL) << "an undeclared pin has nobody to send to";
    // Four declarations succeeded, at 1, 4, 5 and 6. The three refused ones and the gaps are not
    // counted.
    EXPECT_EQ(module->getPinCount(), 4);
}

TEST(GuiPinDeclarationTest, a_pin_destroyed_before_its_module_leaves_the_registry)
{
    Held<DeclaringGui> module = makeHeld<DeclaringGui>();
    gmpi::MpGuiPin<float> kept;
    module->declarePin(kept);
    {
        // Lives in an inner scope so that it ends before the module. If it stayed registered, the
        // module would keep a pointer to a destroyed pin and the calls below would use it.
        gmpi::MpGuiPin<float> shortLived;
        ASSERT_EQ(module->declarePin(shortLived), 1);
    }
    EXPECT_EQ(module->findPin(1), nullptr);
    const float value = 1.0f;
    EXPECT_EQ(module->setPin(1, 0, 4, &value), MP_FAIL);
    EXPECT_EQ(module->notifyPin(1, 0), MP_FAIL);
    // The pin that remains keeps index 0; removing another one does not disturb it.
    EXPECT_EQ(module->setPin(0, 0, 4, &value), MP_OK);
}

TEST(GuiFailureTest, a_handler_that_throws_fails_the_notification_and_nothing_escapes)
{
    Held<ThrowingGui> module = makeHeld<ThrowingGui>();
    const int32_t value = 3;
    EXPECT_EQ(module->setPin(0, 0, 4, &value), MP_OK);
    EXPECT_EQ(module->notifyPin(0, 0), MP_FAIL);
    // The value was stored by setPin before the handler threw, and the failed notification does
    // not undo it.
    EXPECT_EQ(module->pin.getValue(), 3);
}

// Every operation that runs module code answers MP_FAIL for an exception, on either interface, and the
// module stays usable.
template <class Module, class Interface>
void expectEveryGuardedOperationFails()
{
    Held<Module> module = makeHeld<Module>();
    // Calls go through the chosen interface, so that the guards of that interface are the ones
    // tested, while the pin is read from the module itself.
    Interface& ui = *module;
    const int32_t value = 3;
    EXPECT_EQ(ui.initialize(), MP_FAIL);
    EXPECT_EQ(ui.setPin(1, 0, 4, &value), MP_FAIL);
    EXPECT_EQ(ui.setPin(7, 0, 4, &value), MP_FAIL);
    EXPECT_EQ(ui.notifyPin(0, 0), MP_FAIL);
    // Comes after four failed calls and must still succeed, which shows that the exceptions left
    // the module in working order.
    EXPECT_EQ(ui.setPin(0, 0, 4, &value), MP_OK);
    EXPECT_EQ(module->pin.getValue(), 3);
}

TEST(GuiFailureTest, initialise_set_and_notify_that_throw_answer_a_failure_on_both_interfaces)
{
    expectEveryGuardedOperationFails<ThrowingGui, gmpi::IMpUserInterface2>();
    expectEveryGuardedOperationFails<ThrowingOlderGui, gmpi::IMpUserInterface>();
}

TEST(GuiFailureTest, a_hand_over_that_throws_fails_the_older_creation)
{
    FakeGuiHost host{Offers::older};
    // Starts non-null, so the null check below proves that the failed creation cleared it.
    void* made = &made;
    // On the older path the host is passed to creation itself, so an exception in the hand-over
    // has to fail the whole creation. The half-finished module must be destroyed too, as the live
    // count of 0 shows.
    EXPECT_EQ(gmpi::MpFactory::instance().createInstance(throwingHandOverIdentifier, gmpi::MP_SUB_TYPE_GUI,
                                                         &host, &made),
              MP_FAIL);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(ThrowingHandOverGui::alive, 0);
}

TEST(GuiFactoryTest, creates_a_newer_module_under_its_own_subtype_only)
{
    gmpi::MpFactory& factory = gmpi::MpFactory::instance();
    struct Case
    {
        const char16_t* identifier;
        int32_t subtype;
        int32_t answer;
    };
    // Identifier and subtype must both match. The last two rows show that the comparison is exact:
    // a different letter case or a trailing blank finds nothing.
    const Case cases[] = {
        {probeIdentifier, gmpi::MP_SUB_TYPE_GUI2, MP_OK},
        {probeIdentifier, gmpi::MP_SUB_TYPE_GUI, MP_NOSUPPORT},
        {probeIdentifier, gmpi::MP_SUB_TYPE_AUDIO, MP_NOSUPPORT},
        {olderProbeIdentifier, gmpi::MP_SUB_TYPE_GUI2, MP_NOSUPPORT},
        {u"probe-gui", gmpi::MP_SUB_TYPE_GUI2, MP_NOSUPPORT},
        {u"Probe-Gui ", gmpi::MP_SUB_TYPE_GUI2, MP_NOSUPPORT},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "subtype " << c.subtype);
        void* made = &made;
        EXPECT_EQ(factory.createInstance2(c.identifier, c.subtype, &made), c.answer);
        if (c.answer != MP_OK)
        {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        auto* unknown = static_cast<gmpi::IMpUnknown*>(made);
        void* ui = nullptr;
        // The factory's pointer is used as IMpUnknown first and the GUI interface is queried from
        // it, which adds a second reference.
        ASSERT_EQ(unknown->queryInterface(gmpi::MP_IID_GUI_PLUGIN2B, &ui), MP_OK);
        auto* module = static_cast<gmpi::IMpUserInterface2B*>(ui);
        FakeGuiHost host{Offers::newer};
        EXPECT_EQ(module->setHost(&host), MP_OK);
        const int32_t seven = 7;
        EXPECT_EQ(module->setPin(I::intIndex, 0, 4, &seven), MP_OK);
        // The two releases give back the reference from the query and the one from creation, so
        // the second must answer 0.
        module->release();
        EXPECT_EQ(unknown->release(), 0);
        EXPECT_EQ(ProbeGui::alive, 0);
        // The host is still in scope here, and the module's destruction must have returned the
        // reference taken by setHost.
        EXPECT_EQ(host.referenceCount(), 0);
    }
}

} // namespace
} // namespace sdk_gui_test
