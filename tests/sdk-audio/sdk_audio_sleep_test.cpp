// Streaming count, sleep permission and the wind-down that ends in a sleep request.
#include "fake_audio_host.h"
#include "probe_modules.h"

#include <gtest/gtest.h>

namespace sdk_audio_test
{
namespace
{

// Runs a probe module block by block and compares its routine calls and sleep requests with lists
// worked out from the countdown rule. Marking an output static arms a countdown. While sleep is
// permitted, the countdown and the event positions cut the routine's work into pieces, and once it
// is used up the last sub-block only asks the host to sleep. The tests steer the module through
// onHandler and onRoutine, which change permission, streaming state or routine at a chosen call.
// The host's block size gives the countdown its length, so it is set before the first block where
// that length matters.
constexpr int32_t inputPin = 0;
constexpr int32_t levelPin = 1;

// Input and expected outcome of one process() call. An expected call gives the routine's letter,
// its start and its length, so {'A', 10, 6, 10} covers samples 10 to 15; the last number equals
// the start throughout these tests.
struct Block
{
    int32_t count;
    std::vector<int32_t> stamps; // a level event at each
    std::vector<RoutineCall> calls;
    int sleepRequests;
};

void runBlocks(Rig<Probe>& rig, const std::vector<Block>& blocks)
{
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const Block& block = blocks[b];
        EventList events;
        for (int32_t stamp : block.stamps)
            events.value(stamp, levelPin, static_cast<float>(stamp));
        // Calls and requests are cleared for each block, so expectations are per block. The
        // handler history is kept, which lets a hook recognise the first handler call of the whole
        // sequence.
        rig.module->routineCalls.clear();
        rig.host.sleepRequests = 0;
        rig.process(block.count, events);
        EXPECT_EQ(rig.module->routineCalls, block.calls) << "block " << b;
        EXPECT_EQ(rig.host.sleepRequests, block.sleepRequests) << "block " << b;
    }
}

struct WindDownCase
{
    const char* name;
    int32_t hostBlockSize;
    std::vector<Block> blocks;
};

class WindDown : public testing::TestWithParam<WindDownCase>
{
};

// The first handler allows sleep and marks the output static, which arms the countdown to the host's
// block size; later handlers only install the routine again.
TEST_P(WindDown, processes_pieces_of_the_countdown_and_asks_to_sleep_in_the_last_sub_block)
{
    const WindDownCase& c = GetParam();
    Rig<Probe> rig;
    rig.host.blockSize = c.hostBlockSize;
    rig.module->onHandler = [](Probe& p)
    {
        // The current call is already recorded when the hook runs, so a size of 1 means the first
        // handler. Arming again at later events would restart the countdown and lengthen the
        // wind-down.
        if (p.handlerCalls.size() == 1)
        {
            p.allowSleep();
            p.Output.setStreaming(false);
        }
        p.installRoutine(&Probe::routineA);
    };
    runBlocks(rig, c.blocks);
}

// The countdown carries over between blocks: 40 samples become 16 + 16 + 8, and the third block
// asks to sleep after its 8. An event splits a piece without restarting the count, so 16 with an
// event at 10 gives 10 + 6. With 4 and an event at 10, the routine runs 4 and then the remaining
// 6, because the event still has to be reached.
INSTANTIATE_TEST_SUITE_P(
    Pieces, WindDown,
    testing::Values(
        WindDownCase{"countdown_then_sleep", 16, {{40, {0}, {{'A', 0, 16, 0}}, 1}}},
        WindDownCase{
            "countdown_over_several_blocks",
            40,
            {{16, {0}, {{'A', 0, 16, 0}}, 0}, {16, {}, {{'A', 0, 16, 0}}, 0}, {16, {}, {{'A', 0, 8, 0}}, 1}}},
        WindDownCase{
            "event_inside_the_countdown", 16, {{40, {0, 10}, {{'A', 0, 10, 0}, {'A', 10, 6, 10}}, 1}}},
        // Out of countdown before an event: the rest up to the event still runs, the sub-block after
        // the last event asks to sleep without running.
        WindDownCase{
            "countdown_out_before_an_event", 4, {{20, {0, 10}, {{'A', 0, 4, 0}, {'A', 4, 6, 4}}, 1}}},
        WindDownCase{"out_before_several_events",
                     2,
                     {{12, {0, 4, 8}, {{'A', 0, 2, 0}, {'A', 2, 2, 2}, {'A', 4, 4, 4}}, 1}}},
        // Running out exactly with the block asks at once; the next block then asks again unprocessed.
        WindDownCase{
            "countdown_out_exactly_at_block_end", 8, {{8, {0}, {{'A', 0, 8, 0}}, 1}, {8, {}, {}, 1}}},
        WindDownCase{"countdown_out_exactly_at_the_last_event",
                     10,
                     {{16, {0, 10}, {{'A', 0, 10, 0}}, 1}, {16, {}, {}, 1}}}),
    [](const testing::TestParamInfo<WindDownCase>& testCase) { return std::string(testCase.param.name); });

TEST(Sleep, a_constructed_module_asks_to_sleep_at_once)
{
    Rig<Probe> rig;
    // No event arrives, so no handler runs and nothing arms a countdown. The first block is
    // therefore one sleep request with no routine call.
    rig.process(16);
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"sleep"}));
}

TEST(Sleep, marking_static_again_tells_the_host_and_rearms_the_countdown)
{
    Rig<Probe> rig;
    rig.host.blockSize = 8;
    rig.module->onHandler = [](Probe& p)
    {
        p.allowSleep();
        p.Output.setStreaming(false);
        p.installRoutine(&Probe::routineA);
    };
    rig.module->onRoutine = [](Probe& p, size_t callNumber)
    {
        // This happens inside the piece that uses up the first 8 samples. The countdown is set to
        // 8 again, so a second piece runs from 8 to 15 and the other 16 samples of the block go
        // unprocessed.
        if (callNumber == 1)
            p.Output.setStreaming(false, p.getBlockPosition() + 2);
    };
    EventList events;
    events.value(0, levelPin, 1.0f);
    rig.process(32, events);
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 8, 0}, {'A', 8, 8, 8}}));
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"stream 5@0 off", "stream 5@2 off", "sleep"}));
}

TEST(Sleep, installing_a_routine_while_winding_down_keeps_winding_down)
{
    for (const bool fromRoutine : {false, true})
    {
        Rig<Probe> rig;
        rig.host.blockSize = 8;
        rig.module->onHandler = [fromRoutine](Probe& p)
        {
            if (p.handlerCalls.size() == 1)
            {
                p.allowSleep();
                p.Output.setStreaming(false);
                p.installRoutine(&Probe::routineA);
            }
            else if (!fromRoutine)
            {
                p.installRoutine(&Probe::routineB);
            }
        };
        // The routine installs its successor during its own call, so the change shows from the
        // next piece on. Either way 4 + 4 samples run, which is the original countdown of 8: a new
        // routine neither restarts nor cancels it.
        if (fromRoutine)
            rig.module->onRoutine = [](Probe& p, size_t) { p.installRoutine(&Probe::routineB); };
        EventList events;
        events.value(0, levelPin, 1.0f).value(4, levelPin, 2.0f);
        rig.process(32, events);
        EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 4, 0}, {'B', 4, 4, 4}}))
            << (fromRoutine ? "from the routine" : "from the handler");
        EXPECT_EQ(rig.host.sleepRequests, 1);
    }
}

TEST(Sleep, forbidding_sleep_ends_the_wind_down_from_the_next_routine_call)
{
    struct Case
    {
        const char* name;
        bool inRoutine; // else in the handler at stamp 4
        std::vector<RoutineCall> calls;
    };
    // The event at 4 leaves 4 of the 8 countdown samples. Forbidding sleep in that handler frees
    // the whole rest, 28 samples in one call. Forbidding it in the routine comes too late for the
    // piece already started, so that one keeps its 4 samples and the remaining 24 follow.
    const Case cases[] = {
        {"handler", false, {{'A', 0, 4, 0}, {'A', 4, 28, 4}}},
        {"routine", true, {{'A', 0, 4, 0}, {'A', 4, 4, 4}, {'A', 8, 24, 8}}},
    };
    for (const Case& c : cases)
    {
        Rig<Probe> rig;
        rig.host.blockSize = 8;
        // The hooks hold a reference to the current case, which is valid because the rig and its
        // module live only within this loop pass.
        rig.module->onHandler = [&c](Probe& p)
        {
            if (p.handlerCalls.size() == 1)
            {
                p.allowSleep();
                p.Output.setStreaming(false);
            }
            else if (!c.inRoutine)
            {
                p.forbidSleep();
            }
            p.installRoutine(&Probe::routineA);
        };
        // In the piece from 4 that finishes the countdown: the rest of the sub-block is then one call.
        rig.module->onRoutine = [&c](Probe& p, size_t callNumber)
        {
            if (c.inRoutine && callNumber == 2)
                p.forbidSleep();
        };
        EventList events;
        events.value(0, levelPin, 1.0f).value(4, levelPin, 2.0f);
        rig.process(32, events);
        EXPECT_EQ(rig.module->routineCalls, c.calls) << c.name;
        EXPECT_EQ(rig.host.sleepRequests, 0) << c.name;
    }
}

TEST(Sleep, allowing_sleep_in_a_routine_starts_the_wind_down_with_the_next_sub_block)
{
    Rig<Probe> rig;
    rig.host.blockSize = 8;
    rig.module->onHandler = [](Probe& p)
    {
        p.forbidSleep();
        p.installRoutine(&Probe::routineA);
    };
    rig.module->onRoutine = [](Probe& p, size_t callNumber)
    {
        if (callNumber == 1)
        {
            p.allowSleep();
            p.Output.setStreaming(false, p.getBlockPosition() + 3);
        }
    };
    // The first call already spans all 16 samples when the routine permits sleep, so it is not cut
    // short. The armed 8 samples are spent at the start of the next block, and the rest of that
    // block asks to sleep.
    runBlocks(rig, {{16, {0}, {{'A', 0, 16, 0}}, 0}, {16, {}, {{'A', 0, 8, 0}}, 1}});
}

TEST(Sleep, allowed_sleep_winds_down_even_while_pins_stream)
{
    Rig<Probe> rig;
    rig.module->onHandler = [](Probe& p)
    {
        p.allowSleep();
        p.Output.setStreaming(true);
        p.installRoutine(&Probe::routineA);
    };
    EventList events;
    events.streaming(0, inputPin, true);
    rig.process(16, events);
    // Explicit permission overrides the streaming pins, and with no countdown armed there is
    // nothing left to process, so the installed routine is never called.
    EXPECT_TRUE(rig.module->routineCalls.empty()) << "marking streaming arms no countdown";
    EXPECT_EQ(rig.host.takeCalls(), (std::vector<std::string>{"stream 5@0 on", "sleep"}));
}

// Under automatic permission the streaming count alone decides.
TEST(Sleep, automatic_permission_follows_the_streaming_count)
{
    Rig<Probe> rig;
    rig.host.blockSize = 4;
    EventList starts;
    starts.value(0, levelPin, 1.0f).streaming(6, inputPin, true);
    rig.process(16, starts);
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 6, 0}, {'A', 6, 10, 6}}))
        << "a streaming input ends the wind-down at once";
    EXPECT_EQ(rig.host.sleepRequests, 0);

    // A stopped input raises the countdown to one sample, so the stop itself is processed.
    rig.module->routineCalls.clear();
    // The input is still streaming from the previous block, so samples 0 to 4 run normally. The
    // stop at 5 adds one sample, making 6 processed, and the other 10 are left to the sleep
    // request.
    EventList stops;
    stops.streaming(5, inputPin, false);
    rig.process(16, stops);
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 5, 0}, {'A', 5, 1, 5}}));
    EXPECT_EQ(rig.host.sleepRequests, 1);
}

TEST(Sleep, an_output_turning_static_under_automatic_permission_winds_down_from_the_next_sub_block)
{
    Rig<Probe> rig;
    rig.host.blockSize = 8;
    rig.module->onRoutine = [](Probe& p, size_t callNumber)
    {
        // Runs during the call for samples 0 to 9, which is not shortened. The countdown of 8
        // starts with the sub-block at 10: 6 samples are used up to the block's end, and the 2
        // left over run in the next block before it asks to sleep.
        if (callNumber == 1)
            p.Output.setStreaming(false, p.getBlockPosition() + 3);
    };
    EventList first;
    first.graphStart(0).value(0, levelPin, 1.0f).value(10, levelPin, 2.0f);
    rig.module->routineCalls.clear();
    rig.process(16, first);
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 10, 0}, {'A', 10, 6, 10}}));
    EXPECT_EQ(rig.host.sleepRequests, 0);

    rig.module->routineCalls.clear();
    rig.process(16);
    EXPECT_EQ(rig.module->routineCalls, (std::vector<RoutineCall>{{'A', 0, 2, 0}}));
    EXPECT_EQ(rig.host.sleepRequests, 1);
}

} // namespace
} // namespace sdk_audio_test
