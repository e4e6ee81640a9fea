// How a block is split at its events, what the pins take from them, and what reaches the handler.
#include "fake_audio_host.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace sdk_audio_test
{
namespace
{

// Feeds hand-built event lists to probe modules and compares what was recorded: the routine calls,
// what the handler saw, and the host's call log. Events of one stamp form a batch: the pins take
// them, the handler runs once if a pin got a value or a streaming report, and the routine then
// covers the samples up to the next stamp. A test's handler must be in place before process() is
// called. The pin numbers below follow the order in which Probe declares its pins and must change
// with it; they do not apply to the other modules.
constexpr int32_t inputPin = 0;
constexpr int32_t levelPin = 1;
constexpr int32_t countPin = 2;
constexpr int32_t choicePin = 3;
constexpr int32_t switchPin = 4;
constexpr int32_t outputPin = 5;

// Keeps the probe awake (sleep forbidden) so that every sub-block is one routine call.
Rig<Probe>& awake(Rig<Probe>& rig)
{
    // Left to itself, a module with no streaming pin winds down and asks to sleep, which would cut
    // the routine calls short. The setting takes hold only when the handler first runs, so a block
    // without a value or a streaming report still runs the empty routine.
    rig.module->onHandler = [](Probe& p)
    {
        p.forbidSleep();
        p.installRoutine(&Probe::routineA);
    };
    return rig;
}

// One row of the split table: the stamps and block length that go in, then the expected calls of
// routine A (start, count, block position) and the block positions at which the handler is
// expected.
struct SplitCase
{
    const char* name;
    std::vector<int32_t> stamps; // one level event per entry
    int32_t count;
    std::vector<RoutineCall> routineCalls;
    std::vector<int32_t> handlerPositions;
};

class BlockSplit : public testing::TestWithParam<SplitCase>
{
};

TEST_P(BlockSplit, runs_the_routine_between_stamps_and_the_handler_once_per_stamp)
{
    const SplitCase& c = GetParam();
    Rig<Probe> rig;
    awake(rig);
    // A first block puts the routine in place, so the split of the second shows every sub-block.
    EventList start;
    start.value(0, levelPin, 0.0f);
    rig.process(c.count, start);
    // Drops the record of the preparing block, whose handler call at 0 and full-length routine
    // call would otherwise head every comparison.
    rig.module->routineCalls.clear();
    rig.module->handlerCalls.clear();

    EventList events;
    float level = 1.0f;
    for (int32_t stamp : c.stamps)
        events.value(stamp, levelPin, level++);
    rig.process(c.count, events);

    EXPECT_EQ(rig.module->routineCalls, c.routineCalls);
    std::vector<int32_t> positions;
    for (const auto& call : rig.module->handlerCalls)
        positions.push_back(call.blockPosition);
    EXPECT_EQ(positions, c.handlerPositions);
}

// In each row the routine counts add up to the block length, so no sample is skipped or processed
// twice. Stamps 3 and 9 in a block of 16 give 0 to 3, 3 to 9 and 9 to 16, which is 3 + 6 + 7
// samples. A stamp of 0 leaves nothing before it, so the handler runs first and a single call
// covers the block. The last argument supplies the test names, which googletest limits to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stamps, BlockSplit,
    testing::Values(
        SplitCase{"no_events", {}, 16, {{'A', 0, 16, 0}}, {}},
        SplitCase{"stamp_zero_gives_no_empty_sub_block", {0}, 16, {{'A', 0, 16, 0}}, {0}},
        SplitCase{"one_inside", {5}, 16, {{'A', 0, 5, 0}, {'A', 5, 11, 5}}, {5}},
        SplitCase{"first_and_last_sample", {0, 15}, 16, {{'A', 0, 15, 0}, {'A', 15, 1, 15}}, {0, 15}},
        SplitCase{"two_stamps", {3, 9}, 16, {{'A', 0, 3, 0}, {'A', 3, 6, 3}, {'A', 9, 7, 9}}, {3, 9}},
        SplitCase{"same_stamp_twice_is_one_batch", {4, 4}, 16, {{'A', 0, 4, 0}, {'A', 4, 12, 4}}, {4}},
        SplitCase{"every_sample", {0, 1, 2}, 3, {{'A', 0, 1, 0}, {'A', 1, 1, 1}, {'A', 2, 1, 2}}, {0, 1, 2}},
        SplitCase{"one_sample_block", {0}, 1, {{'A', 0, 1, 0}}, {0}},
        // Stamps the host should not send: past the end they are dropped, no call reaches past it.
        SplitCase{"stamp_at_block_end_is_dropped", {16}, 16, {{'A', 0, 16, 0}}, {}},
        SplitCase{"stamp_past_block_end_is_dropped", {6, 40}, 16, {{'A', 0, 6, 0}, {'A', 6, 10, 6}}, {6}},
        SplitCase{"negative_stamp_counts_as_zero", {-3}, 16, {{'A', 0, 16, 0}}, {0}}),
    [](const testing::TestParamInfo<SplitCase>& testCase) { return std::string(testCase.param.name); });

TEST(Events, same_stamp_values_reach_one_handler_call_together)
{
    Rig<Probe> rig;
    awake(rig);
    EventList events;
    // The count sits between the two level values, so the batch has to be gathered by stamp across
    // pins. A handler run after each event would be recorded three times and would first see 0.25.
    events.value(7, levelPin, 0.25f).value(7, countPin, int32_t{42}).value(7, levelPin, 0.5f);
    rig.process(16, events);

    ASSERT_EQ(rig.module->handlerCalls.size(), 1u);
    const auto& call = rig.module->handlerCalls[0];
    EXPECT_EQ(call.blockPosition, 7);
    EXPECT_EQ(call.level, 0.5f) << "the later value of one stamp wins";
    EXPECT_EQ(call.count, 42);
    EXPECT_TRUE(call.levelUpdated);
    EXPECT_TRUE(call.countUpdated);
}

TEST(Events, updated_flags_hold_only_for_the_batch_that_carried_a_value)
{
    Rig<Probe> rig;
    awake(rig);
    EventList events;
    // Different stamps make two batches: the handler at 2 may see only the level as updated, the
    // one at 5 only the count.
    events.value(2, levelPin, 1.0f).value(5, countPin, int32_t{3});
    rig.process(16, events);

    ASSERT_EQ(rig.module->handlerCalls.size(), 2u);
    EXPECT_TRUE(rig.module->handlerCalls[0].levelUpdated);
    EXPECT_FALSE(rig.module->handlerCalls[0].countUpdated);
    EXPECT_FALSE(rig.module->handlerCalls[1].levelUpdated);
    EXPECT_TRUE(rig.module->handlerCalls[1].countUpdated);
    // The count came with the last batch of the block, yet its flag is down as well: flags are
    // cleared after the handler has run, not at the start of the next batch.
    EXPECT_FALSE(rig.module->Level.isUpdated());
    EXPECT_FALSE(rig.module->Count.isUpdated());
    EXPECT_EQ(rig.module->Level.getValue(), 1.0f) << "the value itself stays";
}

TEST(Events, kind_103_reaches_the_pin_but_not_the_handler)
{
    Rig<Probe> rig;
    awake(rig);
    EventList events;
    // Both events share a stamp, and pinEvents must show them in list order. The second one goes
    // to the audio input, to check its reported flag further down.
    events.other(3, levelPin).other(3, inputPin);
    rig.process(8, events);
    EXPECT_TRUE(rig.module->handlerCalls.empty());
    EXPECT_EQ(rig.module->pinEvents,
              (std::vector<std::pair<int32_t, int32_t>>{{levelPin, 103}, {inputPin, 103}}));
    // The flag is true from the start and drops after the batch of a real report. Still being true
    // here means that the event was not handled as a report.
    EXPECT_TRUE(rig.module->Input.isStreamingReported()) << "kind 103 is no streaming report";

    EventList mixed;
    mixed.other(3, levelPin).value(3, countPin, int32_t{1});
    rig.process(8, mixed);
    EXPECT_EQ(rig.module->handlerCalls.size(), 1u) << "together with a value, the handler runs once";
}

TEST(Events, events_for_undeclared_pins_are_ignored)
{
    Rig<Probe> rig;
    awake(rig);
    EventList events;
    // Covers both ends of the index range: 7 is the first index after Probe's seven pins, 99 and
    // 1000 lie far beyond, and -1 lies below. Each kind of pin event is used at least once.
    events.value(2, 7, 1.0f).streaming(2, 99, true).other(2, -1).value(4, 1000, int32_t{5});
    rig.process(8, events);
    EXPECT_TRUE(rig.module->handlerCalls.empty());
    EXPECT_TRUE(rig.module->pinEvents.empty());
    EXPECT_EQ(rig.module->routineCalls.size(), 0u)
        << "no handler ran, so the empty routine is still in place";

    EventList mixed;
    // An ignored event must not spoil its batch: the level event at the same stamp still reaches
    // its pin and the handler.
    mixed.value(2, 7, 1.0f).value(2, levelPin, 2.0f);
    rig.process(8, mixed);
    ASSERT_EQ(rig.module->handlerCalls.size(), 1u);
    EXPECT_EQ(rig.module->handlerCalls[0].level, 2.0f);
}

TEST(Events, pin_value_events_do_not_touch_audio_pins_and_streaming_events_not_control_pins)
{
    Rig<Probe> rig;
    awake(rig);
    EventList events;
    // Each event goes to a pin of the wrong kind. The checks cover the state of the pins only, so
    // the test does not settle whether such a batch calls the handler.
    events.value(0, inputPin, 1.0f).streaming(0, levelPin, true);
    rig.process(8, events);
    EXPECT_FALSE(rig.module->Input.isStreaming());
    EXPECT_EQ(rig.module->Level.getValue(), 0.0f);
    EXPECT_FALSE(rig.module->Level.isUpdated());
}

// ---------------------------------------------------------------------------------------------------
// Values

TEST(Values, attached_data_wins_over_the_inline_bytes)
{
    Rig<Probe> rig;
    awake(rig);
    const float attached = 2.5f;
    // Two floats, because attached() copies 8 inline bytes even though the value itself is 4 bytes
    // long.
    const float inlineValue[2] = {-1.0f, -1.0f};
    EventList events;
    events.attached(0, levelPin, &attached, 4, inlineValue);
    rig.process(4, events);
    EXPECT_EQ(rig.module->Level.getValue(), 2.5f);

    // This event has no attached pointer, so the pin must go back to reading the inline bytes and
    // not hold on to the data of the block before.
    EventList inlineOnly;
    inlineOnly.value(0, levelPin, 0.75f);
    rig.process(4, inlineOnly);
    EXPECT_EQ(rig.module->Level.getValue(), 0.75f);
}

// One row of the value table: the raw bytes sent to a pin and the value they must produce.
struct ValueCase
{
    const char* name;
    int32_t pin;
    std::vector<uint8_t> bytes;
    int32_t expected; // the value's bit pattern (a float's bits for the float pin)
};

class ValueBytes : public testing::TestWithParam<ValueCase>
{
};

TEST_P(ValueBytes, pin_takes_its_value_from_the_event_bytes)
{
    const ValueCase& c = GetParam();
    Rig<Probe> rig;
    awake(rig);
    // Every pin starts from a non-zero value, so that bytes the event leaves out show.
    EventList before;
    // The int -9 is F7 FF FF FF in memory. If the one-byte value 05 replaced only the first byte,
    // the pin would read 0xFFFFFF05; the expected 5 shows that the missing bytes became zero.
    before.value(0, levelPin, -9.0f).value(0, countPin, int32_t{-9}).value(0, choicePin, int32_t{-9});
    // Starting from true makes the false rows show a change.
    before.value(0, switchPin, true);
    rig.process(4, before);

    std::vector<uint8_t> attached = c.bytes;
    // Fills the inline field in the attached pass, so a pin that read it by mistake would show EE
    // bytes. In the row without bytes, data() may be null and the size is 0; the result must then
    // be 0 and not the noise.
    const uint8_t noise[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    for (const bool throughAttached : {false, true})
    {
        EventList events;
        if (throughAttached)
            events.attached(0, c.pin, attached.data(), static_cast<int32_t>(attached.size()), noise);
        else
            events.value(0, c.pin, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        rig.process(4, events);
        int32_t bits = 0;
        const Probe& p = *rig.module;
        if (c.pin == levelPin)
            bits = std::bit_cast<int32_t>(p.Level.getValue());
        else if (c.pin == countPin)
            bits = p.Count.getValue();
        else if (c.pin == choicePin)
            bits = p.Choice.getValue();
        else
            bits = p.Switch.getValue() ? 1 : 0;
        EXPECT_EQ(bits, c.expected) << (throughAttached ? "attached" : "inline");
    }
}

// The bytes are little-endian: 00 00 C0 3F is 0x3FC00000, the float 1.5, and FE FF FF FF is the
// int -2. The six-byte row keeps its first four bytes and yields 7. For the switch, 00 01 00 00
// counts as true although its first byte is zero, so the pin has to look at all the bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ValueBytes,
    testing::Values(ValueCase{"float", levelPin, {0x00, 0x00, 0xC0, 0x3F}, std::bit_cast<int32_t>(1.5f)},
                    ValueCase{"float_nan_kept", levelPin, {0x01, 0x00, 0xC0, 0x7F}, 0x7FC00001},
                    ValueCase{"int", countPin, {0xFE, 0xFF, 0xFF, 0xFF}, -2},
                    ValueCase{"int_short_value_zero_extended", countPin, {0x05}, 5},
                    ValueCase{"int_long_value_first_bytes", countPin, {0x07, 0, 0, 0, 0xAA, 0xBB}, 7},
                    ValueCase{"int_no_bytes_is_zero", countPin, {}, 0},
                    ValueCase{"list", choicePin, {0x03, 0, 0, 0}, 3},
                    ValueCase{"bool_one_byte_true", switchPin, {0x01}, 1},
                    ValueCase{"bool_one_byte_false", switchPin, {0x00}, 0},
                    ValueCase{"bool_as_int_true", switchPin, {0x00, 0x01, 0x00, 0x00}, 1},
                    ValueCase{"bool_as_int_false", switchPin, {0x00, 0x00, 0x00, 0x00}, 0}),
    [](const testing::TestParamInfo<ValueCase>& testCase) { return std::string(testCase.param.name); });

// ---------------------------------------------------------------------------------------------------
// Streaming reports on inputs

TEST(StreamingReports, first_handler_sees_inputs_as_reported_until_a_report_arrives)
{
    Rig<Probe> rig;
    awake(rig);
    EventList first;
    first.value(0, levelPin, 1.0f).value(4, levelPin, 2.0f);
    rig.process(8, first);
    EventList reported;
    reported.streaming(2, inputPin, true).value(5, levelPin, 3.0f);
    rig.process(8, reported);
    EventList stopped;
    // This block holds nothing but a streaming report, so the fifth handler call expected below
    // also shows that a report alone runs the handler.
    stopped.streaming(1, inputPin, false);
    rig.process(8, stopped);

    struct Seen
    {
        bool reported;
        bool streaming;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    for (const auto& call : rig.module->handlerCalls)
        seen.push_back({call.inputReported, call.inputStreaming});
    // The rows are the handler calls at 0 and 4, then 2 and 5, then 1. At 5 the input still
    // streams but is no longer reported: streaming is a state that lasts, while reported holds
    // just for the batch that brought the report.
    EXPECT_EQ(seen,
              (std::vector<Seen>{{true, false}, {true, false}, {true, true}, {false, true}, {true, false}}));
}

TEST(StreamingReports, a_repeated_report_leaves_the_streaming_count_alone)
{
    // Under automatic permission the module winds down exactly when no pin streams, and a constructed
    // module asks to sleep at once: the sleep requests show the count.
    Rig<Probe> rig;
    EventList start;
    // If each start raised the count, it would stand at 2, the single stop below would leave 1,
    // and the module would never ask to sleep.
    start.streaming(0, inputPin, true).streaming(0, inputPin, true);
    rig.process(8, start);
    EXPECT_EQ(rig.host.sleepRequests, 0);

    EventList stop;
    stop.streaming(0, inputPin, false);
    rig.process(8, stop);
    EXPECT_EQ(rig.host.sleepRequests, 1)
        << "one stop brings a doubly reported start back to no streaming pin";
}

// ---------------------------------------------------------------------------------------------------
// Outputs

TEST(GraphStart, marks_audio_outputs_and_sends_control_outputs_in_index_order)
{
    // The pins are declared in the order 4, 1, 0, 2, 7, so reports in index order cannot come from
    // the order of declaration. Indices 3, 5 and 6 stay unused, which makes the walk pass over
    // gaps.
    struct Outputs final : gmpi::MpBase
    {
        gmpi::IntOutPin number;
        gmpi::AudioOutPin low;
        gmpi::AudioInPin input;
        gmpi::AudioOutPin high;
        gmpi::IntOutPin other;
        int handlerCalls = 0;
        Outputs()
        {
            declarePin(4, high);
            declarePin(1, number);
            declarePin(0, low);
            declarePin(2, input);
            declarePin(7, other);
        }
        void onSetPins() override { ++handlerCalls; }
        void setNumber(int32_t value) { number.setIfChanged(value, 0); }
    };
    Rig<Outputs> rig;
    rig.module->setNumber(0x01020304);
    // Clears the report that setNumber() itself caused, so the log below holds only what graph
    // start sends.
    rig.host.takeCalls();

    EventList events;
    events.graphStart(3);
    rig.process(8, events);
    // Four distinct bytes in 0x01020304 make their order visible: low byte first gives 04030201.
    // Pin 7 is sent although it was never set, and the audio input at index 2 appears nowhere.
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"stream 0@3 on", "value 1@3 04030201",
                                                              "stream 4@3 on", "value 7@3 00000000"}));
    EXPECT_EQ(rig.module->handlerCalls, 0) << "graph start alone calls no handler";
    EXPECT_TRUE(rig.module->low.isStreaming());
    EXPECT_TRUE(rig.module->high.isStreaming());
}

TEST(GraphStart, takes_its_place_among_the_pin_events_of_its_stamp)
{
    Rig<Probe> rig;
    rig.module->onHandler = [&rig](Probe& p)
    {
        // The handler writes into the host's log itself, which places its run among the reports
        // made to the host.
        rig.host.calls.push_back("handler");
        p.installRoutine(&Probe::routineA);
    };
    EventList events;
    // Graph start comes after the value in the list, yet its reports precede the handler in the
    // log, because the handler waits until the whole batch has been taken.
    events.value(0, levelPin, 1.0f).graphStart(0);
    rig.process(8, events);
    EXPECT_EQ(rig.host.takeCalls(),
              (std::vector<std::string>{"stream 5@0 on", "value 6@0 00000000", "handler"}));
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 8, 0}}))
        << "an output marked streaming ends the wind-down a constructed module starts in";
}

TEST(ControlOutputs, sets_an_int_output_only_when_it_changes)
{
    Rig<Probe> rig;
    rig.module->onHandler = [](Probe& p)
    {
        p.forbidSleep();
        p.installRoutine(&Probe::routineA);
    };
    rig.module->onRoutine = [](Probe& p, size_t callNumber)
    {
        // The number counts from 1 and is raised before this runs, so the first branch belongs to
        // the sub-block at 0 and the other one to the sub-block at 4.
        if (callNumber == 1)
        {
            p.Number.setIfChanged(0);                           // the initial value: nothing
            p.Number.setIfChanged(5, p.getBlockPosition() + 1); // sent
            p.Number.setIfChanged(5, p.getBlockPosition() + 2); // unchanged: nothing
            p.Number.setIfChanged(-1);                          // sent at the block position
        }
        else
        {
            p.Number.setIfChanged(-1);
            p.Number.setIfChanged(7);
        }
    };
    EventList events;
    events.value(0, levelPin, 1.0f).value(4, levelPin, 2.0f);
    rig.process(8, events);
    // The log keeps the order of the calls, not of the positions, so the report at 1 stands before
    // the one at 0. In the second call -1 is already the pin's value, so only the 7 goes out.
    EXPECT_EQ(rig.host.takeCalls(),
              (std::vector<std::string>{"value 6@1 05000000", "value 6@0 ffffffff", "value 6@4 07000000"}));
    EXPECT_EQ(rig.module->Number.getValue(), 7);

    // No event comes with this block, so the handler does not run and routine A, installed
    // earlier, carries on and sends the 7 once more.
    rig.module->onRoutine = [](Probe& p, size_t) { p.Number.sendValue(); };
    rig.process(8);
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"value 6@0 07000000"}))
        << "sending does not depend on a change";
}

TEST(AudioOutputs, tell_the_host_every_mark_also_without_a_change)
{
    Rig<Probe> rig;
    rig.module->onHandler = [](Probe& p)
    {
        p.forbidSleep();
        // Without a position the mark takes the current block position, which is 1 inside the
        // handler for stamp 1. The second and fourth marks change nothing but their position and
        // must still reach the host.
        p.Output.setStreaming(true);
        p.Output.setStreaming(true, 6);
        p.Output.setStreaming(false);
        p.Output.setStreaming(false, 2);
        p.installRoutine(&Probe::routineA);
    };
    EventList events;
    events.value(1, levelPin, 1.0f);
    rig.process(8, events);
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"stream 5@1 on", "stream 5@6 on",
                                                              "stream 5@1 off", "stream 5@2 off"}));
    EXPECT_FALSE(rig.module->Output.isStreaming());
}

// ---------------------------------------------------------------------------------------------------
// Count-only routines

TEST(CountOnlyRoutine, reads_each_sub_block_start_from_the_block_position)
{
    Rig<CountProbe> rig;
    rig.module->onHandler = [](CountProbe& p) { p.forbidSleep(); };
    EventList events;
    // Pin 0 is the level pin of CountProbe, unlike in Probe. The two events at 10 form one batch,
    // so the block splits into 3, 7 and 6 samples.
    events.value(0, 0, 1.0f).value(3, 0, 2.0f).value(10, 0, 3.0f).value(10, 0, 4.0f);
    rig.process(16, events);
    EventList next;
    // The routine installed in the first block also serves the 5 samples before this stamp, and
    // the block position starts again at 0.
    next.value(5, 0, 1.0f);
    rig.process(16, next);
    std::vector<std::pair<int32_t, int32_t>> calls; // (block position, count)
    for (const auto& call : rig.module->routineCalls)
        calls.emplace_back(call.blockPosition, call.count);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {3, 7}, {10, 6}, {0, 5}, {5, 11}}));
}

TEST(CountOnlyRoutine, reads_each_wind_down_piece_start_from_the_block_position)
{
    Rig<CountProbe> rig;
    // The rig has already opened the module, so the pieces of at most 4 samples expected below
    // require the module to take the block size from the host after open.
    rig.host.blockSize = 4;
    rig.module->onHandler = [](CountProbe& p)
    {
        p.allowSleep();
        p.Output.setStreaming(false);
    };
    EventList events;
    events.value(0, 0, 1.0f).value(6, 0, 2.0f);
    rig.process(16, events);
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const auto& call : rig.module->routineCalls)
        calls.emplace_back(call.blockPosition, call.count);
    // The sub-block of 6 samples before the second stamp is cut into 4 and 2, and the block
    // position moves along with the pieces. After the piece at 6 the module asks to sleep, and
    // samples 10 to 15 get no routine call.
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {4, 2}, {6, 4}}));
    EXPECT_EQ(rig.host.sleepRequests, 1);
}

} // namespace
} // namespace sdk_audio_test
