/*
 * Runs a probe module block by block through AudioSession, and through render on top of it, and
 * checks what the module was given and what the host kept. The probe reports the events it
 * receives as control outputs; echoes turns those back into comparable records, and the tests hold
 * them against a list of expected events. Its audio output carries the number of its process
 * calls, so the samples show which blocks were processed and which were slept through. Events are
 * scheduled at absolute samples before the block that holds them is processed. Other tests cover
 * the allocation counter, refused requests, inputs fed from a source and the JSON report.
 */
#include "host_test_support.h"

#include "semhost/alloc_counter.h"
#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/render.h"

#include <gtest/gtest.h>

#include <thread>

using semhost::AudioSession;
using semhost::AudioSettings;
using semhost::Bytes;
using semhost::CreationRequest;

namespace
{

// Pins of the probe (see probe_pack.cpp).
constexpr std::int32_t kInput = 0, kLevel = 1, kAllocate = 2, kSleep = 3, kOutput = 4, kText = 5;
// Control outputs with this pin number carry the pin list the probe was offered, not an event, so
// echoes leaves them out.
constexpr std::int32_t kPinListReport = 2000;

// One event as the probe saw it: its absolute sample, its kind, its pin (-1 for the graph start,
// which has none) and the bytes of its value. The flag extra is set for the text values here,
// which are longer than 8 bytes, and clear for the short ones.
struct Echo
{
    std::int64_t sample;
    std::int32_t kind;
    std::int32_t pin;
    Bytes value;
    bool extra;
    bool operator==(const Echo&) const = default;
};

// Lets a failed comparison print the events in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Echo& e)
{
    return out << "{" << e.sample << " kind " << e.kind << " pin " << e.pin << " "
               << semhost::formatHex(e.value) << (e.extra ? " extra" : "") << "}";
}

// What the probe says it was given, from the control outputs the session recorded.
std::vector<Echo> echoes(const std::vector<semhost::ControlOutput>& controls)
{
    std::vector<Echo> seen;
    // The kind stands at the front of a report, byte 4 is the extra flag and the event's own value
    // follows from byte 5, so an event without a value gives an empty one. A report must have at
    // least 5 bytes.
    for (const auto& c : controls)
        if (c.pin != kPinListReport)
            seen.push_back({c.sample, hosttest::intOf(c.value), c.pin,
                            Bytes(c.value.begin() + 5, c.value.end()), c.value[4] != 0});
    return seen;
}

using hosttest::probe;

// Processes up to the absolute position length, not for length more samples, so a later call goes
// on where the last one stopped. The last block is cut to fit: with blocks of 3 and a length of 20
// there are six full blocks and one of 2.
void runBlocks(AudioSession& session, std::int64_t length)
{
    const auto block = session.settings().blockSize;
    while (session.position() < length)
        session.processBlock(
            static_cast<std::int32_t>(std::min<std::int64_t>(block, length - session.position())));
}

TEST(AudioSession, module_gets_each_event_at_its_absolute_sample_for_every_block_size_and_request)
{
    const Bytes text = semhost::textBytes(u"more than eight bytes");
    // In the order the probe must report them. The two events at sample 7 must keep the order in
    // which they were scheduled.
    const std::vector<Echo> expected = {
        {0, gmpi::EVENT_GRAPH_START, -1, {}, false},
        {0, gmpi::EVENT_PIN_STREAMING_START, kInput, {}, false},
        {0, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(0.5f), false},
        {3, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(0.25f), false},
        {5, gmpi::EVENT_PIN_SET, kText, text, true},
        {7, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(1.0f), false},
        {7, gmpi::EVENT_PIN_STREAMING_STOP, kInput, {}, false},
        {8, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(2.0f), false},
        {19, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(3.0f), false},
    };
    for (auto request : {CreationRequest::ThenSetHost, CreationRequest::WithHost})
        for (std::int32_t blockSize = 1; blockSize <= 21; ++blockSize)
        {
            AudioSettings settings;
            settings.blockSize = blockSize;
            settings.request = request;
            AudioSession session(probe(), "Probe", settings);
            for (const auto& e : expected)
                if (e.kind != gmpi::EVENT_GRAPH_START)
                    session.schedule({e.sample, e.kind, e.pin, e.value});
            session.scheduleValue(kLevel, 20, semhost::floatBytes(9.0f)); // past the end: never sent
            runBlocks(session, 20);

            EXPECT_EQ(echoes(session.controlOutputs()), expected) << "block size " << blockSize;
            ASSERT_EQ(session.streamingReports().size(), 1u);
            EXPECT_EQ(session.streamingReports()[0].sample, 0);
            EXPECT_EQ(session.streamingReports()[0].pin, kOutput);
            EXPECT_TRUE(session.streamingReports()[0].streaming);
            // The number of blocks rounded up: 7 calls for blocks of 3, one for blocks of 21.
            EXPECT_EQ(session.processCalls(), (20 + blockSize - 1) / blockSize);
        }
}

TEST(AudioSession, may_pass_from_thread_to_thread_between_calls)
{
    AudioSession session(probe(), "Probe");
    // The join puts the two calls strictly one after the other, which is what makes the change of
    // thread allowed.
    std::thread([&] { EXPECT_TRUE(session.processBlock(64)); }).join();
    session.scheduleValue(kLevel, 100, semhost::floatBytes(1.0f));
    EXPECT_TRUE(session.processBlock(64));
}

#ifndef NDEBUG
// A second thread that drives the session while the first is inside processBlock: here from the
// module's report of graph start, which the first thread is still handling.
class Intruder final : public semhost::AudioSessionObserver
{
public:
    explicit Intruder(AudioSession& session) : session_(session) {}
    void streamingReported(const semhost::StreamingReport&) override {}
    void controlSent(const semhost::ControlOutput&) override
    {
        // The session calls controlSent from inside processBlock, and the join keeps it there
        // until the second thread has made its call. The two therefore overlap every time, not by
        // chance of timing.
        std::thread([this] { session_.scheduleValue(kLevel, 100, semhost::floatBytes(1.0f)); }).join();
    }

private:
    AudioSession& session_;
};

TEST(AudioSessionDeathTest, asserts_when_two_threads_drive_it_at_once)
{
    // This style runs the test afresh in a new process instead of only forking, which matters
    // because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            AudioSession session(probe(), "Probe");
            Intruder intruder(session);
            session.setObserver(&intruder);
            session.processBlock(64);
        },
        "two threads at once");
}
#endif

TEST(AudioSession, pin_list_offers_the_described_pins_then_the_audio_inputs)
{
    // Opens a session with the given number of audio inputs, or the default when there is none,
    // and returns the pin list from the probe's report. One sample is enough to get it. Without a
    // report the result is empty and matches none of the expected lists.
    const auto listed = [](std::optional<std::int32_t> inputs)
    {
        AudioSettings settings;
        settings.audioInputs = inputs;
        AudioSession session(probe(), "Probe", settings);
        session.processBlock(1);
        for (const auto& c : session.controlOutputs())
            if (c.pin == kPinListReport)
            {
                // The value is a run of 32-bit numbers, copied out because a byte buffer promises
                // no alignment for them.
                std::vector<std::int32_t> entries(c.value.size() / 4);
                std::memcpy(entries.data(), c.value.data(), c.value.size());
                return entries;
            }
        return std::vector<std::int32_t>{};
    };
    using gmpi::MP_AUDIO, gmpi::MP_BOOL, gmpi::MP_FLOAT32, gmpi::MP_INT32, gmpi::MP_STRING, gmpi::MP_IN,
        gmpi::MP_OUT;
    // Three numbers for each pin: its id, its direction and its type. The description has the pins
    // 0 to 6.
    const std::vector<std::int32_t> described = {
        0,       MP_IN, MP_AUDIO, 1,        MP_IN, MP_FLOAT32, 2,         MP_IN, MP_BOOL, 3,       MP_IN,
        MP_BOOL, 4,     MP_OUT,   MP_AUDIO, 5,     MP_IN,      MP_STRING, 6,     MP_OUT,  MP_INT32};
    auto withTwo = described;
    // The audio inputs take the ids after the described pins, so two of them are 7 and 8.
    withTwo.insert(withTwo.end(), {7, MP_IN, MP_AUDIO, 8, MP_IN, MP_AUDIO});
    EXPECT_EQ(listed(std::nullopt), withTwo); // the description's audioInputs
    EXPECT_EQ(listed(0), described);
    auto withFour = withTwo;
    withFour.insert(withFour.end(), {9, MP_IN, MP_AUDIO, 10, MP_IN, MP_AUDIO});
    EXPECT_EQ(listed(4), withFour);
}

TEST(AudioSession, owns_a_buffer_for_every_audio_pin_only)
{
    AudioSession session(probe(), "Probe");
    for (std::int32_t pin : {kInput, kOutput, 7, 8})
        EXPECT_NO_THROW(session.buffer(pin)) << pin;
    // A float pin, a text pin, the first id after the two default audio inputs, and a negative id.
    for (std::int32_t pin : {kLevel, kText, 9, -1})
        EXPECT_THROW(session.buffer(pin), semhost::Error) << pin;
}

TEST(AudioSession, sleeping_module_waits_for_a_block_with_an_event_and_its_output_keeps_its_content)
{
    AudioSettings settings;
    settings.blockSize = 4;
    AudioSession session(probe(), "Probe", settings);
    // With blocks of 4, the event at 2 falls in block 0, the one at 13 in block 3 (samples 12 to
    // 15) and the one at 23 in block 5 (samples 20 to 23). The other blocks up to there have no
    // event and are not processed.
    session.scheduleValue(kSleep, 2, semhost::boolBytes(true));
    session.scheduleValue(kLevel, 13, semhost::floatBytes(0.5f));
    session.scheduleValue(kSleep, 23, semhost::boolBytes(false));

    // Per block: processed?, the output the host holds afterwards (the probe writes its call count).
    const std::pair<bool, float> expected[] = {
        {true, 1.0f},                               // asks for sleep
        {false, 1.0f}, {false, 1.0f}, {true, 2.0f}, // woken by the event at 13, asks again
        {false, 2.0f}, {true, 3.0f},                // woken at 23, stays awake
        {true, 4.0f},
    };
    for (std::size_t block = 0; block < std::size(expected); ++block)
    {
        EXPECT_EQ(session.processBlock(4), expected[block].first) << "block " << block;
        const float* output = session.buffer(kOutput);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(output[i], expected[block].second) << "block " << block << " sample " << i;
    }
    // A request is recorded at the first sample of the block in which the module asked, so the
    // blocks with the events at 2 and 13 give 0 and 12.
    EXPECT_EQ(session.sleepRequests(), (std::vector<std::int64_t>{0, 12}));
    EXPECT_FALSE(session.sleeping());
    EXPECT_EQ(session.processCalls(), 4);
}

TEST(AudioSession, a_module_without_a_pin_listing_reports_none)
{
    // The probe pack is written without the SDK and lists nothing.
    AudioSession session(probe(), "Probe");
    // No listing is an empty optional, which is not the same as a listing with no pins.
    EXPECT_FALSE(session.declaredPins().has_value());
}

TEST(AudioSession, rejects_bad_settings_and_block_counts)
{
    for (float rate :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        AudioSettings settings;
        settings.sampleRate = rate;
        EXPECT_THROW(AudioSession(probe(), "Probe", settings), semhost::Error) << rate;
    }
    AudioSettings settings;
    settings.blockSize = 0;
    EXPECT_THROW(AudioSession(probe(), "Probe", settings), semhost::Error);
    // The block size is made valid again first, so that the negative input count is the only
    // reason left to refuse.
    settings.blockSize = 8;
    settings.audioInputs = -1;
    EXPECT_THROW(AudioSession(probe(), "Probe", settings), semhost::Error);

    settings.audioInputs.reset();
    AudioSession session(probe(), "Probe", settings);
    // A block may have 1 to 8 samples here, the block size being the limit.
    EXPECT_THROW(session.processBlock(0), semhost::Error);
    EXPECT_THROW(session.processBlock(9), semhost::Error);
    // The two refused calls have not moved the position: this block covers samples 0 to 7, and an
    // event at 7 is then in the past.
    EXPECT_TRUE(session.processBlock(8));
    EXPECT_THROW(session.scheduleValue(kLevel, 7, semhost::floatBytes(1.0f)), semhost::Error);

    EXPECT_THROW(AudioSession(probe(), "ProbeGui"), semhost::Error);
}

TEST(AllocationCounter, counts_a_deliberate_allocation_and_reads_zero_otherwise)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    // Writing the pointer through a volatile keeps the compiler from dropping the pairs of new and
    // delete, which it may otherwise do.
    static int* volatile sink = nullptr;

    semhost::alloc_counter::begin();
    EXPECT_EQ(semhost::alloc_counter::end(), 0u);

    semhost::alloc_counter::begin();
    sink = new int(1);
    delete sink;
    sink = new int[3];
    delete[] sink;
    // The two allocations count and their deletes do not. The bytes are the sum of both, 1 + 3
    // ints, and largest is the bigger one alone.
    EXPECT_EQ(semhost::alloc_counter::end(), 2u);
    EXPECT_EQ(semhost::alloc_counter::bytes(), 4 * sizeof(int));
    EXPECT_EQ(semhost::alloc_counter::largest(), 3 * sizeof(int));

    semhost::alloc_counter::begin();
    {
        // Counting stops while this object lives and resumes at the end of its scope, so only the
        // nothrow allocation after it is seen.
        semhost::alloc_counter::Pause pause;
        sink = new int(2);
        delete sink;
    }
    sink = new (std::nothrow) int(3);
    delete sink;
    EXPECT_EQ(semhost::alloc_counter::end(), 1u);
    EXPECT_EQ(semhost::alloc_counter::bytes(), sizeof(int));

    sink = new int(4); // not counting: not counted by a later begin
    delete sink;
    semhost::alloc_counter::begin();
    EXPECT_EQ(semhost::alloc_counter::end(), 0u);
}

TEST(AllocationCounter, session_counts_what_the_module_allocates_in_process_but_not_the_hosts_recording)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    AudioSettings settings;
    settings.blockSize = 4;
    AudioSession session(probe(), "Probe", settings);
    // A value too long to travel inside the event, so the host has to copy it; that copy must not
    // be charged to the module.
    session.scheduleValue(kText, 0, semhost::textBytes(u"a value the host copies"));
    runBlocks(session, 16);
    EXPECT_EQ(session.allocations(), 0u); // the probe reports every event; that costs the host, not it

    // A Windows pack's runtime is its own; its malloc is seen through the pack's import table.
    session.scheduleValue(kAllocate, 17, semhost::boolBytes(true));
    // Goes on from sample 16, so the four blocks start at 16, 20, 24 and 28.
    runBlocks(session, 32);
    EXPECT_EQ(session.allocations(), 4u); // one per block from the one holding sample 17
}

TEST(AllocationCounter, counting_around_a_session_goes_on_through_and_after_its_blocks)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    static int* volatile sink = nullptr;
    AudioSettings settings;
    settings.blockSize = 4;
    AudioSession session(probe(), "Probe", settings);
    session.scheduleValue(kAllocate, 0, semhost::boolBytes(true));
    // Two blocks, and so two allocations that the session has already counted before the outer
    // count starts.
    runBlocks(session, 8); // the events are behind: the next block only allocates, once

    // The session counts inside processBlock while this outer count is running. Neither may reset
    // or end the other, or the allocation after the block would be lost.
    semhost::alloc_counter::begin();
    session.processBlock(4);
    sink = new int(5);
    delete sink;
    const auto counted = semhost::alloc_counter::endCounts();
    EXPECT_EQ(counted.allocations, 2u); // the module's in the block, and the one after it
    // The two of the first blocks and the one just made; the test's own new is outside the
    // session's blocks and is left out.
    EXPECT_EQ(session.allocations(), 3u);
}

// --- render -------------------------------------------------------------------------------------

semhost::RenderRequest probeRequest()
{
    // The length stays unset, so render derives it from the inputs. Blocks of 4 keep the call
    // count in the output easy to follow.
    semhost::RenderRequest request;
    request.settings.blockSize = 4;
    request.outputs = {kOutput};
    return request;
}

TEST(Render, feeds_inputs_and_defaults_at_sample_zero_and_ends_a_file_input_after_its_last_sample)
{
    auto request = probeRequest();
    request.inputs[kInput].samples = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    request.inputs[7].constant = 0.5f;
    request.sets.push_back({kLevel, 0, semhost::floatBytes(0.75f)});
    request.sets.push_back({kLevel, 5, semhost::floatBytes(1.0f)});
    const auto result = semhost::render(probe(), "Probe", request);

    EXPECT_EQ(result.length, 6); // the longest input
    // The events of sample 0 come in a fixed order: the graph start, the audio inputs by pin, the
    // defaults of the pins without a value of their own, then the values set by the request.
    const std::vector<Echo> expected = {
        {0, gmpi::EVENT_GRAPH_START, -1, {}, false},
        {0, gmpi::EVENT_PIN_STREAMING_START, kInput, {}, false}, // the file streams from 0...
        {0, gmpi::EVENT_PIN_STREAMING_STOP, 7, {}, false},       // a value is static
        {0, gmpi::EVENT_PIN_STREAMING_STOP, 8, {}, false},       // unconnected: static 0.0
        {0, gmpi::EVENT_PIN_SET, kAllocate, semhost::boolBytes(false), false},
        {0, gmpi::EVENT_PIN_SET, kSleep, semhost::boolBytes(false), false},
        {0, gmpi::EVENT_PIN_SET, kText, semhost::textBytes(u"twelve chars"), true},
        {0, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(0.75f), false}, // set at 0 replaces the default
        {5, gmpi::EVENT_PIN_SET, kLevel, semhost::floatBytes(1.0f), false},
    };
    EXPECT_EQ(echoes(result.controls), expected);
    // Blocks of 4 and 2 samples, each filled with the number of its call.
    EXPECT_EQ(result.outputs.at(kOutput), (std::vector<float>{1, 1, 1, 1, 2, 2}));

    // The render now outlasts the 6 samples of the input, so the end of the stream, which had no
    // sample to fall on before, becomes an event.
    request.length = 10;
    const auto longer = semhost::render(probe(), "Probe", request);
    const auto seen = echoes(longer.controls);
    const Echo stop{6, gmpi::EVENT_PIN_STREAMING_STOP, kInput, {}, false}; // ...to the sample after its last
    EXPECT_NE(std::find(seen.begin(), seen.end(), stop), seen.end());
    EXPECT_EQ(longer.outputs.at(kOutput).size(), 10u);
}

TEST(Render, captures_every_sample_the_host_held_while_the_module_slept)
{
    auto request = probeRequest();
    request.length = 14;
    request.sets.push_back({kSleep, 0, semhost::boolBytes(true)});
    request.sets.push_back({kLevel, 9, semhost::floatBytes(0.0f)});
    const auto result = semhost::render(probe(), "Probe", request);
    // Call 1 fills samples 0 to 3 and is held through the block slept at 4. The event at 9 wakes
    // the block at 8, call 2 fills it, and its value is held over the last two samples.
    EXPECT_EQ(result.outputs.at(kOutput), (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2}));
    EXPECT_EQ(result.sleep, (std::vector<std::int64_t>{0, 8}));
    EXPECT_EQ(result.allocations, 0u);
}

// Values reach the module in time order whatever order they are given in, those of one sample in the
// order given (so the last of them holds), and the render is the one of the same values given in
// order.
TEST(Render, values_given_out_of_order_arrive_in_time_order_those_of_one_sample_as_given)
{
    const auto level = [](float value) { return semhost::floatBytes(value); };
    auto request = probeRequest();
    request.length = 16;
    request.sets = {{kLevel, 9, level(2)},     {kLevel, 2, level(0.5f)},
                    {kLevel, 9, level(3)},     {kLevel, 13, level(4)},
                    {kLevel, 2, level(0.25f)}, {kSleep, 9, semhost::boolBytes(false)},
                    {kLevel, 15, level(0.0f)}, {kLevel, 0, level(1)}};
    const auto result = semhost::render(probe(), "Probe", request);
    std::vector<Echo> levels;
    // The sleep value set at 9 is kept to show that the order holds across pins; the default of
    // the same pin at sample 0 is not part of the question.
    for (const auto& echo : echoes(result.controls))
        if (echo.pin == kLevel || (echo.pin == kSleep && echo.sample > 0))
            levels.push_back(echo);
    const std::vector<Echo> expected = {
        {0, gmpi::EVENT_PIN_SET, kLevel, level(1), false},
        {2, gmpi::EVENT_PIN_SET, kLevel, level(0.5f), false},
        {2, gmpi::EVENT_PIN_SET, kLevel, level(0.25f), false},
        {9, gmpi::EVENT_PIN_SET, kLevel, level(2), false},
        {9, gmpi::EVENT_PIN_SET, kLevel, level(3), false},
        {9, gmpi::EVENT_PIN_SET, kSleep, semhost::boolBytes(false), false},
        {13, gmpi::EVENT_PIN_SET, kLevel, level(4), false},
        {15, gmpi::EVENT_PIN_SET, kLevel, level(0.0f), false},
    };
    EXPECT_EQ(levels, expected);

    auto inOrder = request;
    // The sort must be stable: samples 2 and 9 have several values, and swapping them would change
    // which one holds at the end.
    std::stable_sort(inOrder.sets.begin(), inOrder.sets.end(),
                     [](const auto& a, const auto& b) { return a.sample < b.sample; });
    const auto ordered = semhost::render(probe(), "Probe", inOrder);
    EXPECT_EQ(ordered.outputs, result.outputs);
    EXPECT_EQ(echoes(ordered.controls), echoes(result.controls));
}

TEST(Render, length_defaults_to_48000_samples_without_input_files_and_may_be_zero)
{
    auto request = probeRequest();
    // A constant has no length of its own, so it does not shorten the default.
    request.inputs[kInput].constant = 1.0f;
    EXPECT_EQ(semhost::render(probe(), "Probe", request).outputs.at(kOutput).size(), 48000u);
    request.length = 0;
    const auto empty = semhost::render(probe(), "Probe", request);
    EXPECT_TRUE(empty.outputs.at(kOutput).empty());
    // With no samples no block is processed, and not even the graph start is reported.
    EXPECT_TRUE(empty.controls.empty());
    request.length = -1;
    EXPECT_THROW(semhost::render(probe(), "Probe", request), semhost::Error);
}

TEST(Render, refuses_pins_of_the_wrong_direction_or_kind)
{
    // Each case spoils a request that is otherwise valid and names a part of the message it must
    // get.
    const std::pair<std::function<void(semhost::RenderRequest&)>, const char*> cases[] = {
        {[](auto& r) { r.inputs[kLevel].constant = 1.0f; }, "not an audio input"},
        {[](auto& r) { r.inputs[kOutput].constant = 1.0f; }, "not an audio input"},
        {[](auto& r) { r.inputs[42].constant = 1.0f; }, "no pin 42"},
        {[](auto& r) {
             r.sets.push_back({kOutput, 0, semhost::floatBytes(1.0f)});
         },
         "is an output"},
        {[](auto& r) {
             r.sets.push_back({kInput, 0, semhost::floatBytes(1.0f)});
         },
         "is an audio input"},
        {[](auto& r) {
             r.sets.push_back({kLevel, -3, semhost::floatBytes(1.0f)});
         },
         "negative sample"},
        {[](auto& r) { r.outputs.push_back(kInput); }, "not an audio output"},
        {[](auto& r) { r.outputs.push_back(6); }, "not an audio output"},
        {[](auto& r) {
             r.sets.push_back({kLevel, 4, semhost::floatBytes(1.0f)});
         },
         "a value for pin 1 'Level': sample 4 is past the end of the render (4 samples: 0 to 3)"},
        // A bad pin is said before a value past the end, wherever the two come.
        {[](auto& r)
         {
             r.sets.push_back({kLevel, 9, semhost::floatBytes(1.0f)});
             r.outputs.push_back(6);
         },
         "not an audio output"},
    };
    for (const auto& [change, expected] : cases)
    {
        // A fresh request for each case, so that one change does not carry over into the next.
        auto request = probeRequest();
        request.length = 4;
        change(request);
        try
        {
            semhost::render(probe(), "Probe", request);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "rendered despite: " << expected;
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

// The bit patterns of the samples, for comparisons in which a NaN must match itself and -0.0 must
// not match 0.0.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& samples)
{
    std::vector<std::uint32_t> bits(samples.size());
    std::memcpy(bits.data(), samples.data(), samples.size() * sizeof(float));
    return bits;
}

// A source feeds its input exactly as the same samples given whole do: every sample the module is
// given, bit for bit, every event at its sample, whatever the block size, wherever the render ends and
// in whatever pieces the source hands its samples over.
TEST(Render, an_input_from_a_source_renders_bit_identically_to_the_same_samples)
{
    const struct
    {
        std::size_t samples;
        std::optional<std::int64_t> length; // default: the input's
        std::int32_t block;
        std::int32_t piece; // the most the source gives at once
    } cases[] = {
        {10, {}, 4, 64},  // ends with the input, inside a block
        {10, 23, 4, 64},  // the input ends first: 0.0 from sample 10 on
        {10, 6, 4, 64},   // the render ends first
        {100, 131, 7, 3}, // the source gives less than it is asked for
        {0, 9, 4, 64},    // an empty source is static 0.0 from sample 0
        {65, {}, 64, 64}, // a last block of one sample
        {300, 300, 1, 1},
    };
    // Values that compare equal but differ in bits, or never compare equal, so that only the same bits
    // pass.
    const float odd[] = {-0.0f, 0.0f, std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};
    for (const auto& c : cases)
    {
        const auto context = std::to_string(c.samples) + " samples, block " + std::to_string(c.block) +
                             ", pieces of " + std::to_string(c.piece);
        std::vector<float> samples(c.samples);
        // Every third sample is one of the odd values, taken in turn: sample 9 gets odd[3], the
        // NaN. The others are small distinct numbers, such as -0.04 at sample 10.
        for (std::size_t n = 0; n < samples.size(); ++n)
            samples[n] = n % 3 == 0 ? odd[n / 3 % std::size(odd)] : 0.001f * static_cast<float>(n) - 0.05f;

        semhost::RenderRequest request;
        request.settings.blockSize = c.block;
        request.length = c.length;
        request.outputs = {kOutput};
        request.inputs[kInput].samples = samples;
        request.inputs[7].constant = 0.5f;
        const auto whole = semhost::render(probe(), "ProbeThrough", request);

        // Where the source has got to, and at the end how much was asked of it in all.
        std::size_t given = 0;
        // Samples and a source on the same input are refused, so the first must go before the
        // second is set.
        request.inputs[kInput].samples.clear();
        request.inputs[kInput].sourceLength = static_cast<std::int64_t>(samples.size());
        request.inputs[kInput].source = [&](float* out, std::int32_t count)
        {
            // Gives the least of what is asked, the piece size and what is left. In blocks of 7
            // with pieces of 3, one block is filled by 3, 3 and 1 samples.
            const auto n = std::min(
                {static_cast<std::size_t>(count), static_cast<std::size_t>(c.piece), samples.size() - given});
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(given), n, out);
            given += n;
            return static_cast<std::int32_t>(n);
        };
        const auto sourced = semhost::render(probe(), "ProbeThrough", request);

        const auto length = c.length.value_or(static_cast<std::int64_t>(c.samples));
        EXPECT_EQ(sourced.length, length) << context;
        auto expected = samples;
        // Cuts the samples when the render is shorter and pads them with 0.0 when it is longer: 10
        // samples rendered to 23 end in 13 zeros.
        expected.resize(static_cast<std::size_t>(length), 0.0f);
        EXPECT_EQ(bitsOf(sourced.outputs.at(kOutput)), bitsOf(expected)) << context;
        EXPECT_EQ(bitsOf(sourced.outputs.at(kOutput)), bitsOf(whole.outputs.at(kOutput))) << context;
        EXPECT_EQ(echoes(sourced.controls), echoes(whole.controls)) << context;
        // The input stops at the sample after its last one, which is sample 0 for the empty
        // source. When the render ends with the input or before it, that sample is never reached
        // and no stop is sent.
        const Echo stop{
            static_cast<std::int64_t>(c.samples), gmpi::EVENT_PIN_STREAMING_STOP, kInput, {}, false};
        const auto seen = echoes(sourced.controls);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), stop),
                  c.samples < static_cast<std::size_t>(length) ? 1 : 0)
            << context;
        // The source is asked for no more than the render needs: 6 of its 10 samples when the
        // length is 6.
        EXPECT_EQ(given, std::min(c.samples, static_cast<std::size_t>(length)))
            << context << ": read past the render";
    }
}

TEST(Render, refuses_a_source_given_with_other_samples_and_one_that_gives_out_early)
{
    // At most `most` samples at a time, `total` in all.
    const auto gives = [](std::int32_t most, std::int32_t total = 1 << 30) -> semhost::SampleSource
    {
        // What is left lives in the lambda itself, so the count goes on from call to call; mutable
        // is needed to change it.
        return [most, left = total](float* out, std::int32_t count) mutable
        {
            const auto n = std::min({count, most, left});
            std::fill(out, out + n, 1.0f);
            left -= n;
            return n;
        };
    };
    // The fields of the input are, in order, the constant, the samples, the source and the source
    // length. With blocks of 4, gives(4, 6) fills the first block, gives 2 samples of the second
    // and then nothing for the 2 still missing at sample 6.
    const struct
    {
        semhost::AudioInput input;
        const char* message;
    } cases[] = {
        {{1.0f, {}, gives(4), 8}, "pin 0 'Input' is given both a source and a value"},
        {{{}, {1.0f}, gives(4), 8}, "pin 0 'Input' is given both a source and samples"},
        {{{}, {}, gives(4), -1}, "is given a source length of -1 (0 or more samples)"},
        {{{}, {}, {}, 8}, "is given a source length of 8 but no source"},
        {{{}, {}, gives(0), 8},
         "the source of pin 0 'Input' gave 0 of the 4 samples asked for at sample 0 (its length is 8)"},
        {{{}, {}, gives(4, 6), 8}, "gave 0 of the 2 samples asked for at sample 6 (its length is 8)"},
        {{{}, {}, [](float*, std::int32_t count) { return count + 1; }, 8}, "gave 5 of the 4 samples"},
    };
    for (const auto& c : cases)
    {
        auto request = probeRequest();
        request.inputs[kInput] = c.input;
        try
        {
            semhost::render(probe(), "ProbeThrough", request);
            ADD_FAILURE() << "rendered despite: " << c.message;
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(Render, report_lists_streaming_sleep_and_controls)
{
    // The result is filled in by hand and nothing is rendered, so the test depends on the report
    // alone.
    semhost::RenderResult result;
    result.streaming = {{0, 4, true}, {70, 4, false}};
    result.sleep = {64};
    result.controls = {
        {3, 6, semhost::intBytes(-2)}, {5, 1, semhost::floatBytes(0.5f)}, {6, 99, Bytes{1, 2}}};
    // The pin list supplies the type by which a value is written: pin 6 is an int and pin 1 a
    // float, while pin 99 is not in the list and its bytes come out as hex.
    const auto pins = probe().module("Probe").listedPins();
    // The whole text is compared, so the indentation, the order of the keys and the newline at the
    // end all count.
    EXPECT_EQ(semhost::renderReportJson(result, pins), R"({
  "streaming": [
    {
      "sample": 0,
      "pin": 4,
      "streaming": true
    },
    {
      "sample": 70,
      "pin": 4,
      "streaming": false
    }
  ],
  "sleep": [
    64
  ],
  "controls": [
    {
      "sample": 3,
      "pin": 6,
      "value": -2
    },
    {
      "sample": 5,
      "pin": 1,
      "value": 0.5
    },
    {
      "sample": 6,
      "pin": 99,
      "value": "hex:0102"
    }
  ]
}
)");
}

} // namespace
