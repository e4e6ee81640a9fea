#include "semhost/render.h"

#include "semhost/error.h"
#include "semhost/utf.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace semhost
{

namespace
{

const PinDescription& pinByIndex(const AudioSession& session, std::int32_t index)
{
    return pinWithIndex(session.pins(), index, session.description().identifier);
}

// What validate() learns of the control values on its one way through them.
struct ControlsSeen
{
    bool inOrder = true;                    // by sample, as they are given
    const ControlSet* pastTheEnd = nullptr; // the first at or past the render's end
    std::vector<std::int32_t> setAtStart;   // the pins given a value at sample 0
};

void validate(const AudioSession& session, const RenderRequest& request, std::int64_t length,
              ControlsSeen& seen)
{
    for (const auto& [index, input] : request.inputs)
    {
        const auto& pin = pinByIndex(session, index);
        checkAudioInputPin(pin);
        if (input.constant && !input.samples.empty())
            throw Error(pinLabel(pin) + " is given both a value and samples");
        if (input.source && (input.constant || !input.samples.empty()))
            throw Error(pinLabel(pin) + " is given both a source and " +
                        (input.constant ? "a value" : "samples"));
        if (input.source ? input.sourceLength < 0 : input.sourceLength != 0)
            throw Error(pinLabel(pin) + " is given a source length of " + std::to_string(input.sourceLength) +
                        (input.source ? " (0 or more samples)" : " but no source"));
    }
    // Values come many to a pin: a pin is looked up and checked when it changes from the value before.
    const PinDescription* pin = nullptr;
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for (const auto& set : request.sets)
    {
        if (!pin || pin->index != set.pin)
        {
            pin = &pinByIndex(session, set.pin);
            checkControlInputPin(*pin);
        }
        if (set.sample < 0)
            throw Error("bad sample " + std::to_string(set.sample) + " for " + pinLabel(*pin) +
                        ": no value is scheduled at a negative sample");
        if (set.sample >= length && !seen.pastTheEnd)
            seen.pastTheEnd = &set;
        seen.inOrder = seen.inOrder && set.sample >= previous;
        previous = set.sample;
        if (set.sample == 0)
            seen.setAtStart.push_back(set.pin);
    }
    std::set<std::int32_t> taken;
    const auto checkOutput = [&](std::int32_t index)
    {
        const auto& output = pinByIndex(session, index);
        checkAudioOutputPin(output);
        // Two captures of one output would each get every block: one file written twice over.
        if (!taken.insert(index).second)
            throw Error(pinLabel(output) + " is asked for twice; an output is captured once");
    };
    for (const auto index : request.outputs)
        checkOutput(index);
    for (const auto& [index, sink] : request.streams)
    {
        checkOutput(index);
        if (!sink)
            throw Error(pinLabel(pinByIndex(session, index)) + " is streamed to nothing");
    }
}

// A request's control values handed to the session in time order (those of one sample in the order
// given, as the schedule would sort them), each block's before the block: the schedule then holds a
// block's worth, not a copy of every value, which for a million values is memory the render would
// first have to be given and then walk through.
class ControlFeed
{
public:
    ControlFeed(const std::vector<ControlSet>& sets, bool inOrder) : sets_(sets)
    {
        if (inOrder)
            return;
        order_.resize(sets.size());
        for (std::size_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return sets[a].sample < sets[b].sample; });
    }

    // Schedules every value before sample `end` not scheduled yet.
    void scheduleBefore(AudioSession& session, std::int64_t end)
    {
        for (; next_ < sets_.size(); ++next_)
        {
            const auto& set = sets_[order_.empty() ? next_ : order_[next_]];
            if (set.sample >= end)
                break;
            session.scheduleValue(set.pin, set.sample, set.value);
        }
    }

private:
    const std::vector<ControlSet>& sets_;
    std::vector<std::size_t> order_; // none when the values come in order
    std::size_t next_ = 0;
};

// The samples an input streams before it turns static: those of its samples or its source.
std::int64_t streamedLength(const AudioInput& input)
{
    return input.source ? input.sourceLength : static_cast<std::int64_t>(input.samples.size());
}

// The next `count` samples of a source input from `start` on, 0.0 past its end, as a samples input has
// them; a source may hand them over in pieces smaller than asked for.
void readSource(const AudioInput& input, float* buffer, std::int64_t start, std::int32_t count,
                const PinDescription& pin)
{
    const auto wanted =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(input.sourceLength - start, 0, count));
    std::int32_t filled = 0;
    while (filled < wanted)
    {
        const auto given = input.source(buffer + filled, wanted - filled);
        if (given <= 0 || given > wanted - filled)
            throw Error("the source of " + pinLabel(pin) + " gave " + std::to_string(given) + " of the " +
                        std::to_string(wanted - filled) + " samples asked for at sample " +
                        std::to_string(start + filled) + " (its length is " +
                        std::to_string(input.sourceLength) + ")");
        filled += given;
    }
    std::fill(buffer + filled, buffer + count, 0.0f);
}

// A control value in the report: a JSON number, bool or string where it is one, else its literal
// (nan, inf) or its bytes as hex:... (unlisted pins, sizes that do not fit the pin's kind).
nlohmann::ordered_json controlValueJson(const Bytes& bytes, const PinDescription* pin)
{
    const auto value = pin ? decodeValue(pin->type, bytes) : std::nullopt;
    if (!value)
        return formatHex(bytes);
    struct ToJson
    {
        const PinDescription& pin;
        const Bytes& bytes;
        nlohmann::ordered_json operator()(float number) const
        {
            if (std::isfinite(number))
                return number;
            return formatValue(pin.type, bytes);
        }
        nlohmann::ordered_json operator()(std::int32_t number) const { return number; }
        nlohmann::ordered_json operator()(bool flag) const { return flag; }
        nlohmann::ordered_json operator()(const std::u16string& text) const { return toUtf8(text); }
        nlohmann::ordered_json operator()(const Bytes& blob) const { return formatHex(blob); }
    };
    return std::visit(ToJson{*pin, bytes}, *value);
}

} // namespace

void scheduleControls(AudioSession& session, const std::vector<ControlSet>& sets)
{
    std::vector<std::int32_t> setAtStart;
    for (const auto& set : sets)
        if (set.sample == 0)
            setAtStart.push_back(set.pin);
    session.scheduleDefaults(setAtStart);
    for (const auto& set : sets)
        session.scheduleValue(set.pin, set.sample, set.value);
}

void checkAudioInputPin(const PinDescription& pin)
{
    if (pin.direction != PinDirection::In || pin.type != PinType::Audio)
        throw Error(pinLabel(pin) + " is not an audio input");
}

void checkControlInputPin(const PinDescription& pin)
{
    if (pin.direction != PinDirection::In)
        throw Error(pinLabel(pin) + " is an output; only inputs can be set");
    if (pin.type == PinType::Audio)
        throw Error(pinLabel(pin) + " is an audio input; feed it with an input instead of setting it");
}

void checkAudioOutputPin(const PinDescription& pin)
{
    if (pin.direction != PinDirection::Out || pin.type != PinType::Audio)
        throw Error(pinLabel(pin) + " is not an audio output");
}

void checkSampleInRender(std::int64_t sample, std::int64_t length)
{
    if (sample >= length)
        throw Error("sample " + std::to_string(sample) + " is past the end of the render (" +
                    describeLength(length) + ")");
}

void checkRenderLength(std::int64_t length)
{
    if (length < 0 || length > maximumRenderLength)
        throw Error("bad length " + std::to_string(length) + " (0 to " + std::to_string(maximumRenderLength) +
                    " samples)");
}

std::string describeLength(std::int64_t length)
{
    if (length <= 0)
        return "0 samples: none is rendered";
    return std::to_string(length) + " samples: 0 to " + std::to_string(length - 1);
}

std::int64_t renderLength(const RenderRequest& request)
{
    if (request.length)
        return *request.length;
    std::int64_t longest = -1;
    for (const auto& [index, input] : request.inputs)
        if (!input.constant)
            longest = std::max(longest, streamedLength(input));
    return longest >= 0 ? longest : defaultRenderLength;
}

RenderResult render(Pack& pack, std::string_view identifier, const RenderRequest& request)
{
    AudioSession session(pack, identifier, request.settings);
    RenderResult result;
    result.length = renderLength(request);
    ControlsSeen controls;
    validate(session, request, result.length, controls);
    // After the length is known: a value at or past the end would never reach the module.
    checkRenderLength(result.length);
    if (controls.pastTheEnd)
        try
        {
            checkSampleInRender(controls.pastTheEnd->sample, result.length);
        }
        catch (const Error& error)
        {
            throw Error("a value for " + pinLabel(pinByIndex(session, controls.pastTheEnd->pin)) + ": " +
                        error.what());
        }

    // At sample 0, after graph start (which the session schedules first): the inputs' streaming
    // states, the defaults of the control pins given no value there, then the control values, each
    // block's before the block.
    session.reserveEvents(2 * session.pins().size());
    static const AudioInput unconnected{0.0f, {}, {}, 0};
    std::vector<std::pair<const PinDescription*, const AudioInput*>> audioInputs;
    for (const auto& pin : session.pins())
    {
        if (pin.direction != PinDirection::In || pin.type != PinType::Audio)
            continue;
        const auto found = request.inputs.find(pin.index);
        const auto* input = found != request.inputs.end() ? &found->second : &unconnected;
        audioInputs.emplace_back(&pin, input);
        if (!input->constant && streamedLength(*input) > 0)
        {
            session.scheduleStreaming(pin.index, 0, true);
            session.scheduleStreaming(pin.index, streamedLength(*input), false);
        }
        else
            session.scheduleStreaming(pin.index, 0, false);
    }
    session.scheduleDefaults(controls.setAtStart);
    ControlFeed feed(request.sets, controls.inOrder);

    std::vector<std::pair<float*, std::vector<float>*>> captures;
    for (const auto index : request.outputs)
    {
        auto& samples = result.outputs[index];
        samples.reserve(static_cast<std::size_t>(result.length));
        captures.emplace_back(session.buffer(index), &samples);
    }
    std::vector<std::pair<float*, const SampleSink*>> streams;
    for (const auto& [index, sink] : request.streams)
        streams.emplace_back(session.buffer(index), &sink);

    {
        DenormalFlush flush(request.flushDenormals);
        const auto blockSize = static_cast<std::int64_t>(request.settings.blockSize);
        for (std::int64_t start = 0; start < result.length; start += blockSize)
        {
            const auto count = static_cast<std::int32_t>(std::min(blockSize, result.length - start));
            for (const auto& [pin, input] : audioInputs)
            {
                float* buffer = session.buffer(pin->index);
                if (input->constant)
                    std::fill(buffer, buffer + count, *input->constant);
                else if (input->source)
                    readSource(*input, buffer, start, count, *pin);
                else
                    for (std::int32_t i = 0; i < count; ++i)
                    {
                        const auto at = static_cast<std::size_t>(start + i);
                        buffer[i] = at < input->samples.size() ? input->samples[at] : 0.0f;
                    }
            }
            feed.scheduleBefore(session, start + count);
            session.processBlock(count);
            if (request.reports)
            {
                request.reports(session.streamingReports(), session.controlOutputs(),
                                session.sleepRequests());
                session.clearReports();
            }
            for (const auto& [buffer, samples] : captures)
                samples->insert(samples->end(), buffer, buffer + count);
            for (const auto& [buffer, sink] : streams)
                (*sink)(buffer, count);
            if (request.progress)
                request.progress(start + count, result.length);
        }
    }

    if (request.reports)
    {
        // What came outside any block (a render of no samples).
        request.reports(session.streamingReports(), session.controlOutputs(), session.sleepRequests());
        session.clearReports();
    }
    result.streaming = session.streamingReports();
    result.controls = session.controlOutputs();
    result.sleep = session.sleepRequests();
    result.allocations = session.allocations();
    return result;
}

std::string renderReportJson(const RenderResult& result, const std::vector<PinDescription>& pins)
{
    std::array<std::string, 3> texts;
    ReportJsonWriter writer(pins, {[&](std::string_view text) { texts[0] += text; },
                                   [&](std::string_view text) { texts[1] += text; },
                                   [&](std::string_view text) { texts[2] += text; }});
    writer.add(result.streaming, result.controls, result.sleep);
    writer.finish();
    return texts[0] + texts[1] + texts[2];
}

namespace
{

// The section names and how each opens, as a JSON dump indented by 2 spaces writes them.
constexpr std::array<const char*, 3> sectionHeads = {
    "{\n  \"streaming\": ", ",\n  \"sleep\": ", ",\n  \"controls\": "};

} // namespace

ReportJsonWriter::ReportJsonWriter(const std::vector<PinDescription>& pins, std::array<Sink, 3> sections)
    : pins_(pins), sections_(std::move(sections))
{
    for (std::size_t s = 0; s < sections_.size(); ++s)
        sections_[s](sectionHeads[s]);
}

void ReportJsonWriter::entry(std::size_t section, const std::string& text)
{
    // One element of an array inside the top object: every line of it indented by four spaces.
    std::string indented = started_[section] ? ",\n    " : "[\n    ";
    for (const char c : text)
    {
        indented += c;
        if (c == '\n')
            indented += "    ";
    }
    started_[section] = true;
    sections_[section](indented);
}

void ReportJsonWriter::add(const std::vector<StreamingReport>& streaming,
                           const std::vector<ControlOutput>& controls, const std::vector<std::int64_t>& sleep)
{
    for (const auto& report : streaming)
        entry(0, nlohmann::ordered_json{{"sample", report.sample},
                                        {"pin", report.pin},
                                        {"streaming", report.streaming}}
                     .dump(2));
    for (const auto sample : sleep)
        entry(1, nlohmann::ordered_json(sample).dump(2));
    for (const auto& output : controls)
        entry(2, nlohmann::ordered_json{{"sample", output.sample},
                                        {"pin", output.pin},
                                        {"value",
                                         controlValueJson(output.value, findPinByIndex(pins_, output.pin))}}
                     .dump(2));
}

void ReportJsonWriter::finish()
{
    for (std::size_t s = 0; s < sections_.size(); ++s)
        sections_[s](started_[s] ? "\n  ]" : "[]");
    sections_[2]("\n}\n");
}

} // namespace semhost
