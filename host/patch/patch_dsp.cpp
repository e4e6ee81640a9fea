// The audio side of a patch: every audio module is an AudioSession, run once per block in dependency
// order. A connection is a shared buffer, never a copy: the input pin is handed the very buffer the
// feeding output writes. What a module reports on an output (streaming or static, control values)
// is carried to every connected input as an event at the reported sample, so a module later in the
// order sees it in the same block. A feedback connection reads the block before, and its events
// arrive one block later.
#include "semhost/patch.h"

#include "semhost/error.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <queue>

namespace semhost
{

namespace
{

struct Target
{
    AudioSession* session = nullptr;
    std::int32_t pin = 0;
    std::int64_t delay = 0; // samples added to the reported position
    std::vector<StreamingReport>* received = nullptr;
};

// A source's samples as a buffer of one block: read from a file, or a value that steps.
class SourceBuffer
{
public:
    SourceBuffer(const PatchSource& source, std::unique_ptr<PatchAudioReader> reader, std::int32_t blockSize)
        : steps_(source.steps), reader_(std::move(reader)), buffer_(static_cast<std::size_t>(blockSize), 0.0f)
    {
    }

    float* data() { return buffer_.data(); }
    // Nothing left to do for later blocks: every step is in the buffer, which holds one value.
    bool settled() const { return !reader_ && !stale_ && next_ == steps_.size(); }
    std::int64_t length() const { return reader_ ? reader_->length() : 0; }
    bool isFile() const { return reader_ != nullptr; }
    const std::vector<std::pair<std::int64_t, float>>& steps() const { return steps_; }

    void fill(std::int64_t start, std::int32_t count)
    {
        if (reader_)
        {
            reader_->read(buffer_.data(), count);
            return;
        }
        // A value that does not step within the block is already in the buffer from the block before.
        const bool stepsHere = next_ < steps_.size() && steps_[next_].first < start + count;
        if (!stale_ && !stepsHere)
            return;
        bool mixed = false;
        for (std::int32_t i = 0; i < count; ++i)
        {
            while (next_ < steps_.size() && steps_[next_].first <= start + i)
            {
                current_ = steps_[next_++].second;
                mixed = mixed || i > 0;
            }
            buffer_[static_cast<std::size_t>(i)] = current_;
        }
        stale_ = mixed || static_cast<std::size_t>(count) < buffer_.size();
    }

private:
    std::vector<std::pair<std::int64_t, float>> steps_;
    std::unique_ptr<PatchAudioReader> reader_;
    std::vector<float> buffer_;
    std::size_t next_ = 0;
    float current_ = 0.0f;
    bool stale_ = true;
};

class Engine;

// Carries one module's reports on to the inputs its outputs feed.
class ModuleRunner final : public AudioSessionObserver
{
public:
    std::unique_ptr<AudioSession> session;
    std::map<std::int32_t, std::vector<Target>> targets; // by output pin
    PatchModuleStats* stats = nullptr;
    bool failed = false;

    void streamingReported(const StreamingReport& report) override
    {
        try
        {
            const auto found = targets.find(report.pin);
            if (found == targets.end())
                return;
            for (const auto& target : found->second)
            {
                const auto sample = std::max(report.sample + target.delay, target.session->position());
                target.session->scheduleStreaming(target.pin, sample, report.streaming);
                target.received->push_back({sample, target.pin, report.streaming});
            }
        }
        catch (...)
        {
            failed = true;
        }
    }

    void controlSent(const ControlOutput& output) override
    {
        try
        {
            const auto found = targets.find(output.pin);
            if (found == targets.end())
                return;
            for (const auto& target : found->second)
            {
                const auto sample = std::max(output.sample + target.delay, target.session->position());
                target.session->scheduleValue(target.pin, sample, output.value);
            }
        }
        catch (...)
        {
            failed = true;
        }
    }
};

struct FeedbackCopy
{
    const float* from;
    std::vector<float> buffer;
};

std::vector<std::size_t> runOrder(const Patch& patch)
{
    const auto count = patch.modules.size();
    std::vector<std::size_t> waiting(count, 0);
    std::vector<std::vector<std::size_t>> next(count);
    for (const auto& connection : patch.connections)
        if (!connection.from.isSource && !connection.feedback && !patch.modules[connection.to.node].gui())
        {
            next[connection.from.node].push_back(connection.to.node);
            ++waiting[connection.to.node];
        }
    // Among the modules that may run, the one written first in the file runs first.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t m = 0; m < count; ++m)
        if (!patch.modules[m].gui() && waiting[m] == 0)
            ready.push(m);
    std::vector<std::size_t> order;
    while (!ready.empty())
    {
        const auto m = ready.top();
        ready.pop();
        order.push_back(m);
        for (const auto target : next[m])
            if (--waiting[target] == 0)
                ready.push(target);
    }
    return order;
}

PlotSignal plotSignal(const PatchEnd& end, const std::vector<ModuleRunner>& runners,
                      const std::vector<std::unique_ptr<SourceBuffer>>& sources, std::int64_t length)
{
    PlotSignal signal;
    signal.label = end.text;
    std::optional<bool> state;
    const auto note = [&](std::int64_t sample, bool streaming)
    {
        if (sample > length || (state && *state == streaming))
            return;
        (streaming ? signal.streamingFrom : signal.staticFrom).push_back(sample);
        state = streaming;
    };
    if (end.isSource)
    {
        const auto& source = *sources[end.node];
        if (source.isFile())
        {
            note(0, source.length() > 0);
            note(source.length(), false);
        }
        else
            note(0, false);
    }
    else
        for (const auto& report : runners[end.node].session->streamingReports())
            if (report.pin == end.pin)
                note(report.sample, report.streaming);
    return signal;
}

} // namespace

std::uint64_t patchBufferBytes(const Patch& patch)
{
    std::uint64_t buffers = patch.sources.size();
    for (const auto& module : patch.modules)
        if (!module.gui())
            for (const auto& pin : module.pins)
                buffers += pin.type == PinType::Audio ? 1 : 0;
    for (const auto& connection : patch.connections)
        buffers += connection.feedback ? 1 : 0;
    return buffers * static_cast<std::uint64_t>(patch.blockSize) * sizeof(float);
}

PatchRenderResult renderPatch(const Patch& patch, PatchIo& io, const PatchRenderOptions& options)
{
    PatchRenderResult result;
    if (const auto bytes = patchBufferBytes(patch); bytes > maximumPatchBufferBytes)
    {
        const auto megabytes = [](std::uint64_t n)
        { return std::to_string((n + (1 << 20) - 1) >> 20) + " MB"; };
        throw Error(patch.source + ": the block buffers would take " + megabytes(bytes) + " (" +
                    std::to_string(bytes / sizeof(float) / static_cast<std::uint64_t>(patch.blockSize)) +
                    " buffers of " + std::to_string(patch.blockSize) +
                    " samples); a patch may take at most " + megabytes(maximumPatchBufferBytes) +
                    ": use a smaller \"block\"");
    }

    // Every input file is opened before any output is created.
    std::vector<std::unique_ptr<SourceBuffer>> sources;
    std::int64_t longest = -1;
    for (const auto& source : patch.sources)
    {
        std::unique_ptr<PatchAudioReader> reader;
        if (!source.file.empty())
        {
            try
            {
                reader = io.openReader(source.file);
            }
            catch (const Error& error)
            {
                throw Error(patch.source + ": " + source.where + ": " + error.what());
            }
            longest = std::max(longest, reader->length());
        }
        sources.push_back(std::make_unique<SourceBuffer>(source, std::move(reader), patch.blockSize));
    }
    result.length = options.length ? *options.length
                    : patch.length ? *patch.length
                    : longest >= 0 ? longest
                                   : defaultRenderLength;
    checkRenderLength(result.length);

    AudioSettings settings;
    settings.sampleRate = patch.sampleRate;
    settings.blockSize = patch.blockSize;
    std::vector<ModuleRunner> runners(patch.modules.size());
    result.modules.resize(patch.modules.size());
    for (std::size_t m = 0; m < patch.modules.size(); ++m)
    {
        const auto& module = patch.modules[m];
        auto& stats = result.modules[m];
        stats.name = module.name;
        stats.identifier = module.description->identifier;
        if (module.gui())
            continue;
        auto moduleSettings = settings;
        moduleSettings.audioInputs = module.audioInputs;
        try
        {
            runners[m].session =
                std::make_unique<AudioSession>(*module.pack, module.description->identifier, moduleSettings);
        }
        catch (const Error& error)
        {
            throw Error(patch.source + ": " + module.where + ": " + error.what());
        }
        runners[m].stats = &stats;
        runners[m].session->setObserver(&runners[m]);
    }

    result.order = runOrder(patch);
    std::vector<std::size_t> place(patch.modules.size(), 0);
    for (std::size_t i = 0; i < result.order.size(); ++i)
        place[result.order[i]] = i;

    std::map<std::pair<std::size_t, std::int32_t>, const PatchConnection*> feeding; // input -> its feed
    for (const auto& connection : patch.connections)
        feeding.emplace(std::make_pair(connection.to.node, connection.to.pin), &connection);

    // Inputs nothing feeds hold their described default, as a source of their own.
    std::vector<std::unique_ptr<SourceBuffer>> defaults;
    std::vector<FeedbackCopy> copies;
    for (std::size_t m : result.order)
    {
        auto& runner = runners[m];
        auto& session = *runner.session;
        const auto& module = patch.modules[m];
        session.reserveEvents(module.values.size() + 2 * module.pins.size());

        // At sample 0, after graph start: the streaming states of the inputs that sources feed, in pin
        // order, then the control values. Inputs fed by modules hear from them while the block runs.
        for (const auto& pin : module.pins)
        {
            if (pin.direction != PinDirection::In || pin.type != PinType::Audio)
                continue;
            const auto fed = feeding.find({m, pin.index});
            const auto* connection = fed == feeding.end() ? nullptr : fed->second;
            SourceBuffer* source = nullptr;
            if (!connection)
            {
                PatchSource value;
                float level = 0.0f;
                if (pin.defaultValue.size() == sizeof level)
                    std::memcpy(&level, pin.defaultValue.data(), sizeof level);
                value.steps.emplace_back(0, level);
                defaults.push_back(std::make_unique<SourceBuffer>(value, nullptr, patch.blockSize));
                source = defaults.back().get();
            }
            else if (connection->from.isSource)
                source = sources[connection->from.node].get();
            else
            {
                auto& from = *runners[connection->from.node].session;
                float* samples = from.buffer(connection->from.pin);
                if (connection->feedback && place[connection->from.node] < place[m])
                {
                    // The feeding module runs first: the previous block must be kept aside.
                    copies.push_back(
                        {samples, std::vector<float>(static_cast<std::size_t>(patch.blockSize), 0.0f)});
                    samples = copies.back().buffer.data();
                }
                session.connectBuffer(pin.index, samples);
                continue;
            }
            session.connectBuffer(pin.index, source->data());
            const auto tell = [&](std::int64_t sample, bool streaming)
            {
                session.scheduleStreaming(pin.index, sample, streaming);
                runner.stats->received.push_back({sample, pin.index, streaming});
            };
            if (source->isFile())
            {
                tell(0, source->length() > 0);
                if (source->length() > 0)
                    tell(source->length(), false);
            }
            else
                for (const auto& step : source->steps())
                    tell(step.first, false);
        }
        scheduleControls(session, module.values);
    }
    for (const auto& connection : patch.connections)
    {
        if (connection.from.isSource || patch.modules[connection.to.node].gui())
            continue;
        Target target;
        target.session = runners[connection.to.node].session.get();
        target.pin = connection.to.pin;
        target.delay = connection.feedback ? patch.blockSize : 0;
        target.received = &result.modules[connection.to.node].received;
        runners[connection.from.node].targets[connection.from.pin].push_back(target);
    }

    const auto signalOf = [&](const PatchEnd& end) -> const float*
    { return end.isSource ? sources[end.node]->data() : runners[end.node].session->buffer(end.pin); };
    const auto opened = [&](const std::string& where, const auto& open)
    {
        try
        {
            return open();
        }
        catch (const Error& error)
        {
            throw Error(patch.source + ": " + where + ": " + error.what());
        }
    };
    std::vector<std::pair<std::unique_ptr<PatchAudioWriter>, const float*>> files;
    for (const auto& sink : patch.files)
        files.emplace_back(opened(sink.where, [&] { return io.openWriter(sink.file, patch.sampleRate); }),
                           signalOf(sink.from));
    std::vector<std::pair<std::unique_ptr<PatchPlotWriter>, std::vector<const float*>>> plots;
    for (const auto& plot : patch.plots)
    {
        std::vector<const float*> signals;
        for (const auto& end : plot.signals)
            signals.push_back(signalOf(end));
        plots.emplace_back(
            opened(plot.where, [&]
                   { return io.openPlot(plot.file, patch.sampleRate, result.length, plot.signals.size()); }),
            std::move(signals));
    }

    // Sources whose buffers still change; a constant leaves the list after its first block.
    std::vector<SourceBuffer*> filling;
    for (auto* list : {&sources, &defaults})
        for (auto& source : *list)
            filling.push_back(source.get());
    {
        DenormalFlush flush(options.flushDenormals);
        const auto blockSize = static_cast<std::int64_t>(patch.blockSize);
        for (std::int64_t start = 0; start < result.length; start += blockSize)
        {
            const auto count = static_cast<std::int32_t>(std::min(blockSize, result.length - start));
            for (auto* source : filling)
                source->fill(start, count);
            filling.erase(
                std::remove_if(filling.begin(), filling.end(), [](SourceBuffer* s) { return s->settled(); }),
                filling.end());
            for (const auto m : result.order)
            {
                auto& runner = runners[m];
                if (runner.session->processBlock(count))
                    ++runner.stats->processed;
                else
                    ++runner.stats->slept;
                if (runner.failed)
                    throw Error("module '" + patch.modules[m].name +
                                "': its reports could not be carried on");
            }
            for (auto& copy : copies)
                std::copy(copy.from, copy.from + count, copy.buffer.begin());
            for (auto& [writer, samples] : files)
                writer->write(samples, count);
            for (auto& [writer, signals] : plots)
                for (std::size_t s = 0; s < signals.size(); ++s)
                    writer->write(s, signals[s], count);
            if (options.progress)
                options.progress(start + count, result.length);
        }
    }

    for (std::size_t m = 0; m < runners.size(); ++m)
        if (runners[m].session)
        {
            result.modules[m].reports = runners[m].session->streamingReports();
            result.modules[m].allocations = runners[m].session->allocations();
        }
    // Plots are drawn first: they are the likelier to fail, and no audio file is in place yet then.
    for (std::size_t p = 0; p < plots.size(); ++p)
    {
        std::vector<PlotSignal> signals;
        for (const auto& end : patch.plots[p].signals)
            signals.push_back(plotSignal(end, runners, sources, result.length));
        plots[p].first->commit(signals);
    }
    for (auto& [writer, samples] : files)
        writer->commit();
    return result;
}

std::string formatPatchStats(const PatchRenderResult& result)
{
    std::size_t width = 6;
    for (const auto& module : result.modules)
        width = std::max(width, module.name.size() + module.identifier.size() + 3);
    std::string text = "module" + std::string(width - 6, ' ') + "  processed      slept  asleep\n";
    for (const auto m : result.order)
    {
        const auto& module = result.modules[m];
        auto name = module.name + " (" + module.identifier + ")";
        name.resize(width, ' ');
        const auto total = module.processed + module.slept;
        const auto percent = total > 0 ? (100 * module.slept + total / 2) / total : 0;
        auto column = [](std::int64_t value, std::size_t size)
        {
            auto digits = std::to_string(value);
            return std::string(digits.size() < size ? size - digits.size() : 0, ' ') + digits;
        };
        text += name + "  " + column(module.processed, 9) + "  " + column(module.slept, 9) + "  " +
                column(percent, 5) + "%\n";
    }
    return text;
}

} // namespace semhost
