// Creation, host hand-over, reference counting and the host-facing basics of every audio module.
#include "fake_audio_host.h"
#include "gmpi/mp_factory.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

namespace sdk_audio_test
{

// Registers two modules under text keys and checks, through the shared factory instance, what a
// request returns, who holds the host and when an instance dies. Later tests bypass the factory:
// they build a module with new, on the stack or through a rig, and call its host-facing methods
// directly. Instances from the factory or from new end with release(), and the fake hosts count
// their references, so a leaked or surplus hold shows as a wrong count. Registrations and counters
// outlive a single test, so a test uses a key of its own or compares with a count taken
// beforehand.
GMPI_REGISTER_MODULE(Probe, gmpi::MP_SUB_TYPE_AUDIO, u"SdkAudioTest Probe")
GMPI_REGISTER_MODULE(RefusingModule, gmpi::MP_SUB_TYPE_AUDIO, u"SdkAudioTest Refusing")

namespace
{

gmpi::MpFactory& factory()
{
    return gmpi::MpFactory::instance();
}

// One request and the answer both request forms must give. Whether an instance appears is derived
// from the result, so a row has no field for it.
struct CreationCase
{
    const char16_t* identifier;
    int32_t subtype;
    int32_t result;
};

class FactoryCreation : public testing::TestWithParam<CreationCase>
{
};

TEST_P(FactoryCreation, answers_with_the_contract_result_and_an_instance_only_on_success)
{
    const CreationCase& c = GetParam();
    for (const bool older : {false, true})
    {
        FakeAudioHost host;
        // Starts non-null, so a failing request passes only if it writes null itself.
        void* instance = reinterpret_cast<void*>(1);
        // Only the older form receives the host. The zero count below therefore means a hold given
        // back for the older form, and no hold at all for the newer one.
        const int32_t result = older ? factory().createInstance(c.identifier, c.subtype, &host, &instance)
                                     : factory().createInstance2(c.identifier, c.subtype, &instance);
        EXPECT_EQ(result, c.result) << (older ? "older request" : "newer request");
        EXPECT_EQ(instance != nullptr, c.result == gmpi::MP_OK);
        if (instance != nullptr)
            static_cast<gmpi::IMpUnknown*>(instance)->release();
        EXPECT_EQ(host.referenceCount(), 0) << "a failed or released instance keeps no hold on the host";
    }
}

// The rows separate "no such entry" from "entry found but nothing created". A known identifier
// under another subtype, or one that differs by letter case or a trailing space, matches no entry
// and gives MP_NOSUPPORT, so subtype and exact text form the key together. The refusing module is
// found but yields no instance, hence MP_FAIL.
INSTANTIATE_TEST_SUITE_P(
    Results, FactoryCreation,
    testing::Values(CreationCase{u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_OK},
                    CreationCase{u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_GUI2, gmpi::MP_NOSUPPORT},
                    CreationCase{u"SdkAudioTest probe", gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_NOSUPPORT},
                    CreationCase{u"SdkAudioTest Probe ", gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_NOSUPPORT},
                    CreationCase{u"", gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_NOSUPPORT},
                    CreationCase{u"SdkAudioTest Refusing", gmpi::MP_SUB_TYPE_AUDIO, gmpi::MP_FAIL}));

// Both creation functions build the same type, so the instance cannot reveal which entry the
// factory used; these counters can.
int firstEntryCreations = 0;
int secondEntryCreations = 0;

gmpi::IMpUnknown* createFirstEntry()
{
    ++firstEntryCreations;
    return gmpi::createModule<Probe>();
}

gmpi::IMpUnknown* createSecondEntry()
{
    ++secondEntryCreations;
    return gmpi::createModule<Probe>();
}

TEST(Factory, keeps_the_first_entry_of_a_repeated_key)
{
    // The entry stays in the shared factory after this test, so the key must belong to this test
    // alone. With an earlier entry under it, this first call would return false.
    EXPECT_TRUE(factory().registerModule(gmpi::MP_SUB_TYPE_AUDIO, u"SdkAudioTest Twice", &createFirstEntry));
    EXPECT_FALSE(
        factory().registerModule(gmpi::MP_SUB_TYPE_AUDIO, u"SdkAudioTest Twice", &createSecondEntry));

    void* instance = nullptr;
    ASSERT_EQ(factory().createInstance2(u"SdkAudioTest Twice", gmpi::MP_SUB_TYPE_AUDIO, &instance),
              gmpi::MP_OK);
    static_cast<gmpi::IMpUnknown*>(instance)->release();
    EXPECT_EQ(firstEntryCreations, 1);
    EXPECT_EQ(secondEntryCreations, 0);
}

// The module's routine needs a host to report to; graph start shows whether it has one.
std::vector<std::string> graphStartReports(gmpi::IMpUnknown* instance, FakeAudioHost& host)
{
    void* plugin = nullptr;
    // The query adds a reference of its own. It is given back after the block, which leaves the
    // caller's reference as the one that keeps the instance alive.
    EXPECT_EQ(instance->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN2, &plugin), gmpi::MP_OK);
    auto* audio = static_cast<gmpi::IMpPlugin2*>(plugin);
    EventList events;
    events.graphStart(0);
    audio->process(4, events.head());
    audio->release();
    // Taking the calls also empties the log, so one host can serve two instances in turn without
    // the second seeing the reports of the first.
    return host.takeCalls();
}

TEST(Factory, older_request_hands_the_host_over_and_newer_one_leaves_it_to_the_host)
{
    FakeAudioHost host;
    void* instance = nullptr;
    ASSERT_EQ(factory().createInstance(u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, &host, &instance),
              gmpi::MP_OK);
    auto* older = static_cast<gmpi::IMpUnknown*>(instance);
    EXPECT_EQ(host.referenceCount(), 1);
    // Indices 5 and 6 are Probe's two outputs. Both report at sample 0: the first its streaming
    // state, the second its value.
    EXPECT_EQ(graphStartReports(older, host),
              (std::vector<std::string>{"stream 5@0 on", "value 6@0 00000000"}));
    older->release();
    EXPECT_EQ(host.referenceCount(), 0);

    ASSERT_EQ(factory().createInstance2(u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, &instance),
              gmpi::MP_OK);
    auto* newer = static_cast<gmpi::IMpUnknown*>(instance);
    // The newer request has no host argument, so the count stays at 0 until someone calls
    // setHost(). The empty report list then shows that a block can run without a host and simply
    // reports nothing.
    EXPECT_EQ(host.referenceCount(), 0);
    EXPECT_TRUE(graphStartReports(newer, host).empty());
    newer->release();
}

TEST(Factory, older_request_with_a_host_of_another_kind_still_creates_the_instance)
{
    NotAnAudioHost host;
    void* instance = nullptr;
    // MP_OK promises an instance, not a host: the host offered here lacks the audio interface, and
    // that alone does not fail the request.
    ASSERT_EQ(factory().createInstance(u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, &host, &instance),
              gmpi::MP_OK);
    static_cast<gmpi::IMpUnknown*>(instance)->release();
}

// ---------------------------------------------------------------------------------------------------

TEST(AudioModule, takes_the_host_through_either_hand_over)
{
    for (const bool throughOldSchool : {false, true})
    {
        FakeAudioHost host;
        auto* probe = new Probe();
        if (throughOldSchool)
        {
            void* legacy = nullptr;
            // The returned void pointer must be cast to exactly the interface asked for, because
            // the module's base interfaces lie at different addresses within the object.
            ASSERT_EQ(probe->queryInterface(gmpi::MP_IID_LEGACY_INITIALIZATION, &legacy), gmpi::MP_OK);
            EXPECT_EQ(static_cast<gmpi::IoldSchoolInitialisation*>(legacy)->setHost(&host), gmpi::MP_OK);
            // Gives back the reference from the query. Without this, the later probe->release()
            // would not be the last one and the host count would stay at 1.
            static_cast<gmpi::IoldSchoolInitialisation*>(legacy)->release();
        }
        else
        {
            EXPECT_EQ(static_cast<gmpi::IMpPlugin2*>(probe)->setHost(&host), gmpi::MP_OK);
        }
        EXPECT_EQ(host.referenceCount(), 1);
        EXPECT_EQ(probe->getHost(), static_cast<gmpi::IMpAudioHost*>(&host));
        probe->release();
        EXPECT_EQ(host.referenceCount(), 0);
    }
}

TEST(AudioModule, refuses_a_host_without_the_audio_host_interface_and_keeps_the_one_it_has)
{
    FakeAudioHost host;
    NotAnAudioHost other;
    auto* probe = new Probe();
    // A null host is refused with the same result as one of the wrong kind, and on a fresh module
    // neither leaves a pointer behind.
    EXPECT_EQ(probe->setHost(&other), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(probe->setHost(nullptr), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(probe->getHost(), nullptr);

    ASSERT_EQ(probe->setHost(&host), gmpi::MP_OK);
    // The refusal must come before the current host is dropped; otherwise a failed call would
    // leave the module with no host.
    EXPECT_EQ(probe->setHost(&other), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(probe->getHost(), static_cast<gmpi::IMpAudioHost*>(&host));

    // A usable host does replace the current one. The hold moves across: the first host falls to 0
    // at once, the second when the module is released.
    FakeAudioHost second;
    ASSERT_EQ(probe->setHost(&second), gmpi::MP_OK);
    EXPECT_EQ(host.referenceCount(), 0) << "the replaced host is released";
    probe->release();
    EXPECT_EQ(second.referenceCount(), 0);
}

TEST(AudioModule, offers_its_interfaces_each_with_a_new_reference)
{
    auto* probe = new Probe();
    // The counter is shared by all Probe instances in the run, so only the difference from this
    // value says anything about this one.
    const int destroyedBefore = Probe::destroyed;
    struct Offer
    {
        gmpi::MpGuid iid;
        void* expected;
    };
    // Each expected address passes through a base class before becoming a void pointer, because
    // that conversion applies the offset of the base. The unknown interface must give the same
    // address as the plug-in interface.
    const Offer offers[] = {
        {gmpi::MP_IID_UNKNOWN, static_cast<gmpi::IMpPlugin2*>(probe)},
        {gmpi::MP_IID_AUDIO_PLUGIN, static_cast<gmpi::IMpPlugin2*>(probe)},
        {gmpi::MP_IID_AUDIO_PLUGIN2, static_cast<gmpi::IMpPlugin2*>(probe)},
        {gmpi::MP_IID_LEGACY_INITIALIZATION, static_cast<gmpi::IoldSchoolInitialisation*>(probe)},
    };
    for (const Offer& offer : offers)
    {
        void* returned = nullptr;
        EXPECT_EQ(probe->queryInterface(offer.iid, &returned), gmpi::MP_OK);
        EXPECT_EQ(returned, offer.expected);
    }
    // Starts non-null to prove that a refused query clears the pointer. It must also add no
    // reference, or the release count below would be one short.
    void* returned = reinterpret_cast<void*>(1);
    EXPECT_EQ(probe->queryInterface(gmpi::MP_IID_GUI_PLUGIN2, &returned), gmpi::MP_NOSUPPORT);
    EXPECT_EQ(returned, nullptr);

    // One reference from creation and one per offer: the last release destroys it, not one before.
    for (size_t i = 0; i < std::size(offers); ++i)
        EXPECT_GT(probe->release(), 0);
    EXPECT_EQ(Probe::destroyed, destroyedBefore);
    EXPECT_EQ(probe->release(), 0);
    EXPECT_EQ(Probe::destroyed, destroyedBefore + 1);
}

TEST(AudioModule, opens_and_takes_buffers_only_for_declared_pins)
{
    Rig<Probe> rig;
    EXPECT_EQ(rig.module->open(), gmpi::MP_OK);
    float buffer[4] = {};
    // Probe declares seven pins, 0 to 6, so 7 and -1 are the nearest indices on either side of the
    // valid range.
    for (int32_t pin = 0; pin <= 6; ++pin)
        EXPECT_EQ(rig.module->setBuffer(pin, buffer), gmpi::MP_OK) << pin;
    EXPECT_EQ(rig.module->setBuffer(7, buffer), gmpi::MP_FAIL);
    EXPECT_EQ(rig.module->setBuffer(-1, buffer), gmpi::MP_FAIL);
}

TEST(AudioModule, an_open_step_that_throws_answers_a_failure)
{
    // The run with no throwing step is the control: it shows that MP_FAIL comes from the exception
    // and not from opening this module as such.
    for (const auto step : {ThrowingModule::Step::none, ThrowingModule::Step::open})
    {
        auto* module = new ThrowingModule();
        module->throwsIn = step;
        EXPECT_EQ(module->open(), step == ThrowingModule::Step::open ? gmpi::MP_FAIL : gmpi::MP_OK);
        module->release();
    }
}

// process() returns nothing, so the host learns of a failure by the block's outputs: all zero, as far as
// the block reaches, whatever the routine had written before it threw.
TEST(AudioModule, a_block_whose_handler_or_routine_throws_leaves_its_outputs_zeroed)
{
    for (const auto step : {ThrowingModule::Step::handler, ThrowingModule::Step::routine})
    {
        SCOPED_TRACE(step == ThrowingModule::Step::handler ? "handler" : "routine");
        Rig<ThrowingModule> rig;
        EventList start;
        start.graphStart(0).streaming(0, throwing::Input, true);
        rig.process(8, start);
        // Establishes that the routine writes 1.0 when nothing throws, so the zeros expected later
        // cannot be its normal output.
        EXPECT_EQ(rig.buffers[throwing::Output][7], 1.0f);

        // The 5.0 fill differs from both the routine's 1.0 and the 0.0 of a failed block, so each
        // sample tells whether it was written and by which path.
        rig.module->throwsIn = step;
        for (auto& buffer : rig.buffers)
            buffer.fill(5.0f);
        EventList midway;
        // The event at sample 3 puts the handler's failure inside the block. Samples 0 to 2 come
        // before it, yet they must be zero as well.
        midway.streaming(3, throwing::Input, true);
        rig.process(8, midway);
        for (const auto pin : {throwing::Output, throwing::Second})
        {
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(rig.buffers[pin][i], 0.0f) << "pin " << pin << " sample " << i;
            EXPECT_EQ(rig.buffers[pin][8], 5.0f) << "nothing past the block is touched";
        }
        EXPECT_EQ(rig.buffers[throwing::Input][0], 5.0f) << "inputs are left alone";

        // A failure lasts for its own block only: without reopening or a new graph start, the same
        // events now give normal output.
        rig.module->throwsIn = ThrowingModule::Step::none;
        rig.process(8, midway);
        EXPECT_EQ(rig.buffers[throwing::Output][7], 1.0f) << "the next block runs again";
    }
}

TEST(Factory, checks_every_out_parameter)
{
    EXPECT_EQ(factory().createInstance2(u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, nullptr),
              gmpi::MP_FAIL);
    EXPECT_EQ(factory().createInstance(u"SdkAudioTest Probe", gmpi::MP_SUB_TYPE_AUDIO, nullptr, nullptr),
              gmpi::MP_FAIL);
    EXPECT_EQ(factory().queryInterface(gmpi::MP_IID_FACTORY2, nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(factory().getModuleCount(nullptr), gmpi::MP_FAIL);
    int32_t subtype = -1;
    const char16_t* identifier = nullptr;
    EXPECT_EQ(factory().getModuleInfo(0, nullptr, &identifier), gmpi::MP_FAIL);
    EXPECT_EQ(factory().getModuleInfo(0, &subtype, nullptr), gmpi::MP_FAIL);
    // Same position with both pointers given. It succeeds because modules are registered above, so
    // the two failures before it come from the null pointers and not from an empty factory.
    EXPECT_EQ(factory().getModuleInfo(0, &subtype, &identifier), gmpi::MP_OK);

    auto* probe = new Probe();
    EXPECT_EQ(probe->queryInterface(gmpi::MP_IID_AUDIO_PLUGIN, nullptr), gmpi::MP_FAIL);
    EXPECT_EQ(probe->release(), 0) << "a refused query adds no reference";
}

TEST(AudioModule, asks_the_host_for_the_sample_rate)
{
    Rig<Probe> rig;
    // The rate is changed between two calls on the same module, so a value remembered from the
    // first call would fail the second check.
    rig.host.sampleRate = 44100.0f;
    EXPECT_EQ(rig.module->getSampleRate(), 44100.0f);
    rig.host.sampleRate = 96000.0f;
    EXPECT_EQ(rig.module->getSampleRate(), 96000.0f);
}

// ---------------------------------------------------------------------------------------------------

TEST(PinDeclaration, next_free_index_follows_the_highest_declared)
{
    // Declaring without an index takes the highest index so far plus one and does not fill gaps:
    // first gets 0, second asks for 5, third gets 6. Indices 1 to 4 stay undeclared, which is why
    // a buffer for 3 is refused.
    struct Spread final : gmpi::MpBase
    {
        gmpi::AudioOutPin first;
        gmpi::AudioOutPin second;
        gmpi::AudioOutPin third;
        Spread()
        {
            declarePin(first);
            declarePin(5, second);
            declarePin(third);
        }
    } spread;
    EXPECT_EQ(spread.first.getIndex(), 0);
    EXPECT_EQ(spread.second.getIndex(), 5);
    EXPECT_EQ(spread.third.getIndex(), 6);
    float buffer[1] = {};
    EXPECT_EQ(spread.setBuffer(3, buffer), gmpi::MP_FAIL);
    EXPECT_EQ(spread.setBuffer(6, buffer), gmpi::MP_OK);
}

TEST(PinDeclaration, pins_report_their_direction_and_data_type)
{
    Probe probe;
    struct Expected
    {
        const gmpi::MpPinBase* pin;
        int32_t direction;
        int32_t datatype;
    };
    // Rows follow Probe's index order. Data types are plain numbers here, so a changed constant or
    // pin type shows up as a mismatch.
    const Expected table[] = {
        {&probe.Input, gmpi::MP_IN, 5},   {&probe.Level, gmpi::MP_IN, 6},  {&probe.Count, gmpi::MP_IN, 8},
        {&probe.Choice, gmpi::MP_IN, 0},  {&probe.Switch, gmpi::MP_IN, 4}, {&probe.Output, gmpi::MP_OUT, 5},
        {&probe.Number, gmpi::MP_OUT, 8},
    };
    for (const Expected& e : table)
    {
        EXPECT_EQ(e.pin->getDirection(), e.direction) << e.pin->getIndex();
        EXPECT_EQ(e.pin->getDatatype(), e.datatype) << e.pin->getIndex();
    }
}

TEST(PinDeclaration, the_module_lists_its_declared_pins_in_index_order)
{
    Probe probe;
    void* found = nullptr;
    ASSERT_EQ(probe.queryInterface(gmpi::MP_IID_PIN_LISTING, &found), gmpi::MP_OK);
    auto* listing = static_cast<gmpi::IMpPinListing*>(found);
    int32_t count = 0;
    ASSERT_EQ(listing->getPinCount(&count), gmpi::MP_OK);
    ASSERT_EQ(count, 7);
    const int32_t expected[7][2] = {{gmpi::MP_IN, 5}, {gmpi::MP_IN, 6},  {gmpi::MP_IN, 8}, {gmpi::MP_IN, 0},
                                    {gmpi::MP_IN, 4}, {gmpi::MP_OUT, 5}, {gmpi::MP_OUT, 8}};
    for (int32_t position = 0; position < count; ++position)
    {
        int32_t index = -1, direction = -1, datatype = -1;
        ASSERT_EQ(listing->getPin(position, &index, &direction, &datatype), gmpi::MP_OK);
        EXPECT_EQ(index, position);
        EXPECT_EQ(direction, expected[position][0]) << position;
        EXPECT_EQ(datatype, expected[position][1]) << position;
    }
    int32_t index = 0;
    // Positions run from 0 to count - 1, so 7 is the first one past the end. The next check uses a
    // valid position, which leaves the null pointer as its only cause of failure.
    EXPECT_EQ(listing->getPin(7, &index, &index, &index), gmpi::MP_FAIL);
    EXPECT_EQ(listing->getPin(0, nullptr, &index, &index), gmpi::MP_FAIL);
    // The one reference left is the module's initial one. It must not be released here, because
    // this probe lives on the stack.
    EXPECT_EQ(listing->release(), 1) << "the listing counts its references on the module";
}

TEST(PinDeclaration, reads_the_audio_inputs_of_the_host_description_at_open)
{
    FakeAudioHost host;
    // A pin's index is its position in this list. Only positions 2 and 4 are both input and audio;
    // 0 and 3 are outputs, and 1 is an input of another type.
    host.descriptionPins = {{gmpi::MP_OUT, gmpi::MP_AUDIO},
                            {gmpi::MP_IN, gmpi::MP_FLOAT32},
                            {gmpi::MP_IN, gmpi::MP_AUDIO},
                            {gmpi::MP_OUT, gmpi::MP_INT32},
                            {gmpi::MP_IN, gmpi::MP_AUDIO}};
    const int iteratorsBefore = FakePinIterator::destroyed;
    auto* reader = new DescriptionReader();
    // The host must be set before open(), since open() walks the host's description to declare the
    // inputs.
    reader->setHost(&host);
    EXPECT_EQ(reader->open(), gmpi::MP_OK);
    EXPECT_EQ(FakePinIterator::destroyed, iteratorsBefore + 1) << "the iterator is released after the walk";

    ASSERT_EQ(reader->inputPins.size(), 2u);
    EXPECT_EQ(reader->Output.getIndex(), 0);
    EXPECT_EQ(reader->inputPins[0]->getIndex(), 2);
    EXPECT_EQ(reader->inputPins[1]->getIndex(), 4);
    float buffer[1] = {};
    // Index 1 exists in the description but was skipped as non-audio, so it is not a declared pin
    // and takes no buffer.
    EXPECT_EQ(reader->setBuffer(1, buffer), gmpi::MP_FAIL);
    EXPECT_EQ(reader->setBuffer(4, buffer), gmpi::MP_OK);
    reader->release();
}

TEST(PinDeclaration, a_host_without_a_pin_iterator_lists_nothing)
{
    FakeAudioHost host;
    host.offersPinIterator = false;
    // The description does hold an audio input, so an empty result can only come from the host not
    // offering an iterator.
    host.descriptionPins = {{gmpi::MP_IN, gmpi::MP_AUDIO}};
    auto* reader = new DescriptionReader();
    reader->setHost(&host);
    EXPECT_EQ(reader->open(), gmpi::MP_OK);
    EXPECT_TRUE(reader->inputPins.empty());
    int32_t count = -1;
    // The iterator object is still returned, but in an invalid state. Its methods answer MP_FAIL,
    // so callers may use it without testing isValid() first.
    gmpi::PinIterator none = reader->listHostPins();
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.getCount(count), gmpi::MP_FAIL);
    EXPECT_EQ(none.first(), gmpi::MP_FAIL);
    reader->release();
}

} // namespace
} // namespace sdk_audio_test
