// Audio modules from Python: a whole render in one call (what `semhost run` does), and an instance
// that the caller drives block by block.
#include "convert.h"

#include "semhost/audio_host.h"
#include "semhost/render.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace semhost::python
{

namespace
{

// One streaming report, ready for Python. The pin's name is copied in when marksOf builds it, so a
// mark stays readable after the pin list is gone. The equality bound in bindAudio compares sample,
// pin and streaming and leaves the name out.
struct Mark
{
    std::int64_t sample = 0;
    std::int32_t pin = 0;
    std::string name;
    bool streaming = false;
};

// A value sent on a control output, already turned into a Python object. Because it holds a
// py::object, it may be created, copied and destroyed only while the interpreter lock is held.
struct SentControl
{
    std::int64_t sample = 0;
    std::int32_t pin = 0;
    std::string name;
    py::object value;
};

// An index that is not in the list gives an empty name instead of an error, so a report about an
// unlisted pin still reaches the caller.
std::string nameOf(const std::vector<PinDescription>& pins, std::int32_t index)
{
    const auto* pin = findPinByIndex(pins, index);
    return pin ? pin->name : std::string();
}

// Builds a new Python list on each call, in the order of the reports, so the interpreter lock must
// be held. Mark has to be registered with pybind11 by then, as bindAudio does, or append cannot
// convert it.
py::list marksOf(const std::vector<StreamingReport>& reports, const std::vector<PinDescription>& pins)
{
    py::list marks;
    for (const auto& report : reports)
        marks.append(Mark{report.sample, report.pin, nameOf(pins, report.pin), report.streaming});
    return marks;
}

// Like marksOf, but the pin's type decides how the raw value bytes become a Python object.
py::list controlsOf(const std::vector<ControlOutput>& outputs, const std::vector<PinDescription>& pins)
{
    py::list controls;
    for (const auto& output : outputs)
    {
        // Without a described pin there is no type to decode by, so the value is handed over as
        // raw bytes with an empty name.
        const auto* pin = findPinByIndex(pins, output.pin);
        controls.append(SentControl{
            output.sample, output.pin, pin ? pin->name : std::string(),
            pin ? valueObject(pin->type, output.value)
                : py::bytes(reinterpret_cast<const char*>(output.value.data()), output.value.size())});
    }
    return controls;
}

// Turns a Python integer into a 64-bit one and checks it against a range that includes both ends.
// Callers narrow the result to 32 bits without another check, so the limit they pass as most has
// to fit there. With least 1 and unit "samples", a block_size of 0 gives "bad block_size 0 (a
// whole number from 1 to ... samples)".
std::int64_t wholeNumber(const py::handle& value, const std::string& what, std::int64_t least,
                         std::int64_t most, const std::string& unit = "")
{
    // Ends in fail, which must not return: the code after each use goes on as if the value were
    // good.
    const auto complain = [&](const std::string& given)
    {
        fail("bad " + what + " " + given + " (a whole number from " + std::to_string(least) + " to " +
             std::to_string(most) + (unit.empty() ? "" : " " + unit) + ")");
    };
    // True and False have __index__ and would pass as 1 and 0, so bool is turned away by type.
    // Going by __index__ instead of by int lets other integer types in, such as NumPy's, while
    // 64.0 or "64" is refused.
    if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__") ||
        py::isinstance<py::float_>(value))
        complain(std::string(py::repr(value)));
    const auto number = py::int_(py::reinterpret_borrow<py::object>(value).attr("__index__")());
    int overflow = 0;
    // A number too big for 64 bits, such as 2**70, comes back as -1 with overflow set. The flag
    // has to be tested as well as the range, since -1 lies inside the range that a render's length
    // is checked with.
    const auto wide = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0 || wide < least || wide > most)
        complain(std::string(py::repr(number)));
    return wide;
}

// The test is made on the float that the host will get, not on the double given: 1e-60 is positive
// as a double but narrows to 0.0 and is refused.
float sampleRateOf(double rate)
{
    const auto narrowed = static_cast<float>(rate);
    // Written as a negated comparison so that NaN fails too, since NaN > 0.0f is false. Infinity
    // passes that half and is caught by isfinite.
    if (!(narrowed > 0.0f) || !std::isfinite(narrowed))
        fail("bad sample_rate " + std::string(py::repr(py::float_(rate))) + " (a positive number of Hz)");
    return narrowed;
}

// The module and its listed pins for a render or an instance, with the audio input count checked as
// the command line checks it.
const ModuleDescription& audioModule(Pack& pack, const std::string& identifier, const py::object& audioInputs,
                                     std::optional<std::int32_t>& count)
{
    const auto& module = pack.module(identifier, 0);
    // None leaves count empty, which listedPins then receives as "no count given". An explicit 0
    // is a count like any other, so it is refused too for a module with a fixed set of pins.
    if (!audioInputs.is_none())
    {
        count = static_cast<std::int32_t>(wholeNumber(audioInputs, "audio_inputs", 0, maximumAudioInputs));
        if (!module.hasAudioInputs)
            fail("audio_inputs: module '" + module.identifier +
                 "' has a fixed set of pins (its description gives no \"audioInputs\")");
    }
    return module;
}

// Events as the caller writes them: (sample, pin, value), each checked against the pins.
std::vector<ControlSet> eventsOf(const py::object& events, const std::vector<PinDescription>& pins,
                                 const std::string& module)
{
    // The list keeps the order in which the caller's events come, without sorting by sample. None
    // gives an empty list.
    std::vector<ControlSet> sets;
    if (events.is_none())
        return sets;
    for (const auto& event : events)
    {
        if (!py::isinstance<py::tuple>(event) && !py::isinstance<py::list>(event))
            fail("an event is a tuple (sample, pin, value), not " + std::string(py::repr(event)));
        const auto parts = py::reinterpret_borrow<py::sequence>(event);
        if (parts.size() != 3)
            fail("an event is a tuple (sample, pin, value), not " + std::string(py::repr(event)));
        // The last sample allowed is one below the longest render, since samples count from 0.
        const auto sample = wholeNumber(parts[0], "event sample", 0, maximumRenderLength - 1);
        const auto& pin = pinOf(pins, parts[1], module);
        // The pin is stored by its index, whether the caller named it or numbered it, and the
        // value as bytes made for that pin's type.
        sets.push_back({pin.index, sample, valueBytes(pin, parts[2])});
    }
    return sets;
}

// Turns a mapping of pins to values into sets at sample 0, for a render and for a new instance
// alike. Direction is not looked at here; the instance does that afterwards with
// checkControlInput.
std::vector<ControlSet> valuesOf(const py::object& values, const std::vector<PinDescription>& pins,
                                 const std::string& module)
{
    std::vector<ControlSet> sets;
    if (values.is_none())
        return sets;
    // py::dict takes a dict as it is and converts other mappings or lists of pairs. A pin given
    // both by name and by index has two different keys, so it yields two sets, in the dict's
    // order.
    for (const auto& [pin, value] : py::dict(values))
    {
        const auto& described = pinOf(pins, pin, module);
        sets.push_back({described.index, 0, valueBytes(described, value)});
    }
    return sets;
}

// The checks a render makes of a value, for an instance that schedules its own.
void checkControlInput(const PinDescription& pin)
{
    if (pin.direction != PinDirection::In)
        fail(pinLabel(pin) + " is an output; only inputs can be set");
    if (pin.type == PinType::Audio)
        fail(pinLabel(pin) + " is an audio input; feed it with an input instead of setting it");
}

// What renderModule returns. The lists and the dict are Python objects, so it is built only after
// the interpreter lock has been taken back.
struct RenderOutcome
{
    std::int64_t length = 0;
    py::dict outputs;
    py::list streaming;
    py::list sleep;
    py::list controls;
    std::string report;
};

// Works in three stages: Python arguments are checked and copied into a RenderRequest, the render
// runs without the interpreter lock, and the result is turned back into Python objects. Anything
// that touches Python belongs in the first or last stage.
RenderOutcome renderModule(Pack& pack, const std::string& identifier, const py::object& inputs,
                           const py::object& values, const py::object& events, const py::object& length,
                           double sampleRate, const py::object& blockSize, bool flushDenormals,
                           const py::object& audioInputs, const py::object& outputs)
{
    RenderRequest request;
    request.settings.sampleRate = sampleRateOf(sampleRate);
    request.settings.blockSize =
        static_cast<std::int32_t>(wholeNumber(blockSize, "block_size", 1, maximumBlockSize, "samples"));
    request.flushDenormals = flushDenormals;
    const auto& module = audioModule(pack, identifier, audioInputs, request.settings.audioInputs);
    // The list depends on the audio input count, so audioModule has to fill in that setting first.
    // All names and indices below are looked up in this list.
    const auto pins = module.listedPins(request.settings.audioInputs);
    if (!length.is_none())
    {
        // Negative lengths reach the library, whose message says what a length may be.
        request.length = wholeNumber(length, "length", std::numeric_limits<std::int64_t>::min(),
                                     maximumRenderLength, "samples");
    }

    // The arrays stay referenced here while the render reads them in place without the lock.
    std::vector<py::array_t<float>> held;
    if (!inputs.is_none())
        for (const auto& [key, given] : py::dict(inputs))
        {
            const auto& pin = pinOf(pins, key, module.identifier);
            // A dict cannot repeat a key, but a name and an index can mean the same pin. Comparing
            // the resolved indices finds that case.
            if (request.inputs.count(pin.index))
                fail(pinLabel(pin) + " is given twice");
            AudioInput input;
            if (isNumber(given))
                input.constant =
                    static_cast<float>(py::float_(py::reinterpret_borrow<py::object>(given)).cast<double>());
            else
            {
                auto samples = samplesOf(given, pinLabel(pin));
                // The pointer is taken before samples is moved into held. Moving the array passes
                // on the reference without moving the data, so the pointer stays good there, even
                // when the vector grows.
                const float* data = samples.data();
                const auto size = static_cast<std::int64_t>(samples.size());
                // The read position is shared through a pointer because a std::function can be
                // copied: all copies of the source then go on from the same place instead of each
                // starting at 0.
                auto read = std::make_shared<std::int64_t>(0);
                input.sourceLength = size;
                input.source = [data, size, read](float* buffer, std::int32_t count)
                {
                    // Hands out what is left, up to count. With 100 samples and requests for 64,
                    // the calls return 64, then 36, then 0. The lambda uses plain memory only,
                    // since it runs without the interpreter lock.
                    const auto handed =
                        static_cast<std::int32_t>(std::min<std::int64_t>(count, size - *read));
                    std::memcpy(buffer, data + *read, static_cast<std::size_t>(handed) * sizeof(float));
                    *read += handed;
                    return handed;
                };
                held.push_back(std::move(samples));
            }
            request.inputs[pin.index] = std::move(input);
        }
    // Values go in ahead of events, so where both set the same pin at sample 0 the event comes
    // later in the list.
    request.sets = valuesOf(values, pins, module.identifier);
    for (auto& set : eventsOf(events, pins, module.identifier))
        request.sets.push_back(std::move(set));

    // None picks each audio output in pin order. A given sequence keeps the caller's order, and an
    // empty one is not None, so it adds no index.
    if (outputs.is_none())
    {
        for (const auto& pin : pins)
            if (pin.direction == PinDirection::Out && pin.type == PinType::Audio)
                request.outputs.push_back(pin.index);
    }
    else
        for (const auto& output : outputs)
            request.outputs.push_back(pinOf(pins, output, module.identifier).index);

    // Declared outside the unlocked block so that it outlives it: the Python objects below are
    // made from it once the lock is held again.
    RenderResult result;
    {
        // Until the closing brace no Python object may be created, copied or released. The
        // destructor takes the lock back, also when render throws.
        py::gil_scoped_release unlocked;
        result = render(pack, module.identifier, request);
    }

    RenderOutcome outcome;
    outcome.length = result.length;
    outcome.report = renderReportJson(result, pins);
    outcome.streaming = marksOf(result.streaming, pins);
    outcome.controls = controlsOf(result.controls, pins);
    for (const auto sample : result.sleep)
        outcome.sleep.append(sample);
    // The index is copied to a name for the dict key, while the sample vector is moved into
    // ownedArray, which leaves the one in result empty.
    for (auto& [index, samples] : result.outputs)
        outcome.outputs[py::str(nameOf(pins, index))] = ownedArray(std::move(samples));
    return outcome;
}

// One module instance driven block by block. Calls on one instance from several threads take turns;
// separate instances run at once.
class Instance
{
public:
    // Arguments are checked before the AudioSession is made, so a bad pin or value fails without
    // the module having been created. The values are only stored here; the first process()
    // schedules them.
    Instance(SharedPack pack, const std::string& identifier, double sampleRate, const py::object& blockSize,
             const py::object& audioInputs, const py::object& values, bool flushDenormals)
        : pack_(std::move(pack)), flushDenormals_(flushDenormals)
    {
        AudioSettings settings;
        settings.sampleRate = sampleRateOf(sampleRate);
        settings.blockSize =
            static_cast<std::int32_t>(wholeNumber(blockSize, "block_size", 1, maximumBlockSize, "samples"));
        // Reads through pack_, because the pack parameter was moved from in the initializer list.
        const auto& module = audioModule(*pack_, identifier, audioInputs, settings.audioInputs);
        const auto pins = module.listedPins(settings.audioInputs);
        pending_ = valuesOf(values, pins, module.identifier);
        for (const auto& set : pending_)
            checkControlInput(pinWithIndex(pins, set.pin, module.identifier));
        {
            py::gil_scoped_release unlocked;
            session_ = std::make_unique<AudioSession>(*pack_, module.identifier, settings);
        }
        // Gives each audio input an entry, static at 0.0. process() goes through these entries, so
        // inputs the caller leaves out are filled as well.
        for (const auto& pin : session_->pins())
            if (pin.direction == PinDirection::In && pin.type == PinType::Audio)
                inputs_[pin.index] = InputState{};
    }

    const std::vector<PinDescription>& pins() { return open().pins(); }

    // Checks and converts a value, then either keeps it for the first block or passes it straight
    // to the session, depending on started_.
    void schedule(const py::object& sample, const py::object& pin, const py::object& value)
    {
        auto& session = open();
        const auto& described = pinOf(session.pins(), pin, session.description().identifier);
        checkControlInput(described);
        const auto at = wholeNumber(sample, "sample", 0, maximumRenderLength - 1);
        // The value is converted before mutex_ is taken. Conversion can run Python code, which may
        // let another thread have the interpreter lock; if that thread then waited for mutex_
        // here, neither could go on.
        ControlSet set{described.index, at, valueBytes(described, value)};
        std::lock_guard lock(mutex_);
        // A sample equal to the position is accepted, as it is the first of the next block. At
        // position 128, 128 is taken and 127 is refused.
        if (at < session.position())
            fail("sample " + std::to_string(at) + " is before the next block, which starts at sample " +
                 std::to_string(session.position()));
        // Before the first block the value must wait, because process() has to schedule the
        // streaming states and the pins' defaults ahead of it.
        if (!started_)
            pending_.push_back(std::move(set));
        else
            session.scheduleValue(set.pin, set.sample, std::move(set.value));
    }

    // Passes the current position to schedule, so the same checks apply and the value lands on the
    // first sample of the next block.
    void set(const py::object& pin, const py::object& value)
    {
        schedule(py::int_(open().position()), pin, value);
    }

    // Runs in three stages like renderModule: inputs are checked with the interpreter lock held,
    // the block runs under mutex_ without it, and the outputs become arrays with it held again. An
    // input error found in the first stage leaves the instance as it was, so the caller can repeat
    // the block.
    py::dict process(const py::object& inputs, const py::object& count)
    {
        auto& session = open();
        const auto& pins = session.pins();
        const auto& identifier = session.description().identifier;

        // One input for this block: either constant is set or samples holds the array. The feeds
        // are declared outside the unlocked block, so the arrays stay referenced while they are
        // read and are released with the interpreter lock held.
        struct Feed
        {
            std::int32_t pin = 0;
            std::optional<float> constant;
            py::array_t<float> samples;
        };
        std::vector<Feed> feeds;
        // Holds resolved pin indices, so a pin given once by name and once by index is noticed.
        std::set<std::int32_t> fed;
        if (!inputs.is_none())
            for (const auto& [key, given] : py::dict(inputs))
            {
                const auto& pin = pinOf(pins, key, identifier);
                if (pin.direction != PinDirection::In || pin.type != PinType::Audio)
                    fail(pinLabel(pin) + " is not an audio input");
                if (!fed.insert(pin.index).second)
                    fail(pinLabel(pin) + " is given twice");
                Feed feed{pin.index, {}, {}};
                if (isNumber(given))
                    feed.constant = static_cast<float>(
                        py::float_(py::reinterpret_borrow<py::object>(given)).cast<double>());
                else
                    feed.samples = samplesOf(given, pinLabel(pin));
                feeds.push_back(std::move(feed));
            }

        // An explicit count wins, then the length of the first array in the dict's order, then the
        // block size. Constants have no length and are passed over.
        std::int64_t samples = session.settings().blockSize;
        if (!count.is_none())
            samples = wholeNumber(count, "count", 1, session.settings().blockSize, "samples");
        else
            for (const auto& feed : feeds)
                if (!feed.constant)
                {
                    samples = static_cast<std::int64_t>(feed.samples.size());
                    break;
                }
        // Needed for a length taken from an array, which has not been through wholeNumber: with a
        // block size of 64, an empty array or one of 100 samples stops here.
        if (samples < 1 || samples > session.settings().blockSize)
            fail("bad count " + std::to_string(samples) + " (a whole number from 1 to " +
                 std::to_string(session.settings().blockSize) + " samples)");
        // The copy below reads the same number of samples from each array, so all lengths must
        // agree. With arrays of 64 and 32 and no count, the block is 64 samples and the second
        // array is refused.
        for (const auto& feed : feeds)
            if (!feed.constant && static_cast<std::int64_t>(feed.samples.size()) != samples)
                fail(pinLabel(pinWithIndex(pins, feed.pin, identifier)) + " is given " +
                     std::to_string(feed.samples.size()) + " samples for a block of " +
                     std::to_string(samples));

        // Plain vectors carry the outputs out of the unlocked block, since NumPy arrays cannot be
        // made without the interpreter lock.
        std::map<std::int32_t, std::vector<float>> produced;
        {
            // The order of these two lines matters. Waiting for mutex_ without the interpreter
            // lock lets other threads run, and on the way out mutex_ is released before the
            // interpreter lock is taken back. The other way round, this thread could hold mutex_
            // while waiting for a thread that sits in schedule() with the interpreter lock and
            // waits for mutex_.
            py::gil_scoped_release unlocked;
            std::lock_guard lock(mutex_);
            // Asked again although open() did so above, because another thread may have closed the
            // instance while this one waited.
            if (!session_)
                fail("the instance is closed");
            const auto count32 = static_cast<std::int32_t>(samples);
            const auto position = session.position();
            // An input left out holds its constant, or 0.0 after samples, as a render's input does
            // after its last sample.
            for (auto& [index, state] : inputs_)
            {
                const auto feed = std::find_if(feeds.begin(), feeds.end(),
                                               [&, index = index](const Feed& f) { return f.pin == index; });
                const bool streaming = feed != feeds.end() && !feed->constant;
                // A constant given now wins. Otherwise an input that streamed in the last block
                // falls to 0.0, and a static one keeps its value: 0.5 in one block and nothing in
                // the next gives 0.5 again.
                const float constant = feed != feeds.end() && feed->constant
                                           ? *feed->constant
                                           : (state.streaming ? 0.0f : state.constant);
                // The state is sent for each input on the first block, and later only when
                // something changes. After a streamed block, the first block without samples sends
                // "static" at its start; a second one sends nothing, since it is still static at
                // 0.0. A move from 0.5 to 0.25 sends "static" again.
                if (!started_ || streaming != state.streaming || (!streaming && constant != state.constant))
                    session.scheduleStreaming(index, position, streaming);
                state.streaming = streaming;
                state.constant = constant;
                float* buffer = session.buffer(index);
                // The buffer is written on each block, also for an unchanged constant, and just
                // for the count32 samples that this block covers.
                if (streaming)
                    std::memcpy(buffer, feed->samples.data(),
                                static_cast<std::size_t>(count32) * sizeof(float));
                else
                    std::fill(buffer, buffer + count32, constant);
            }
            if (!started_)
            {
                // At sample 0, as a render orders them: graph start, the inputs' states, the defaults of
                // the pins not set at sample 0, then the values.
                std::set<std::int32_t> setAtStart;
                // Only values at sample 0 replace a default. A pin whose first value is scheduled
                // for sample 100 still gets its default at 0 and changes at 100.
                for (const auto& set : pending_)
                    if (set.sample == 0)
                        setAtStart.insert(set.pin);
                for (const auto& pin : pins)
                    if (pin.direction == PinDirection::In && pin.type != PinType::Audio &&
                        !setAtStart.count(pin.index))
                        session.scheduleValue(pin.index, 0, pin.defaultValue);
                // Pending values go in after the defaults, in the order they were given. Their
                // bytes are moved out, so the list is of no further use and is cleared; from here
                // on schedule() talks to the session directly.
                for (auto& set : pending_)
                    session.scheduleValue(set.pin, set.sample, std::move(set.value));
                pending_.clear();
                started_ = true;
            }
            {
                // The braces limit the denormal setting to the module's own block; the copying
                // below happens after flush has been destroyed.
                DenormalFlush flush(flushDenormals_);
                session.processBlock(count32);
            }
            for (const auto& pin : pins)
                if (pin.direction == PinDirection::Out && pin.type == PinType::Audio)
                {
                    // Copied while mutex_ is still held, as the next call on this instance may be
                    // waiting to write a new block.
                    const float* buffer = session.buffer(pin.index);
                    produced[pin.index].assign(buffer, buffer + count32);
                }
        }
        py::dict outputs;
        for (auto& [index, block] : produced)
            outputs[py::str(nameOf(pins, index))] = ownedArray(std::move(block));
        return outputs;
    }

    // These readers go through open(), so they fail on a closed instance instead of following a
    // null session. The lists are built anew on each read and cover everything the session has
    // gathered, not just the last block.
    std::int64_t position() { return open().position(); }
    bool sleeping() { return open().sleeping(); }
    std::int64_t processCalls() { return open().processCalls(); }
    py::list streaming() { return marksOf(open().streamingReports(), open().pins()); }
    py::list controls() { return controlsOf(open().controlOutputs(), open().pins()); }
    py::list sleep()
    {
        py::list samples;
        for (const auto sample : open().sleepRequests())
            samples.append(sample);
        return samples;
    }
    std::int32_t blockSize() { return open().settings().blockSize; }
    float sampleRate() { return open().settings().sampleRate; }
    std::string identifier() { return open().description().identifier; }

    // Waits for a block in progress, then takes the session out, which leaves session_ null for
    // open() and closed() to see. A second call finds null and does nothing.
    void close()
    {
        std::unique_ptr<AudioSession> closing;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard lock(mutex_);
            closing = std::move(session_);
            // Destroyed here and not at the end of the function, so that the module is torn down
            // while the interpreter lock is still released.
            closing.reset();
        }
    }
    bool closed() const { return !session_; }

private:
    // What an audio input did in the last block, kept so that process() can tell a change from a
    // repeat. While streaming is true the constant is not used: the next block without samples
    // starts from 0.0.
    struct InputState
    {
        bool streaming = false;
        float constant = 0.0f;
    };

    // The gate for calls that need the session. The reference it returns is valid only until
    // close() destroys the session.
    AudioSession& open()
    {
        if (!session_)
            fail("the instance is closed");
        return *session_;
    }

    // Shares ownership of the pack, so the pack lives at least as long as the instance, even if
    // Python drops its own reference. Members are destroyed in reverse order, so this one has to
    // stay declared before session_.
    SharedPack pack_;
    bool flushDenormals_;
    // Held while a block runs, a value is scheduled or the session is closed. Code that holds it
    // must not wait for the interpreter lock.
    std::mutex mutex_;
    std::unique_ptr<AudioSession> session_; // null once closed; released before pack_
    // Turns true in the first process() and stays so. It decides whether schedule() stores a value
    // or passes it on.
    bool started_ = false;
    std::vector<ControlSet> pending_; // values before the first block, scheduled with it
    // Keyed by pin index, with one entry for each audio input. The constructor sets the keys;
    // process() changes only the states.
    std::map<std::int32_t, InputState> inputs_;
};

} // namespace

// Adds the audio classes to the module and two methods to Pack. Pack must already be registered
// there, because it is looked up by its attribute name below.
void bindAudio(py::module_& module)
{
    py::class_<Mark>(module, "Mark", "An audio output's streaming state as the module reported it.")
        .def_readonly("sample", &Mark::sample, "The absolute sample the report is for.")
        .def_readonly("pin", &Mark::pin, "The output's index.")
        .def_readonly("name", &Mark::name, "The output's name.")
        .def_readonly("streaming", &Mark::streaming, "True: streaming from here on; False: static.")
        .def("__repr__",
             [](const Mark& mark)
             {
                 return "<Mark " + std::to_string(mark.sample) + " '" + mark.name + "' " +
                        (mark.streaming ? "streaming" : "static") + ">";
             })
        .def("__eq__", [](const Mark& a, const Mark& b)
             { return a.sample == b.sample && a.pin == b.pin && a.streaming == b.streaming; });

    py::class_<SentControl>(module, "ControlValue", "A value the module sent on a control output.")
        .def_readonly("sample", &SentControl::sample, "The absolute sample it was sent at.")
        .def_readonly("pin", &SentControl::pin, "The output's index.")
        .def_readonly("name", &SentControl::name, "The output's name.")
        .def_readonly("value", &SentControl::value, "The value, by the pin's kind.")
        .def("__repr__",
             [](const SentControl& sent)
             {
                 return "<ControlValue " + std::to_string(sent.sample) + " '" + sent.name + "' " +
                        std::string(py::repr(sent.value)) + ">";
             });

    // The attributes cannot be replaced from Python, but the dict and lists behind them are
    // ordinary ones. Indexing the result reads the same dict as outputs, so a change made to that
    // dict shows up in both.
    py::class_<RenderOutcome>(module, "RenderResult", "What a render of one audio module gave.")
        .def_readonly("length", &RenderOutcome::length, "Samples rendered.")
        .def_readonly("outputs", &RenderOutcome::outputs,
                      "The audio outputs' samples by pin name, float32 arrays of `length` samples.")
        .def_readonly("streaming", &RenderOutcome::streaming, "Every streaming report, in order (Mark).")
        .def_readonly("sleep", &RenderOutcome::sleep, "The sample of every block in which the module slept.")
        .def_readonly("controls", &RenderOutcome::controls, "Every control output value sent (ControlValue).")
        .def_readonly("report", &RenderOutcome::report,
                      "The report as JSON text, as `semhost run --report` writes it.")
        .def(
            "__getitem__",
            [](const RenderOutcome& outcome, const py::object& name) { return outcome.outputs[name]; },
            py::arg("name"), "An output's samples by pin name.")
        .def("__repr__",
             [](const RenderOutcome& outcome)
             {
                 return "<RenderResult " + std::to_string(outcome.length) + " samples, outputs " +
                        std::string(py::repr(py::list(outcome.outputs.attr("keys")()))) + ">";
             });

    // Reopens the class registered elsewhere instead of declaring it again. The holder type,
    // SharedPack, has to match that registration, since the instance method takes the pack as a
    // shared holder.
    auto packClass = py::reinterpret_borrow<py::class_<Pack, SharedPack>>(module.attr("Pack"));
    packClass.def(
        "render",
        [](Pack& pack, const std::string& identifier, const py::object& inputs, const py::object& values,
           const py::object& events, const py::object& length, double sampleRate, const py::object& blockSize,
           bool flushDenormals, const py::object& audioInputs, const py::object& outputs)
        {
            return renderModule(pack, identifier, inputs, values, events, length, sampleRate, blockSize,
                                flushDenormals, audioInputs, outputs);
        },
        py::arg("identifier"), py::arg("inputs") = py::none(), py::arg("values") = py::none(),
        py::arg("events") = py::none(), py::arg("length") = py::none(), py::arg("sample_rate") = 48000.0,
        py::arg("block_size") = 64, py::arg("flush_denormals") = false, py::arg("audio_inputs") = py::none(),
        py::arg("outputs") = py::none(),
        R"(Renders an audio module offline, as `semhost run` does.

inputs: audio inputs by pin name or index: a number (static at that value) or 1-D samples (streaming
    for their length, then static at 0.0). float32 arrays are read in place, others converted once.
values: control inputs set at sample 0, by pin name or index.
events: (sample, pin, value) tuples: control values at absolute samples.
length: samples to render (default: the longest input, else 48000).
outputs: the audio outputs to return (default: all of them).
The interpreter lock is released while the module renders.)");

    // With __enter__ returning the object itself and __exit__ calling close(), a with statement
    // destroys the module at its end. __exit__ returns nothing, so an exception raised inside the
    // block goes on to the caller.
    py::class_<Instance>(module, "Instance", "One audio module instance, driven block by block.")
        .def_property_readonly("identifier", &Instance::identifier, "The module's identifier.")
        .def_property_readonly("pins", &Instance::pins, "The pins as listed to the module.")
        .def_property_readonly("block_size", &Instance::blockSize, "The most samples one process() takes.")
        .def_property_readonly("sample_rate", &Instance::sampleRate, "The sample rate the module was given.")
        .def_property_readonly("position", &Instance::position, "The absolute sample of the next block.")
        .def_property_readonly("sleeping", &Instance::sleeping, "Whether the module sleeps.")
        .def_property_readonly("process_calls", &Instance::processCalls, "Blocks the module was called for.")
        .def_property_readonly("streaming", &Instance::streaming, "Every streaming report so far (Mark).")
        .def_property_readonly("controls", &Instance::controls, "Every control value sent so far.")
        .def_property_readonly("sleep", &Instance::sleep, "The sample of every block in which it slept.")
        .def_property_readonly("closed", &Instance::closed, "Whether close() was called.")
        .def("schedule", &Instance::schedule, py::arg("sample"), py::arg("pin"), py::arg("value"),
             "Sets a control input at an absolute sample, not before `position`.")
        .def("set", &Instance::set, py::arg("pin"), py::arg("value"),
             "Sets a control input at the start of the next block.")
        .def("process", &Instance::process, py::arg("inputs") = py::none(), py::arg("count") = py::none(),
             R"(Runs the next block and returns its audio outputs by pin name (float32 arrays).

inputs: audio inputs by name or index: `count` samples (streaming) or a number (static). An input left
    out holds its constant, or 0.0 once samples stopped coming.
count: samples in the block, 1 to block_size (default: the length of the samples given, else
    block_size). The interpreter lock is released while the module runs.)")
        .def("close", &Instance::close, "Destroys the module; every later call raises Error.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Instance& instance, const py::args&) { instance.close(); });

    packClass.def(
        "instance",
        [](SharedPack pack, const std::string& identifier, double sampleRate, const py::object& blockSize,
           const py::object& audioInputs, const py::object& values, bool flushDenormals)
        {
            // Python becomes the owner of the instance through the unique_ptr, and the instance
            // receives its own share of the pack.
            return std::make_unique<Instance>(std::move(pack), identifier, sampleRate, blockSize, audioInputs,
                                              values, flushDenormals);
        },
        py::arg("identifier"), py::arg("sample_rate") = 48000.0, py::arg("block_size") = 64,
        py::arg("audio_inputs") = py::none(), py::arg("values") = py::none(),
        py::arg("flush_denormals") = false,
        "Creates an instance of an audio module to drive block by block (values: control inputs at sample "
        "0).");
}

} // namespace semhost::python
