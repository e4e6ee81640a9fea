// The checks of audio modules. Every scenario runs through one driver that plays a strict host: it
// fills each output with a marked NaN and a guard of it around every buffer before each process call,
// and afterwards holds the module to every per-block promise (all samples written, nothing outside the
// block, inputs untouched, no heap or lock call, reports inside the block and on declared pins, static
// outputs constant). A check fails with the first broken promise of its scenarios.
#include "semhost/alloc_counter.h"
#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/value.h"
#include "validate_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace semhost::validate
{

namespace
{

// The tag is recognised by its exact bits, so the payload matters: an ordinary NaN that a module
// computes, such as 0x7FC00000, does not pass for an unwritten sample.
constexpr std::uint32_t kTagBits = 0x7FC0DEADu; // a quiet NaN no module computes
// Samples of guard on each side of a buffer. The driver passes the same number to the session as
// guardSamples, and that is what makes the range from buffer - 16 to buffer + blockSize + 16
// addressable.
constexpr std::int32_t kGuard = 16;
const float kTag = std::bit_cast<float>(kTagBits);

// Compares bits because a NaN is unequal even to itself: value == kTag would be false for the tag
// too.
bool isTag(float value)
{
    return std::bit_cast<std::uint32_t>(value) == kTagBits;
}

std::string str(std::int64_t value)
{
    return std::to_string(value);
}

std::string floatText(float value)
{
    return formatValue(PinType::Float, floatBytes(value));
}

std::string rateText(float rate)
{
    return formatValue(PinType::Float, floatBytes(rate));
}

// Where a scenario's input comes from: per audio input, its samples and where it starts or stops
// streaming (the samples of a static stretch are constant, as a host keeps them).
struct InputPlan
{
    // May be shorter than the scenario: past its end the driver repeats the last sample, and an
    // empty vector gives the pin's default. The settling check relies on this to hold an input
    // still for a million samples with 2001 stored ones.
    std::vector<float> samples;
    // Each pair is a sample position and the state that begins there, true for streaming and false
    // for static. The driver reports just these positions, so an input whose list does not begin
    // at 0 would start without a state.
    std::vector<std::pair<std::int64_t, bool>> streaming; // the first at sample 0
};

// The driver keeps a reference to the scenario, not a copy, so a scenario has to outlive the
// driver that plays it.
struct Scenario
{
    std::string name;
    AudioSettings settings;
    // Driver::run shortens its last process call so that the run ends exactly here.
    std::int64_t length = 0;
    std::map<std::int32_t, InputPlan> inputs; // audio inputs without a plan are static at their default
    std::vector<ScheduledEvent> events;       // after the defaults at sample 0
    // No entry may exceed settings.blockSize, because the buffers hold that many samples and the
    // driver writes `count` input samples into them. An entry must also be at least 1, or the
    // position would not move.
    std::vector<std::int32_t> counts;         // samples per process call, cycled; empty: the block size
    // Makes the driver also reject NaN and infinite output samples. It makes sense only with
    // bounded inputs, since an infinite input may rightly give an infinite output.
    bool requireFinite = false;
};

struct RunResult
{
    // Keyed by pin index. Blocks the module slept through are included with the held value, so
    // after a full run each vector has exactly `length` samples and two runs can be compared index
    // by index.
    std::map<std::int32_t, std::vector<float>> outputs; // what the host holds, sample by sample
    std::vector<ControlOutput> controls;
    std::vector<std::int64_t> sleeps;
};

// A default that is not exactly four bytes long, an empty one included, counts as 0.
float defaultFloat(const PinDescription& pin)
{
    float value = 0.0f;
    if (pin.defaultValue.size() == 4)
        std::memcpy(&value, pin.defaultValue.data(), 4);
    return value;
}

// Event stamps are relative to their block, so `start` is added to print positions in the whole
// run: a timeDelta of 5 in a block from sample 192 reads "at 197".
std::string describeEvents(const EventBlock& events, std::int64_t start)
{
    std::string text;
    for (const auto& event : events.records())
    {
        if (!text.empty())
            text += ", ";
        text += "kind " + str(event.eventType) + " pin " + str(event.pinIndex) + " at " +
                str(start + event.timeDelta);
        // Tested after the append, so the text may pass 400 characters by one entry; a block
        // crowded with events still gives a readable message.
        if (text.size() > 400)
            return text + ", ...";
    }
    return text.empty() ? "none" : text;
}

// Owns one session for one scenario and steps it block by block. Each step prepares the buffers,
// processes, and then checks in an order where later checks build on earlier ones: the static
// check needs a fully written block and reports known to lie inside it. What must survive from
// block to block, the static state and the last value of each output, is kept in Output.
class Driver
{
public:
    Driver(Pack& pack, const ModuleDescription& module, const Scenario& scenario) : scenario_(scenario)
    {
        // Works on a copy, so the guard reaches the session while the caller's scenario stays as
        // it was.
        auto settings = scenario.settings;
        settings.guardSamples = kGuard;
        session_ = std::make_unique<AudioSession>(pack, module.identifier, settings);
        // Sorts the pins by how the driver treats them: audio outputs are checked and captured,
        // audio inputs filled, control outputs looked up when a value is sent. Control inputs are
        // not kept, as they are driven through events alone.
        for (const auto& pin : session_->pins())
        {
            if (pin.type == PinType::Audio && pin.direction == PinDirection::Out)
                outputs_.push_back({pin, {}, std::nullopt, 0.0f, 0.0f});
            else if (pin.type == PinType::Audio)
                inputs_.push_back(&pin);
            else if (pin.direction == PinDirection::Out)
                controlOutputs_.push_back(&pin);
        }
        // Saves regrowing the capture over a long run. The heap check does not depend on it, since
        // the counters are read right around the process call.
        for (auto& output : outputs_)
            output.captured.reserve(static_cast<std::size_t>(scenario.length));

        for (const auto* pin : inputs_)
        {
            // An input without a plan is reported static from sample 0, matching the constant
            // default that step() writes for it.
            const auto plan = scenario.inputs.find(pin->index);
            if (plan == scenario.inputs.end())
                session_->scheduleStreaming(pin->index, 0, false);
            else
                for (const auto& [sample, streaming] : plan->second.streaming)
                    session_->scheduleStreaming(pin->index, sample, streaming);
        }
        // The pins the scenario itself sets at sample 0, handed over with the defaults. A pin
        // first set at sample 1 is not among them, nor is one that gets another kind of event at
        // 0.
        std::vector<std::int32_t> setAtStart;
        for (const auto& event : scenario.events)
            if (event.sample == 0 && event.kind == gmpi::EVENT_PIN_SET)
                setAtStart.push_back(event.pin);
        // The defaults are scheduled before the scenario's own events, so that a value the
        // scenario places at sample 0 follows them.
        session_->scheduleDefaults(setAtStart);
        for (const auto& event : scenario.events)
            session_->schedule(event);
    }

    // For checks that step by hand: they ask it whether the module sleeps and schedule further
    // events in the middle of a run.
    AudioSession& session() { return *session_; }

    // One process call of `count` samples, checked. Throws Failure.
    bool step(std::int32_t count)
    {
        // Returns true if the module was processed and false if it slept through the block.
        // `count` must be from 1 to the block size; with 0 the last-sample read at the end would
        // land in the guard.
        auto& session = *session_;
        // Taken before the call, because processing moves the position on. Sample stamps in the
        // checks below are absolute and are compared with this start.
        const auto start = session.position();
        const auto blockSize = session.settings().blockSize;
        const auto where = [&](std::int64_t sample)
        {
            return " at sample " + str(sample) + " (block of " + str(count) + " from sample " + str(start) +
                   ", " + scenario_.name + ")";
        };

        inputCopies_.resize(inputs_.size());
        for (std::size_t k = 0; k < inputs_.size(); ++k)
        {
            float* buffer = session.buffer(inputs_[k]->index);
            const auto plan = scenario_.inputs.find(inputs_[k]->index);
            // The whole buffer is tagged first and only the first `count` samples are then filled,
            // so a module that reads past a short block picks up a NaN instead of plausible
            // samples left from an earlier block.
            std::fill(buffer - kGuard, buffer + blockSize + kGuard, kTag);
            for (std::int32_t i = 0; i < count; ++i)
            {
                const auto at = static_cast<std::size_t>(start + i);
                // Three sources in turn: the planned sample; past the plan's end its last sample;
                // without a plan the pin's default. With a plan of 2001 samples, position 5000
                // gives samples[2000].
                buffer[i] = plan != scenario_.inputs.end() && at < plan->second.samples.size()
                                ? plan->second.samples[at]
                            : plan != scenario_.inputs.end() && !plan->second.samples.empty()
                                ? plan->second.samples.back()
                                : defaultFloat(*inputs_[k]);
            }
            // The copy includes both guards, so index i of the buffer is index i + 16 of the copy.
            inputCopies_[k].assign(buffer - kGuard, buffer + blockSize + kGuard);
        }
        // Retagged before every call: otherwise samples left from the previous block would pass as
        // written.
        for (auto& output : outputs_)
        {
            float* buffer = session.buffer(output.pin.index);
            std::fill(buffer - kGuard, buffer + blockSize + kGuard, kTag);
        }

        // The session's lists of reports and control values grow over the whole run. Remembering
        // their sizes lets the checks below look only at what this call added.
        const auto reportsBefore = session.streamingReports().size();
        const auto controlsBefore = session.controlOutputs().size();
        // Read as the last thing before the process call and again right after it, so the driver's
        // own allocations for copies, messages and captures stay out of the difference.
        const auto heapBefore = session.heapCalls();
        const bool processed = session.processBlock(count);

        if (!processed)
        {
            // Asleep: the host holds each output at the value it last had.
            for (auto& output : outputs_)
            {
                float* buffer = session.buffer(output.pin.index);
                std::fill(buffer - kGuard, buffer + blockSize + kGuard, output.held);
                // The held value is captured for the full count, which keeps the captured samples
                // in step with the position. The next step retags the buffer, so the values filled
                // in here cannot be mistaken for output.
                output.captured.insert(output.captured.end(), static_cast<std::size_t>(count), output.held);
            }
            return false;
        }

        const auto heap = session.heapCalls();
        if (heap.allocations != heapBefore.allocations || heap.releases != heapBefore.releases ||
            heap.locks != heapBefore.locks)
            throw Failure{"process allocated " +
                          str(static_cast<std::int64_t>(heap.allocations - heapBefore.allocations)) +
                          ", freed " + str(static_cast<std::int64_t>(heap.releases - heapBefore.releases)) +
                          " and locked " + str(static_cast<std::int64_t>(heap.locks - heapBefore.locks)) +
                          " times" + where(start)};

        for (std::size_t k = 0; k < inputs_.size(); ++k)
        {
            const float* buffer = session.buffer(inputs_[k]->index);
            // Covers the guards and the unused rest of the block as well as the samples. The
            // comparison is on bits because the tags are NaNs, which would differ as floats; it
            // also notices 0.0 turned into -0.0.
            for (std::int32_t i = -kGuard; i < blockSize + kGuard; ++i)
                if (std::bit_cast<std::uint32_t>(buffer[i]) !=
                    std::bit_cast<std::uint32_t>(inputCopies_[k][static_cast<std::size_t>(i + kGuard)]))
                    throw Failure{"input " + pinLabel(*inputs_[k]) + " was changed at index " + str(i) +
                                  " of its buffer" + where(start)};
        }

        // Read after processing and before the outputs are checked, since a request made during
        // this very block is what permits them to end early.
        const bool sleepRequested = session.sleeping();
        for (auto& output : outputs_)
        {
            float* buffer = session.buffer(output.pin.index);
            const std::string named = "output " + pinLabel(output.pin);
            for (std::int32_t i = -kGuard; i < 0; ++i)
                if (!isTag(buffer[i]))
                    throw Failure{named + " was written " + str(-i) + " samples before its buffer" +
                                  where(start)};
            // Starts at `count`, not at the block size: with 5 samples in a buffer of 64, indices
            // 5 to 79 must all still hold the tag.
            for (std::int32_t i = count; i < blockSize + kGuard; ++i)
                if (!isTag(buffer[i]))
                    throw Failure{named + " was written at index " + str(i) + ", past the block of " +
                                  str(count) + where(start)};
            // Walks back over the tagged samples at the end. If samples 7 to 9 of 10 are unwritten
            // this ends at 7; a tag before that is a hole in the middle, which fails even when the
            // module asked for sleep.
            std::int32_t unwritten = count;
            while (unwritten > 0 && isTag(buffer[unwritten - 1]))
                --unwritten;
            for (std::int32_t i = 0; i < unwritten; ++i)
                if (isTag(buffer[i]))
                    throw Failure{named + " left sample " + str(i) + " of the block unwritten" +
                                  where(start + i)};
            if (unwritten < count)
            {
                // The block in which a module goes to sleep may end early: from there the host holds
                // the output at its static value (or, if it was never marked static, the last one).
                if (!sleepRequested)
                    throw Failure{named + " left samples " + str(unwritten) + " to " + str(count - 1) +
                                  " of the block unwritten" + where(start + unwritten)};
                // If nothing at all was written, the value held from the previous block continues.
                // The gap is filled in the buffer itself, so the static check and the capture
                // below see a complete block.
                const float hold = unwritten > 0 ? buffer[unwritten - 1] : output.held;
                std::fill(buffer + unwritten, buffer + count, hold);
            }
        }

        const auto& reports = session.streamingReports();
        for (auto r = reportsBefore; r < reports.size(); ++r)
        {
            const auto& report = reports[r];
            const bool declared =
                std::any_of(outputs_.begin(), outputs_.end(),
                            [&](const Output& output) { return output.pin.index == report.pin; });
            if (!declared)
                throw Failure{"reported streaming for pin " + str(report.pin) + ", which is no audio output" +
                              where(report.sample)};
            // The static check below depends on this. It walks the sorted reports by matching
            // their samples against the block's, and a report from before the block would never
            // match and would hold up those behind it.
            if (report.sample < start || report.sample >= start + count)
                throw Failure{"reported pin " + str(report.pin) + " streaming or static at block position " +
                              str(report.sample - start) + ", outside the block" + where(start)};
        }
        const auto& controls = session.controlOutputs();
        for (auto c = controlsBefore; c < controls.size(); ++c)
        {
            const auto& sent = controls[c];
            const auto found =
                std::find_if(controlOutputs_.begin(), controlOutputs_.end(),
                             [&](const PinDescription* pin) { return pin->index == sent.pin; });
            if (found == controlOutputs_.end())
                throw Failure{"sent a value on pin " + str(sent.pin) + ", which is no control output" +
                              where(sent.sample)};
            // The pin's default value tells how many bytes a value of its type has. Text and blob
            // pins are exempt, because their values may have any length.
            const auto expected = (*found)->defaultValue.size();
            if (((*found)->type == PinType::Int || (*found)->type == PinType::Float ||
                 (*found)->type == PinType::List || (*found)->type == PinType::Bool) &&
                sent.value.size() != expected)
                throw Failure{"sent " + str(static_cast<std::int64_t>(sent.value.size())) + " bytes on pin " +
                              str(sent.pin) + ", whose values have " +
                              str(static_cast<std::int64_t>(expected)) + where(sent.sample)};
            if (sent.sample < start || sent.sample >= start + count)
                throw Failure{"sent a value on pin " + str(sent.pin) + " outside the block" + where(start)};
        }

        // A second pass over the outputs, because it needs every report checked and the samples of
        // a block that ended early filled in.
        for (auto& output : outputs_)
        {
            const float* buffer = session.buffer(output.pin.index);
            // Pointers into the session's list stay usable here because nothing is processed, and
            // so nothing reported, until the next step.
            std::vector<const StreamingReport*> own;
            for (auto r = reportsBefore; r < reports.size(); ++r)
                if (reports[r].pin == output.pin.index)
                    own.push_back(&reports[r]);
            // In sample order; of reports at one sample the last one made counts.
            std::stable_sort(own.begin(), own.end(),
                             [](const StreamingReport* a, const StreamingReport* b)
                             { return a->sample < b->sample; });
            std::size_t next = 0;
            for (std::int32_t i = 0; i < count; ++i)
            {
                // Takes all reports stamped with this sample before the sample is judged, so
                // \"static\" followed by \"streaming\" at one position leaves the output
                // streaming.
                while (next < own.size() && own[next]->sample == start + i)
                {
                    if (own[next]->streaming)
                        output.staticFrom.reset();
                    else
                    {
                        // The sample at the report's own position is the value the output must
                        // keep. A second static report moves both the position and the value, so
                        // an output may jump from one constant to another if it reports static
                        // again at the jump.
                        output.staticFrom = start + i;
                        output.staticValue = buffer[i];
                    }
                    ++next;
                }
                // As in the contract's settle tests, a NaN on either side counts as unchanged: a module
                // that settles on a NaN marks its output static there and then holds its settled value.
                if (output.staticFrom && buffer[i] != output.staticValue && !std::isnan(buffer[i]) &&
                    !std::isnan(output.staticValue))
                    throw Failure{"output " + pinLabel(output.pin) + " changed from " +
                                  floatText(output.staticValue) + " to " + floatText(buffer[i]) +
                                  " while static since sample " + str(*output.staticFrom) + where(start + i) +
                                  "; events of the block: " + describeEvents(session.lastEvents(), start)};
                // Checked sample by sample, so the message names the first bad sample together
                // with the inputs at it and the output just before it, which shows whether the
                // value was computed afresh or fed back.
                if (scenario_.requireFinite && !std::isfinite(buffer[i]))
                    throw Failure{"output " + pinLabel(output.pin) + " gave " + floatText(buffer[i]) +
                                  " for finite inputs within +-1" + where(start + i) +
                                  "; inputs there: " + describeInputs(i) + "; the sample before: " +
                                  (i > 0 ? floatText(buffer[i - 1]) : floatText(output.held))};
            }
            // By now a block that ended early has its hold value filled in, so the capture holds
            // what a host would play and never the tag.
            output.captured.insert(output.captured.end(), buffer, buffer + count);
            // Becomes the value for blocks the module sleeps through, and the start of the hold if
            // it writes nothing in the block in which it falls asleep.
            output.held = buffer[count - 1];
        }
        return true;
    }

    // Runs the scenario to its end.
    RunResult run()
    {
        // Counts process calls to cycle through the scenario's counts: {3, 5} gives blocks of 3,
        // 5, 3, 5 and so on.
        std::size_t call = 0;
        while (session_->position() < scenario_.length)
        {
            std::int32_t count = scenario_.counts.empty()
                                     ? scenario_.settings.blockSize
                                     : scenario_.counts[call++ % scenario_.counts.size()];
            // Cuts the last call to what is left: 3000 samples in blocks of 17 are 176 full calls
            // and one of 8.
            count = static_cast<std::int32_t>(
                std::min<std::int64_t>(count, scenario_.length - session_->position()));
            step(count);
        }
        return result();
    }

    // Copies, so the result stays valid after the driver and its session are gone.
    RunResult result() const
    {
        RunResult result;
        for (const auto& output : outputs_)
            result.outputs[output.pin.index] = output.captured;
        result.controls = session_->controlOutputs();
        result.sleeps = session_->sleepRequests();
        return result;
    }

    const std::vector<const PinDescription*>& audioInputs() const { return inputs_; }

private:
    // Reads the input buffers as they stand, so it is meaningful only inside step(), between the
    // process call and the next refill.
    std::string describeInputs(std::int32_t i)
    {
        std::string text;
        for (const auto* pin : inputs_)
            text += (text.empty() ? "" : ", ") + pin->name + " " + floatText(session_->buffer(pin->index)[i]);
        return text.empty() ? "none" : text;
    }

public:
private:
    struct Output
    {
        PinDescription pin;
        std::vector<float> captured;
        // The absolute sample of the last static report, empty while the output streams and before
        // its first report. It carries over blocks, so an output that went static long ago is
        // still held to its value.
        std::optional<std::int64_t> staticFrom;
        // Meaningful only while staticFrom is set.
        float staticValue;
        // The last sample of the block before, 0 until the first block is done.
        float held;
    };

    const Scenario& scenario_;
    std::unique_ptr<AudioSession> session_;
    std::vector<Output> outputs_;
    // Points into the session's pin list, as controlOutputs_ does, so the pointers must not be
    // used after session_ is gone.
    std::vector<const PinDescription*> inputs_;
    std::vector<const PinDescription*> controlOutputs_;
    // One copy per entry of inputs_, in the same order. It is a member so that its storage is
    // reused from step to step.
    std::vector<std::vector<float>> inputCopies_;
};

// ------------------------------------------------------------------------------------------------
// Scenario building

enum class Values
{
    Bounded, // floats finite within +-1 (denormals and signed zeros included); ints, lists, bools any
    Extreme, // anything: NaN, infinities, the largest floats, random bits
};

// Bounded takes one value in five from the table of edge cases and the rest from the unit range.
// Extreme chooses evenly between its own table, arbitrary bit patterns, values up to about a
// thousand and ordinary ones, so that wild values land on a state ordinary ones have built up.
float randomFloat(Random& random, Values values)
{
    constexpr float kMax = std::numeric_limits<float>::max();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kDenorm = std::numeric_limits<float>::denorm_min();
    static constexpr float bounded[] = {
        0.0f, -0.0f,  1.0f,      -1.0f, kDenorm, -kDenorm, std::numeric_limits<float>::min() * 0.5f,
        0.5f, 1e-30f, -0.999999f};
    static constexpr float extreme[] = {kMax,
                                        -kMax,
                                        kInf,
                                        -kInf,
                                        kNaN,
                                        -kNaN,
                                        kDenorm,
                                        -kDenorm,
                                        1e30f,
                                        -1e30f,
                                        std::numeric_limits<float>::min(),
                                        16777217.0f,
                                        -3e38f,
                                        0.0f,
                                        -0.0f};
    if (values == Values::Bounded)
        return random.chance(20) ? bounded[random.below(std::size(bounded))] : random.unit();
    switch (random.below(4))
    {
    case 0:
        return extreme[random.below(std::size(extreme))];
    case 1:
        // Any bit pattern can come up, so this also yields denormals, infinities and NaNs with odd
        // payloads.
        return std::bit_cast<float>(random.bits32());
    case 2:
        return random.unit() * 1000.0f;
    default:
        return random.unit();
    }
}

// A third each from the limits and small edge values, from all 32-bit patterns, and from a range
// in which counts and sizes usually lie.
std::int32_t randomInt(Random& random)
{
    static constexpr std::int32_t extreme[] = {std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(),
                                               0,
                                               1,
                                               -1,
                                               2,
                                               1000000};
    switch (random.below(3))
    {
    case 0:
        return extreme[random.below(std::size(extreme))];
    case 1:
        return static_cast<std::int32_t>(random.bits32());
    default:
        return random.between(-100, 100000);
    }
}

// A value for a control input: of the pin's own size, except bools, which also come as 4-byte ints.
Bytes randomValue(Random& random, const PinDescription& pin, Values values)
{
    switch (pin.type)
    {
    case PinType::Float:
    case PinType::Audio:
        return floatBytes(randomFloat(random, values));
    case PinType::Int:
        return intBytes(randomInt(random));
    case PinType::List:
    {
        const auto items = static_cast<std::int32_t>(pin.items.size());
        // Four times in five a valid entry, if the list has any. For a list of 4 items that is 0
        // to 3; otherwise it is 4, the first index past the end, or a value far outside.
        if (random.chance(80) && items > 0)
            return intBytes(random.between(0, items - 1));
        static constexpr std::int32_t outside[] = {-1, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()};
        return intBytes(random.chance(50) ? items : outside[random.below(std::size(outside))]);
    }
    case PinType::Bool:
    {
        if (random.chance(70))
            return boolBytes(random.chance(50));
        // Several of these are nonzero with a lowest byte of 0, such as 0x100: a module that looks
        // at one byte and one that looks at all four read them differently.
        static constexpr std::uint32_t wide[] = {0u, 1u, 0x100u, 0x80000000u, 0xFFFFFFFFu, 0x01000000u};
        return intBytes(static_cast<std::int32_t>(wide[random.below(std::size(wide))]));
    }
    case PinType::Text:
    case PinType::Blob:
    {
        // From 0 to 39 random bytes, so a text need not be valid in any encoding and may contain
        // zeros or be empty.
        Bytes bytes(random.below(40));
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(random.next());
        return bytes;
    }
    }
    return {};
}

// Streaming and static stretches over `length` samples.
InputPlan planInput(Random& random, const PinDescription& pin, std::int64_t length, Values values,
                    int staticPercent = 35)
{
    // Lays stretches end to end until `length` is covered. Each is streaming, with a new random
    // sample at every position, or static with one constant; staticPercent sets how often a
    // stretch is static.
    InputPlan plan;
    plan.samples.resize(static_cast<std::size_t>(length));
    std::int64_t at = 0;
    while (at < length)
    {
        const bool streaming = !random.chance(staticPercent);
        // A stretch lasts at most a third of the run, 1 to 1000 samples for a length of 3000, so a
        // long plan has several. The lower limit of 1 keeps the range for the random draw from
        // being empty when the length is under 3.
        const auto most = std::max<std::int64_t>(1, length / 3);
        const auto stretch = std::min<std::int64_t>(
            length - at, 1 + static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(most))));
        // A static stretch after a static one holds another value: the host reports it static anew.
        if (plan.streaming.empty() || plan.streaming.back().second != streaming || !streaming)
            plan.streaming.emplace_back(at, streaming);
        const float constant = random.chance(50) ? defaultFloat(pin) : randomFloat(random, values);
        for (std::int64_t n = at; n < at + stretch; ++n)
            plan.samples[static_cast<std::size_t>(n)] = streaming ? randomFloat(random, values) : constant;
        at += stretch;
    }
    // Reached only for a length of 0, and keeps the rule that a plan has a state at sample 0.
    if (plan.streaming.empty())
        plan.streaming.emplace_back(0, false);
    return plan;
}

// The result points into `pins`, so the caller has to keep that vector alive and unchanged;
// passing a temporary would leave dangling pointers.
std::vector<const PinDescription*> controlInputs(const std::vector<PinDescription>& pins)
{
    std::vector<const PinDescription*> found;
    for (const auto& pin : pins)
        if (pin.direction == PinDirection::In && pin.type != PinType::Audio)
            found.push_back(&pin);
    return found;
}

// A scenario of random inputs and control changes.
Scenario randomScenario(const ModuleDescription& module, Random& random, std::string name,
                        AudioSettings settings, std::int64_t length, Values values, int eventsPerPin)
{
    // The length must be positive, since each event is placed at a random sample below it. Only
    // pin indices are stored in the result, so the local pin list may go out of scope.
    Scenario scenario;
    scenario.name = std::move(name);
    scenario.settings = settings;
    scenario.length = length;
    // Listed for the same number of audio inputs as the session is opened with, so the plans match
    // the pins it will have.
    const auto pins = module.listedPins(settings.audioInputs);
    for (const auto& pin : pins)
        if (pin.direction == PinDirection::In && pin.type == PinType::Audio)
            scenario.inputs[pin.index] = planInput(random, pin, length, values);
    for (const auto* pin : controlInputs(pins))
        for (int e = 0; e < eventsPerPin; ++e)
            scenario.events.push_back(
                {static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(length))),
                 gmpi::EVENT_PIN_SET, pin->index, randomValue(random, *pin, values)});
    // Stable, so several events at one sample keep the order in which they were drawn. The checks
    // that add events afterwards have to sort again.
    std::stable_sort(scenario.events.begin(), scenario.events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.sample < b.sample; });
    return scenario;
}

// Counts from 1 to the block size. Driver::run starts over after the last one, so 64 of them serve
// a scenario of any length.
std::vector<std::int32_t> randomCounts(Random& random, std::int32_t blockSize, std::size_t calls = 64)
{
    std::vector<std::int32_t> counts;
    for (std::size_t n = 0; n < calls; ++n)
        counts.push_back(random.between(1, blockSize));
    return counts;
}

AudioSettings settingsFor(float rate, std::int32_t blockSize)
{
    AudioSettings settings;
    settings.sampleRate = rate;
    settings.blockSize = blockSize;
    return settings;
}

// For scenarios that are not compared with another run: the captured result is dropped, and a
// broken promise leaves as the Failure that the driver throws.
void runChecked(const ModuleContext& context, const Scenario& scenario)
{
    Driver driver(context.pack, context.module, scenario);
    driver.run();
}

// Each check mixes its own salt, 2 to 8, into the seed. Its scenarios therefore depend on the seed
// alone and not on which checks ran before it, which lets a failure be repeated by running one
// check.
std::uint64_t derive(std::uint64_t seed, std::uint64_t salt)
{
    Random mix(seed ^ (salt * 0xD1B54A32D192ED03ull));
    return mix.next();
}

} // namespace

// ------------------------------------------------------------------------------------------------

void checkAudioLifecycle(const ModuleContext& context)
{
    const auto& identifier = context.module.identifier;
    // Cold: created and released without a host; warm: with a host (by either request), opened and
    // processed.
    const auto cold = [&](int)
    {
        // The instance is handed over owned, so the release below is what ends its life; without
        // it each round would count as a leak.
        auto* instance =
            context.pack.create(identifier, gmpi::MP_SUB_TYPE_AUDIO, CreationRequest::ThenSetHost, nullptr);
        instance->release();
    };
    const auto warm = [&](int round)
    {
        AudioSettings settings;
        settings.blockSize = 32;
        // The request alternates with every round and the inputs stream in every third, so six
        // rounds in a row cover each combination. The session closes at the end of the lambda, so
        // a round both opens and gives back everything.
        settings.request = round % 2 == 0 ? CreationRequest::ThenSetHost : CreationRequest::WithHost;
        AudioSession session(context.pack, identifier, settings);
        for (const auto& pin : session.pins())
            if (pin.direction == PinDirection::In && pin.type != PinType::Audio)
                session.scheduleValue(pin.index, 0, pin.defaultValue);
            else if (pin.direction == PinDirection::In)
                session.scheduleStreaming(pin.index, 0, round % 3 == 0);
        // One full and one partial block. No driver is involved here: only the balance of
        // resources matters, not the samples.
        session.processBlock(32);
        session.processBlock(7);
    };
    checkLifecycleBalanced(cold, warm);
}

// Runs 44 scenarios: each of the 14 rates with blocks of 17 and with random blocks, then each of
// the 8 block sizes at a whole and at a fractional rate. Crossing all rates with all sizes would
// take far longer.
void checkRatesAndBlocks(const ModuleContext& context)
{
    Random random(derive(context.seed, 2));
    static constexpr float rates[] = {8000.0f,   11025.0f,  16000.0f,  22050.0f,  44100.0f,
                                      48000.0f,  88200.0f,  96000.0f,  176400.0f, 192000.0f,
                                      352800.0f, 384000.0f, 768000.0f, 44100.5f};
    // Sizes such as 1, 17 and 2027 leave a remainder for loops that work on four or eight samples
    // at a time.
    static constexpr std::int32_t blocks[] = {1, 2, 10, 17, 64, 2027, 4096, 16384};
    const auto run = [&](float rate, std::int32_t block, bool randomPerCall)
    {
        // With random counts `block` is ignored, which is why the caller passes 0; the session is
        // then opened for 4096.
        const std::int32_t maximum = randomPerCall ? 4096 : block;
        // Three blocks' worth, kept between 3000 and 40000 samples. Blocks of 17 run for 3000
        // samples, blocks of 2027 for 6081, and blocks of 16384 for 40000, that is two full calls
        // and one of 7232.
        const std::int64_t length =
            std::clamp<std::int64_t>(3 * static_cast<std::int64_t>(maximum), 3000, 40000);
        auto scenario = randomScenario(context.module, random,
                                       "rate " + rateText(rate) + ", block " +
                                           (randomPerCall ? std::string("random up to 4096") : str(block)),
                                       settingsFor(rate, maximum), length, Values::Bounded, 6);
        if (randomPerCall)
            scenario.counts = randomCounts(random, maximum);
        runChecked(context, scenario);
    };
    for (const float rate : rates)
    {
        run(rate, 17, false);
        run(rate, 0, true);
    }
    for (const std::int32_t block : blocks)
        for (const float rate : {48000.0f, 44100.5f})
            run(rate, block, false);
}

// The promises are enforced in Driver::step; this check supplies the variety: changing block
// lengths, dense control changes and, in rounds 2 and 5, extreme values.
void checkUnwrittenOutputs(const ModuleContext& context)
{
    Random random(derive(context.seed, 3));
    const auto pins = context.module.listedPins();
    for (int round = 0; round < 8; ++round)
    {
        const std::int32_t block = round % 2 == 0 ? random.between(1, 600) : 64;
        auto scenario =
            randomScenario(context.module, random, "round " + str(round), settingsFor(48000.0f, block), 6000,
                           round % 3 == 2 ? Values::Extreme : Values::Bounded, 12);
        scenario.counts = randomCounts(random, block);
        // Events on the first, second and last sample of blocks, where a split is easiest to get wrong.
        for (const auto* pin : controlInputs(pins))
            for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1}, std::int64_t{block - 1},
                                          std::int64_t{block}, std::int64_t{2 * block - 1}})
                if (at >= 0 && at < scenario.length)
                    scenario.events.push_back(
                        {at, gmpi::EVENT_PIN_SET, pin->index, randomValue(random, *pin, Values::Bounded)});
        // The added events were appended behind a sorted list, so the whole list is put in order
        // again.
        std::stable_sort(scenario.events.begin(), scenario.events.end(),
                         [](const ScheduledEvent& a, const ScheduledEvent& b)
                         { return a.sample < b.sample; });
        runChecked(context, scenario);
    }
}

// Plays one set of events three times: as it is, with events added that must make no difference,
// and with repeated graph starts. The second run is compared bit for bit with the first; the third
// has to keep the per-block promises only.
void checkEvents(const ModuleContext& context)
{
    Random random(derive(context.seed, 4));
    // The scenario gives no counts, so every call but the last has 64 samples and the stamps below
    // fall exactly where intended: 5 * 64 + 1 = 321 is the second sample of its block, 7 * 64 - 1
    // = 447 the last of its own.
    const std::int32_t block = 64;
    const std::int64_t length = 8000;
    const auto pins = context.module.listedPins();
    const auto controls = controlInputs(pins);

    Scenario clean;
    clean.name = "placed events";
    clean.settings = settingsFor(48000.0f, block);
    clean.length = length;
    for (const auto& pin : pins)
        if (pin.direction == PinDirection::In && pin.type == PinType::Audio)
            clean.inputs[pin.index] = planInput(random, pin, length, Values::Bounded);
    const auto add = [&](Scenario& scenario, std::int64_t at, std::int32_t kind, std::int32_t pin,
                         Bytes value) {
        scenario.events.push_back({at, kind, pin, std::move(value)});
    };
    for (const auto* pin : controls)
    {
        // Offsets 0, 1 and the last sample of blocks; several at one stamp; trains at intervals.
        for (const std::int64_t at : {0, 1, block - 1, block, 5 * block + 1, 7 * block - 1})
            add(clean, at, gmpi::EVENT_PIN_SET, pin->index, randomValue(random, *pin, Values::Bounded));
        for (int repeat = 0; repeat < 3; ++repeat)
            add(clean, 9 * block + 3, gmpi::EVENT_PIN_SET, pin->index,
                randomValue(random, *pin, Values::Bounded));
        // The position runs on from one interval to the next: 640 to 643 one apart, then 644, 654,
        // 664 and 674, then 684 to 984 in hundreds, then 1084 to 4084 in thousands.
        std::int64_t at = 10 * block;
        for (const std::int64_t interval : {1, 10, 100, 1000})
            for (int n = 0; n < 4 && at < length; ++n, at += interval)
                add(clean, at, gmpi::EVENT_PIN_SET, pin->index, randomValue(random, *pin, Values::Bounded));
    }
    std::stable_sort(clean.events.begin(), clean.events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.sample < b.sample; });
    Driver reference(context.pack, context.module, clean);
    const auto expected = reference.run();

    // The same, with events the module must ignore: for pins it never declared and of kind 103. They
    // split blocks where the clean run has none, which must not change a sample either.
    auto noisy = clean;
    noisy.name = "placed events with undeclared pins and kind 103";
    // Starts at 0, so a module without any pins still gets positive undeclared indices, 1 and
    // 1001.
    std::int32_t highest = 0;
    for (const auto& pin : pins)
        highest = std::max(highest, pin.index);
    const std::int32_t undeclared[] = {highest + 1, highest + 1000, -1,
                                       std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max()};
    for (int n = 0; n < 40; ++n)
    {
        const auto at = static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(length)));
        // A value event or one of the three kinds numbered after it, always for an undeclared pin
        // here, so the pin alone is reason to ignore it.
        const auto kind = static_cast<std::int32_t>(gmpi::EVENT_PIN_SET + random.below(4));
        Bytes value(random.below(12));
        for (auto& byte : value)
            byte = static_cast<std::uint8_t>(random.next());
        add(noisy, at, kind, undeclared[random.below(std::size(undeclared))], value);
        // A declared pin gets only the kind that must be ignored, with the same bytes. A value
        // event for it could rightly change the output and make the comparison meaningless.
        if (!pins.empty())
            add(noisy, at, gmpi::EVENT_PIN_OTHER, pins[random.below(pins.size())].index, value);
    }
    std::stable_sort(noisy.events.begin(), noisy.events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.sample < b.sample; });
    Driver ignoring(context.pack, context.module, noisy);
    const auto got = ignoring.run();
    for (const auto& [pin, samples] : expected.outputs)
    {
        const auto& other = got.outputs.at(pin);
        // Both runs have the same length, so the indices match. Comparing bits lets equal NaNs
        // pass and still tells 0.0 from -0.0.
        for (std::size_t n = 0; n < samples.size(); ++n)
            if (std::bit_cast<std::uint32_t>(samples[n]) != std::bit_cast<std::uint32_t>(other[n]))
                throw Failure{"events for undeclared pins or of kind 103 changed output pin " + str(pin) +
                              " at sample " + str(static_cast<std::int64_t>(n)) + " from " +
                              floatText(samples[n]) + " to " + floatText(other[n])};
    }

    // Graph start twice at sample 0, and again mid-block and on a block's last sample.
    auto restarted = clean;
    restarted.name = "graph start repeated";
    // Sample 197 lies inside the block that begins at 192, and 255 is the last sample of that same
    // block, so one block has two restarts. At sample 0 the stable sort puts them after the values
    // set there.
    for (const std::int64_t at : {0, 0, 3 * block + 5, 4 * block - 1})
        add(restarted, at, gmpi::EVENT_GRAPH_START, -1, {});
    std::stable_sort(restarted.events.begin(), restarted.events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.sample < b.sample; });
    runChecked(context, restarted);
}

// Two halves with different demands: first values of any kind and any size, which must not break a
// promise, then bounded values, from which modules that declare finite outputs must also produce
// finite ones.
void checkPinFuzzing(const ModuleContext& context)
{
    Random random(derive(context.seed, 5));
    const auto pins = context.module.listedPins();
    for (int round = 0; round < 6; ++round)
    {
        const std::int32_t block = random.between(1, 300);
        auto scenario = randomScenario(context.module, random, "extreme values, round " + str(round),
                                       settingsFor(48000.0f, block), 5000, Values::Extreme, 30);
        scenario.counts = randomCounts(random, block);
        // Values of every size through the attached data, and none at all.
        for (const auto* pin : controlInputs(pins))
            for (int n = 0; n < 6; ++n)
            {
                // From 0 to 16 bytes whatever the pin's type, so a float pin may receive 3 bytes
                // or none.
                Bytes value(random.below(17));
                for (auto& byte : value)
                    byte = static_cast<std::uint8_t>(random.next());
                scenario.events.push_back(
                    {static_cast<std::int64_t>(random.below(5000)), gmpi::EVENT_PIN_SET, pin->index, value});
            }
        std::stable_sort(scenario.events.begin(), scenario.events.end(),
                         [](const ScheduledEvent& a, const ScheduledEvent& b)
                         { return a.sample < b.sample; });
        runChecked(context, scenario);
    }
    for (int round = 0; round < 6; ++round)
    {
        const std::int32_t block = random.between(1, 300);
        auto scenario =
            randomScenario(context.module, random, "finite values within +-1, round " + str(round),
                           settingsFor(48000.0f, block), 12000, Values::Bounded, 30);
        scenario.counts = randomCounts(random, block);
        // This half adds no raw byte values, since random bytes could form a NaN or an infinity
        // and void the demand. Modules that do not declare finite outputs are held to the usual
        // promises only.
        scenario.requireFinite = context.module.validation.finiteOutputs;
        runChecked(context, scenario);
    }
}

// Takes a run in blocks of 64 as the reference and plays the same inputs and events with other
// block lengths. The outputs must agree bit for bit, so a module that updates something once per
// block instead of at fixed samples fails here.
void checkBlockInvariance(const ModuleContext& context)
{
    Random random(derive(context.seed, 6));
    const std::int64_t length = 20000;
    auto base = randomScenario(context.module, random, "block 64", settingsFor(48000.0f, 64), length,
                               Values::Bounded, 10);
    // A long static stretch at the end, so that settling and sleeping are compared as well.
    for (auto& [pin, plan] : base.inputs)
    {
        // From sample 10000 on, each input keeps the value it has there.
        const float constant = plan.samples[static_cast<std::size_t>(length / 2)];
        std::fill(plan.samples.begin() + length / 2, plan.samples.end(), constant);
        std::erase_if(plan.streaming, [&](const auto& change) { return change.first >= length / 2; });
        if (plan.streaming.empty() || plan.streaming.back().second)
            plan.streaming.emplace_back(length / 2, false);
    }
    // The last control change comes at sample 11000 at the latest, which leaves about 9000
    // undisturbed samples to settle in.
    std::erase_if(base.events, [&](const ScheduledEvent& event) { return event.sample > length / 2 + 1000; });
    Driver reference(context.pack, context.module, base);
    const auto expected = reference.run();

    // The values each control output took, in order. Not their stamps: a module may stamp a value with
    // the start of the sub-block that computed it (the block position), which depends on the blocks.
    const auto controlTrace = [](const RunResult& result)
    {
        std::map<std::int32_t, std::vector<std::pair<std::int64_t, Bytes>>> trace;
        for (const auto& sent : result.controls)
        {
            auto& changes = trace[sent.pin];
            // Only a value that differs from the one before counts as a change, so 5, 5, 7 leaves
            // two entries. A module that repeats its value once per block would otherwise send
            // more entries with shorter blocks.
            if (changes.empty() || changes.back().second != sent.value)
                changes.emplace_back(sent.sample, sent.value);
        }
        return trace;
    };
    // The stamp is left out of the comparison and kept only for the failure message.
    const auto sameValues = [](const std::pair<std::int64_t, Bytes>& a,
                               const std::pair<std::int64_t, Bytes>& b) { return a.second == b.second; };
    const auto expectedControls = controlTrace(expected);

    // The 0 stands for random counts of up to 4096 samples.
    for (const std::int32_t block : {1, 7, 2027, 0})
    {
        auto scenario = base;
        if (block == 0)
        {
            scenario.name = "random blocks up to 4096";
            scenario.settings.blockSize = 4096;
            scenario.counts = randomCounts(random, 4096, 200);
        }
        else
        {
            scenario.name = "block " + str(block);
            scenario.settings.blockSize = block;
        }
        Driver driver(context.pack, context.module, scenario);
        const auto got = driver.run();
        for (const auto& [pin, samples] : expected.outputs)
        {
            const auto& other = got.outputs.at(pin);
            for (std::size_t n = 0; n < samples.size(); ++n)
                if (std::bit_cast<std::uint32_t>(samples[n]) != std::bit_cast<std::uint32_t>(other[n]))
                    throw Failure{"output pin " + str(pin) + " at sample " +
                                  str(static_cast<std::int64_t>(n)) + " is " + floatText(other[n]) +
                                  " with " + scenario.name + " but " + floatText(samples[n]) +
                                  " with blocks of 64"};
        }
        const auto gotControls = controlTrace(got);
        for (const auto& [pin, changes] : expectedControls)
        {
            const auto found = gotControls.find(pin);
            const std::vector<std::pair<std::int64_t, Bytes>> none;
            // A pin that sent nothing in this run is treated as an empty list, so its first
            // missing change is reported by the loop below.
            const auto& other = found == gotControls.end() ? none : found->second;
            // Runs to the end of the longer list, so a change that is missing or extra on either
            // side is found and described as \"no change\" for the run without it.
            for (std::size_t n = 0; n < std::max(changes.size(), other.size()); ++n)
            {
                const auto describe = [&](const std::vector<std::pair<std::int64_t, Bytes>>& list)
                {
                    return n < list.size() ? formatHex(list[n].second) + " from sample " + str(list[n].first)
                                           : std::string("no change");
                };
                if (n >= changes.size() || n >= other.size() || !sameValues(changes[n], other[n]))
                    throw Failure{"control output pin " + str(pin) + ", change " +
                                  str(static_cast<std::int64_t>(n)) + ": " + describe(other) + " with " +
                                  scenario.name + " but " + describe(changes) + " with blocks of 64"};
            }
        }
        // The loop above visits only pins that sent something in the reference run. A pin that
        // sends only with the other block length shows up here, as a larger number of traces.
        if (gotControls.size() != expectedControls.size())
            throw Failure{"the control outputs that send differ between blocks of 64 and " + scenario.name};
    }
}

// Works in three parts: outputs reported static must stay constant while inputs start and stop; a
// module that declares it settles must ask for sleep in time; and, once asleep, it must be
// processed again when an event arrives.
void checkStaticAndSleep(const ModuleContext& context, const std::function<void(const std::string&)>& note)
{
    Random random(derive(context.seed, 7));
    const auto pins = context.module.listedPins();
    // Static means static, over inputs that start and stop streaming often.
    for (int round = 0; round < 4; ++round)
    {
        const std::int32_t block = random.between(1, 256);
        auto scenario = randomScenario(context.module, random, "streaming changes, round " + str(round),
                                       settingsFor(48000.0f, block), 20000, Values::Bounded, 4);
        scenario.counts = randomCounts(random, block);
        // Replaces the plans with ones in which about 60 instead of 35 percent of the stretches
        // are static, to get more changes into and out of static. The lookup passes over
        // everything but audio inputs.
        for (const auto& pin : pins)
            if (scenario.inputs.count(pin.index))
                scenario.inputs[pin.index] = planInput(random, pin, 20000, Values::Bounded, 60);
        runChecked(context, scenario);
    }

    if (!context.module.validation.settles)
        return;

    // With every input static, a module that can settle asks for sleep within a bounded time.
    constexpr std::int64_t streamed = 2000;
    // 1048576 samples, nearly 22 seconds at 48000 Hz.
    constexpr std::int64_t bound = std::int64_t{1} << 20;
    constexpr std::int32_t block = 256;
    Scenario settle;
    settle.name = "every input static from sample " + str(streamed);
    settle.settings = settingsFor(48000.0f, block);
    // The checks below step by hand, so the length only sizes the capture. Eight extra blocks
    // cover the up to 255 samples by which the last waiting step may overshoot and the five blocks
    // stepped afterwards.
    settle.length = streamed + bound + 8 * block;
    for (const auto& pin : pins)
        if (pin.direction == PinDirection::In && pin.type == PinType::Audio)
        {
            InputPlan plan;
            plan.samples.resize(static_cast<std::size_t>(streamed));
            for (auto& sample : plan.samples)
                sample = random.unit();
            // Index 2000, the first static sample. The driver repeats the last planned sample, so
            // this single default value stands for the rest of the run.
            plan.samples.push_back(defaultFloat(pin));
            plan.streaming = {{0, true}, {streamed, false}};
            settle.inputs[pin.index] = std::move(plan);
        }
    for (const auto& [pin, value] : context.module.validation.settleWith)
        settle.events.push_back({0, gmpi::EVENT_PIN_SET, pin, value});

    // Under IEEE denormals first, the host's default; a module whose settle test waits for an exact
    // zero may only get there when the host flushes denormals, as most hosts do, which the note says.
    const auto settles = [&](bool flush)
    {
        DenormalFlush flushing(flush);
        // A new driver for each attempt, so the second starts from a fresh module and not from the
        // state the first one left.
        Driver driver(context.pack, context.module, settle);
        auto& session = driver.session();
        while (!session.sleeping() && session.position() < streamed + bound)
            driver.step(block);
        return session.sleeping();
    };
    // Only a module that settles in neither mode fails; one that needs flushing passes with a
    // note.
    if (!settles(false))
    {
        const std::string setting = context.module.validation.settleWith.empty()
                                        ? std::string()
                                        : std::string(" (with its \"settleWith\" values)");
        if (!settles(true))
            throw Failure{"did not ask for sleep within " + str(bound) +
                          " samples of every input turning static" + setting};
        note("asks for sleep with every input static only when denormals are flushed to zero; under IEEE "
             "denormals it did not within " +
             str(bound) + " samples" + setting);
    }

    // A fresh run brought to sleep with flushing on, which also serves modules that settle only
    // that way. Flushing is limited to the waiting loop, so the blocks after it run in the usual
    // mode.
    Driver driver(context.pack, context.module, settle);
    auto& session = driver.session();
    {
        DenormalFlush flushing(true);
        while (!session.sleeping() && session.position() < streamed + bound)
            driver.step(block);
    }
    // Whether the module sleeps through these blocks is not asserted. If it does, the driver holds
    // its outputs; if it is processed, the usual checks apply.
    for (int n = 0; n < 3; ++n)
        driver.step(block);

    // Woken by an event, the next block keeps every promise (the driver checks them all).
    const auto at = session.position() + 3;
    const auto controls = controlInputs(pins);
    if (!controls.empty())
    {
        const auto* pin = controls.front();
        // Sends the value the pin was given at the start, its default or its \"settleWith\" value,
        // so it is the arrival of an event that must wake the module and not a changed setting.
        Bytes value = pin->defaultValue;
        for (const auto& [index, set] : context.module.validation.settleWith)
            if (index == pin->index)
                value = set;
        session.scheduleValue(pin->index, at, value);
    }
    else if (!driver.audioInputs().empty())
        session.scheduleStreaming(driver.audioInputs().front()->index, at, false);
    else
        session.schedule({at, gmpi::EVENT_GRAPH_START, -1, {}});
    // step() returns false when the module was not processed, which is the failure here: the event
    // fell inside the block.
    if (!driver.step(block))
        throw Failure{"a sleeping module was not processed in a block with an event for it"};
    driver.step(block);
}

// The counters are compared in Driver::step, which does so in every scenario; this check adds the
// remaining event kinds, so their handling is covered too.
void checkNoHeapInProcess(const ModuleContext& context)
{
    Random random(derive(context.seed, 8));
    const auto pins = context.module.listedPins();
    for (int round = 0; round < 4; ++round)
    {
        // Round 0 uses blocks of a single sample, round 2 extreme values and round 3 twice the
        // sample rate.
        const std::int32_t block = round == 0 ? 1 : random.between(2, 1024);
        auto scenario = randomScenario(context.module, random, "every event kind, round " + str(round),
                                       settingsFor(round == 3 ? 96000.0f : 48000.0f, block), 8000,
                                       round == 2 ? Values::Extreme : Values::Bounded, 20);
        scenario.counts = randomCounts(random, block);
        for (const auto& pin : pins)
            for (int n = 0; n < 8; ++n)
            {
                // Covers five consecutive kinds from the value event on. The loop runs over every
                // listed pin, so output pins are addressed as well as inputs.
                const auto kind = static_cast<std::int32_t>(gmpi::EVENT_PIN_SET + random.below(5));
                Bytes value =
                    pin.type == PinType::Audio ? Bytes{} : randomValue(random, pin, Values::Bounded);
                if (kind == gmpi::EVENT_PIN_STREAMING_START || kind == gmpi::EVENT_PIN_STREAMING_STOP)
                    continue; // the plans own the streaming states
                scenario.events.push_back({static_cast<std::int64_t>(random.below(8000)), kind,
                                           kind == gmpi::EVENT_GRAPH_START ? -1 : pin.index, value});
            }
        std::stable_sort(scenario.events.begin(), scenario.events.end(),
                         [](const ScheduledEvent& a, const ScheduledEvent& b)
                         { return a.sample < b.sample; });
        runChecked(context, scenario);
    }
}

} // namespace semhost::validate

namespace semhost::validate
{

namespace
{

// Reads a fuzzer's bytes front to back; past the end every read gives 0.
class ByteReader
{
public:
    // Keeps a view, not a copy: the bytes must stay alive while the reader is in use.
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    std::uint32_t u16()
    {
        return static_cast<std::uint32_t>(byte()) | static_cast<std::uint32_t>(byte()) << 8;
    }
    // Returns exactly `count` bytes, filled up with zeros if the input ends first.
    Bytes take(std::size_t count)
    {
        Bytes taken;
        for (std::size_t n = 0; n < count; ++n)
            taken.push_back(byte());
        return taken;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace

// Turns arbitrary bytes into a scenario and plays it through the same driver as the checks. Every
// byte string is valid input, since remainders bring each field into range, and the same bytes
// give the same scenario. A broken promise leaves as a Failure.
void runAudioBytes(Pack& pack, const ModuleDescription& module, std::span<const std::uint8_t> bytes)
{
    static constexpr float rates[] = {8000.0f,   44100.0f,  48000.0f, 96000.0f,
                                      192000.0f, 768000.0f, 44100.5f, 22050.0f};
    ByteReader reader(bytes);
    Scenario scenario;
    scenario.name = "fuzzer input";
    scenario.settings = settingsFor(rates[reader.byte() % std::size(rates)],
                                    1 + static_cast<std::int32_t>(reader.u16() % 1024));
    const auto blockSize = scenario.settings.blockSize;
    // Seeded from the input itself, so the audio plans below can be repeated from the bytes alone.
    Random random(reader.u16());
    const auto pins = module.listedPins();
    std::int32_t highest = 0;
    for (const auto& pin : pins)
        highest = std::max(highest, pin.index);

    std::int64_t length = 0;
    // Each round consumes at least the operation byte, so the loop ends with the input. The limit
    // keeps a long input from taking too long; the last block may carry the length past it by less
    // than one block size.
    while (!reader.empty() && length < 200000)
    {
        const auto op = reader.byte();
        switch (op % 4)
        {
        case 0: // a block
        {
            const auto count =
                1 + static_cast<std::int32_t>(reader.u16() % static_cast<std::uint32_t>(blockSize));
            // The length grows by the same count, so at the end the counts add up to the length
            // and each is used exactly once.
            scenario.counts.push_back(count);
            length += count;
            break;
        }
        case 1: // a value event at an offset in the current block, for any pin, of any size
        case 2:
        {
            // Counted from the end of the blocks read so far, up to two block sizes ahead: with a
            // block size of 64, offsets 0 to 127. The event may thus fall into a block that is
            // read later, or past the end.
            const auto offset =
                static_cast<std::int64_t>(reader.u16() % static_cast<std::uint32_t>(2 * blockSize));
            const auto choice = reader.byte();
            std::int32_t pin = 0;
            // Choices 0 to 199 pick a declared pin: with 3 pins, 100 gives the second. The other
            // 56, and all of them when the module has no pins, pick an undeclared one.
            if (choice < 200 && !pins.empty())
                pin = pins[choice % pins.size()].index;
            else
            {
                const std::int32_t undeclared[] = {highest + 1, -1, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(), 1000};
                pin = undeclared[choice % std::size(undeclared)];
            }
            // The value event is listed twice, so it comes up for half of the byte values.
            const std::int32_t kinds[] = {gmpi::EVENT_PIN_SET, gmpi::EVENT_PIN_SET, gmpi::EVENT_PIN_OTHER,
                                          gmpi::EVENT_GRAPH_START};
            const auto kind = kinds[reader.byte() % std::size(kinds)];
            auto value = reader.take(reader.byte() % 17);
            scenario.events.push_back(
                {length + offset, kind, kind == gmpi::EVENT_GRAPH_START ? -1 : pin, value});
            break;
        }
        default: // a byte that only moves the reading on, so that the fields above fall anywhere
            break;
        }
    }
    // Input without a block operation still gets one full block. The length must not stay 0, or
    // nothing would be processed and no event could fall inside the run.
    if (scenario.counts.empty())
    {
        scenario.counts.push_back(blockSize);
        length = blockSize;
    }
    scenario.length = length;
    // Done after the reading loop because a plan needs the final length.
    for (const auto& pin : pins)
        if (pin.direction == PinDirection::In && pin.type == PinType::Audio)
            scenario.inputs[pin.index] =
                planInput(random, pin, length, random.chance(50) ? Values::Bounded : Values::Extreme);
    // Events were placed before the total length was known, so those past the end are dropped
    // here.
    std::erase_if(scenario.events, [&](const ScheduledEvent& event) { return event.sample >= length; });
    std::stable_sort(scenario.events.begin(), scenario.events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.sample < b.sample; });
    Driver driver(pack, module, scenario);
    driver.run();
}

} // namespace semhost::validate
