// The audio side of a patch: every audio module is an AudioSession, run once per block in dependency
// order. A connection is a shared buffer, never a copy: the input pin is handed the very buffer the
// feeding output writes. What a module reports on an output (streaming or static, control values)
// is carried to every connected input as an event at the reported sample, so a module later in the
// order sees it in the same block. A feedback connection reads the block before, and its events
// arrive one block later. On several threads the same order of calls is kept (renderOnThreads).
#include "semhost/patch.h"

#include "semhost/block_pipeline.h"
#include "semhost/error.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <queue>
#include <set>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define SEMHOST_HAVE_MXCSR 1
#endif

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

// What a module reported during one block, kept for the modules it feeds and for the caller's
// thread when blocks run on several threads. Reused for a later block, so that once it has grown to
// what a block reports nothing is allocated; it is cleared only when the later block reports
// something, as a count beside it (one of a dense row, cheap to look at every block) says whether
// it holds that block's reports.
struct ReportedBlock
{
    struct Entry
    {
        bool control = false;
        bool streaming = false;
        std::int32_t pin = 0;
        std::int64_t sample = 0;
        std::size_t offset = 0; // a control value's bytes in `values`
        std::size_t size = 0;
    };
    std::vector<Entry> entries;
    Bytes values;

    void clear()
    {
        entries.clear();
        values.clear();
    }
};

// Carries one module's reports on to the inputs its outputs feed.
class ModuleRunner final : public AudioSessionObserver
{
public:
    std::unique_ptr<AudioSession> session;
    std::map<std::int32_t, std::vector<Target>> targets; // by output pin
    PatchModuleStats* stats = nullptr;
    bool failed = false;
    // On several threads the reports are only kept here, `recorded` counting them; the modules fed
    // replay them on their own thread before their block (see renderOnThreads).
    ReportedBlock* recording = nullptr;
    std::uint32_t* recorded = nullptr;

    bool fresh = false; // nothing recorded yet for this block

    void record(const ReportedBlock::Entry& entry, const Bytes& value)
    {
        if (fresh)
        {
            recording->clear();
            fresh = false;
        }
        recording->entries.push_back(entry);
        recording->values.insert(recording->values.end(), value.begin(), value.end());
        *recorded = static_cast<std::uint32_t>(recording->entries.size());
    }

    void streamingReported(const StreamingReport& report) override
    {
        try
        {
            if (recording)
            {
                record({false, report.streaming, report.pin, report.sample, 0, 0}, {});
                return;
            }
            const auto found = targets.find(report.pin);
            if (found == targets.end())
                return;
            for (const auto& target : found->second)
            {
                const auto sample = std::max(report.sample + target.delay, target.session->position());
                target.session->scheduleStreaming(target.pin, sample, report.streaming);
                if (target.received)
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
            if (recording)
            {
                const auto offset = fresh ? 0 : recording->values.size();
                record({true, false, output.pin, output.sample, offset, output.value.size()}, output.value);
                return;
            }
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
    std::size_t producer; // the module whose output is kept aside
    std::size_t consumer;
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

// Where a plotted signal's streaming state changed, noted as its module reports it.
struct Marks
{
    PlotSignal signal;
    std::optional<bool> state;

    void note(std::int64_t sample, bool streaming, std::int64_t length)
    {
        if (sample > length || (state && *state == streaming))
            return;
        (streaming ? signal.streamingFrom : signal.staticFrom).push_back(sample);
        state = streaming;
    }
};

// What becomes of the streaming reports the modules make, taken as they are made (block after block,
// in run order within a block) so that a long render holds none of them unless it is asked to: each
// is handed to options.reported, noted for the plots, and kept in the result only with
// options.keepReports.
class ReportSink
{
public:
    ReportSink(const Patch& patch, const PatchRenderOptions& options, PatchRenderResult& result)
        : options_(options), result_(result), watched_(patch.modules.size()), marks_(patch.plots.size())
    {
        for (std::size_t p = 0; p < patch.plots.size(); ++p)
            for (const auto& end : patch.plots[p].signals)
            {
                if (!end.isSource)
                    watched_[end.node].push_back({end.pin, p, marks_[p].size()});
                marks_[p].emplace_back().signal.label = end.text;
            }
    }

    // Whether anyone wants the module's reports at all.
    bool wanted(std::size_t module) const
    {
        return options_.reported || options_.keepReports || !watched_[module].empty();
    }

    void take(std::size_t module, const StreamingReport& report)
    {
        if (options_.reported)
            options_.reported(module, report);
        if (options_.keepReports)
            result_.modules[module].reports.push_back(report);
        for (const auto& watch : watched_[module])
            if (watch.pin == report.pin)
                marks_[watch.plot][watch.signal].note(report.sample, report.streaming, result_.length);
    }

    // A plot's signals: a module's output as its reports said, a source from what it is.
    std::vector<PlotSignal> signals(const Patch& patch, std::size_t plot,
                                    const std::vector<std::unique_ptr<SourceBuffer>>& sources)
    {
        std::vector<PlotSignal> signals;
        for (std::size_t s = 0; s < marks_[plot].size(); ++s)
        {
            auto& marks = marks_[plot][s];
            const auto& end = patch.plots[plot].signals[s];
            if (end.isSource)
            {
                const auto& source = *sources[end.node];
                if (source.isFile())
                {
                    marks.note(0, source.length() > 0, result_.length);
                    marks.note(source.length(), false, result_.length);
                }
                else
                    marks.note(0, false, result_.length);
            }
            signals.push_back(std::move(marks.signal));
        }
        return signals;
    }

private:
    struct Watch
    {
        std::int32_t pin;
        std::size_t plot;
        std::size_t signal;
    };
    const PatchRenderOptions& options_;
    PatchRenderResult& result_;
    std::vector<std::vector<Watch>> watched_; // per module
    std::vector<std::vector<Marks>> marks_;   // per plot and signal
};

// The floating-point mode of the thread that asked for the render (rounding, denormals flushed or
// not), taken over by every worker: a module's arithmetic must not depend on the thread it runs on.
class FloatMode
{
public:
    FloatMode()
    {
        std::fegetenv(&environment_);
#ifdef SEMHOST_HAVE_MXCSR
        control_ = _mm_getcsr();
#endif
    }

    void apply() const
    {
        std::fesetenv(&environment_);
#ifdef SEMHOST_HAVE_MXCSR
        _mm_setcsr(control_);
#endif
    }

private:
    std::fenv_t environment_{};
    unsigned int control_ = 0;
};

using FileSinks = std::vector<std::pair<std::unique_ptr<PatchAudioWriter>, const float*>>;
using PlotSinks = std::vector<std::pair<std::unique_ptr<PatchPlotWriter>, std::vector<const float*>>>;
using Clock = std::chrono::steady_clock;

// One render in progress, as both ways of running its blocks see it.
struct Render
{
    const Patch& patch;
    const PatchRenderOptions& options;
    PatchRenderResult& result;
    std::vector<ModuleRunner>& runners;
    std::vector<std::unique_ptr<SourceBuffer>>& sources;
    std::vector<SourceBuffer*>& filling; // the sources (the constant ones too) whose buffers may change
    std::vector<FeedbackCopy>& copies;
    FileSinks& files;
    PlotSinks& plots;
    ReportSink& reports;

    std::int64_t blockSize() const { return patch.blockSize; }
    std::int64_t blocks() const { return (result.length + blockSize() - 1) / blockSize(); }
    std::int32_t countOf(std::int64_t block) const
    {
        return static_cast<std::int32_t>(std::min(blockSize(), result.length - block * blockSize()));
    }
};

// Blocks [from, to) on the calling thread, every module in run order. With `costs` (one per module in
// run order), each module's time is added to its entry.
void renderAlone(Render& render, std::int64_t from, std::int64_t to, std::vector<double>* costs)
{
    const auto& order = render.result.order;
    for (auto block = from; block < to; ++block)
    {
        const auto start = block * render.blockSize();
        const auto count = render.countOf(block);
        for (auto* source : render.filling)
            source->fill(start, count);
        render.filling.erase(std::remove_if(render.filling.begin(), render.filling.end(),
                                            [](SourceBuffer* s) { return s->settled(); }),
                             render.filling.end());
        auto began = costs ? Clock::now() : Clock::time_point{};
        for (std::size_t i = 0; i < order.size(); ++i)
        {
            const auto m = order[i];
            auto& runner = render.runners[m];
            auto& session = *runner.session;
            if (session.processBlock(count))
                ++runner.stats->processed;
            else
                ++runner.stats->slept;
            if (runner.failed)
                throw Error("module '" + render.patch.modules[m].name +
                            "': its reports could not be carried on");
            for (const auto& report : session.streamingReports())
                render.reports.take(m, report);
            session.clearReports();
            if (costs)
            {
                const auto now = Clock::now();
                (*costs)[i] += std::chrono::duration<double>(now - began).count();
                began = now;
            }
        }
        for (auto& copy : render.copies)
            std::copy(copy.from, copy.from + count, copy.buffer.begin());
        for (auto& [writer, samples] : render.files)
            writer->write(samples, count);
        for (auto& [writer, signals] : render.plots)
            for (std::size_t s = 0; s < signals.size(); ++s)
                writer->write(s, signals[s], count);
        if (render.options.progress)
            render.options.progress(start + count, render.result.length);
    }
}

// How much a render on threads takes in, from what the first blocks cost on one thread.
struct Measured
{
    std::vector<double> costs; // seconds per module in run order, over `blocks` blocks
    std::int64_t blocks = 0;

    // Seconds a block of the whole patch takes on one thread; 0 when nothing was measured.
    double perBlock() const
    {
        double total = 0.0;
        for (const auto cost : costs)
            total += cost;
        return blocks > 0 ? total / static_cast<double>(blocks) : 0.0;
    }
};

// The work a thread of its own must have per block to gain more than the hand-over costs it: a run's
// blocks copied into and out of rings, the reports kept per block, a batch taken and given back, and
// the modules' state moving from core to core.
constexpr double workPerThread = 4e-6;
// A batch of blocks a thread takes of one run: enough work that taking it costs little beside it.
constexpr double workPerBatch = 25e-6;
// How far the threads may drift apart, in time: rings deep enough for a thread the machine stops
// for a moment not to hold up the others at once.
constexpr double driftTime = 2e-3;

// The blocks [from, blocks) of a render on several threads; the calling thread reads the sources
// and writes the files, plots and reports, always in block order, and runs modules while it waits.
//
// The modules in run order are the nodes of a BlockPipeline, which cuts them into runs of about equal
// cost (as measured) and hands the runs to whichever thread is free, a batch of blocks at a time.
// A connection from P to C makes C's block b wait for P's block b (or b - 1 when P runs after C, over
// a feedback connection). Within one run a connection stays the one shared buffer it is on one
// thread. Between runs P's output is copied after each block into a ring of block buffers that C
// reads, and P's block b waits until C is done with the block the ring held before; the ring's depth
// is how far the runs may drift apart. What a module reports is kept per block in a ring alike;
// the modules it feeds replay it before their block, in the order one thread would have scheduled
// it. Changing sources are filled ahead into rings, and the signals written or plotted are copied
// into rings behind, which the calling thread empties half a ring at a time. False, having done
// nothing, when the patch does not divide (a single run) or its rings would not fit.
bool renderOnThreads(Render& render, std::size_t threads, const Measured& measured, std::int64_t from)
{
    const auto& patch = render.patch;
    auto& result = render.result;
    auto& runners = render.runners;
    const auto& order = result.order;
    const auto nodes = order.size();
    const auto blockSize = render.blockSize();
    const auto length = result.length;
    const auto blocks = render.blocks();
    const auto countOf = [&](std::int64_t block) { return render.countOf(block); };
    std::vector<std::size_t> place(patch.modules.size(), 0);
    for (std::size_t i = 0; i < nodes; ++i)
        place[order[i]] = i;

    BlockPipeline::Cut cut;
    const auto perBlock = measured.perBlock();
    if (perBlock > 0.0)
        // A module asleep costs next to nothing, but it is still a call and a look at its inputs.
        for (const auto cost : measured.costs)
            cut.weights.push_back(cost / static_cast<double>(measured.blocks) + 20e-9);
    // A feedback ring cut in two could only run its halves in turn. (Threads asked for, not fitted,
    // cut it all the same: how tests reach the hand-over over a feedback connection.)
    if (render.options.fitJobs)
        for (const auto& connection : patch.connections)
            if (!connection.from.isSource && !patch.modules[connection.to.node].gui() &&
                place[connection.from.node] > place[connection.to.node])
                cut.together.emplace_back(place[connection.to.node], place[connection.from.node]);
    BlockPipeline pipeline(nodes, threads, cut);
    if (pipeline.threads() < 2)
        return false;
    const auto runOf = [&](std::size_t module) { return pipeline.runOf(place[module]); };
    const auto audioOutput = [&](const PatchEnd& end)
    {
        const auto& pins = patch.modules[end.node].pins;
        return !end.isSource && std::any_of(pins.begin(), pins.end(),
                                            [&](const PinDescription& pin)
                                            { return pin.index == end.pin && pin.type == PinType::Audio; });
    };

    std::set<std::pair<std::size_t, std::int32_t>> ringed;
    for (const auto& connection : patch.connections)
        if (audioOutput(connection.from) && !patch.modules[connection.to.node].gui() &&
            runOf(connection.from.node) != runOf(connection.to.node))
            ringed.emplace(connection.from.node, connection.from.pin);
    for (const auto& sink : patch.files)
        if (!sink.from.isSource)
            ringed.emplace(sink.from.node, sink.from.pin);
    for (const auto& plot : patch.plots)
        for (const auto& end : plot.signals)
            if (!end.isSource)
                ringed.emplace(end.node, end.pin);
    auto ringCount = static_cast<std::int64_t>(ringed.size());
    for (const auto& source : render.sources)
        ringCount += source->isFile() || source->steps().size() > 1 ? 1 : 0;
    const auto ringBlocks = static_cast<std::int64_t>(maximumPatchBufferBytes / 4 / sizeof(float)) /
                            (std::max<std::int64_t>(ringCount, 1) * blockSize);
    // A ring of fewer than two blocks could not hold the block a feedback connection reads while the
    // next is written: such a render runs on one thread.
    if (ringBlocks < 2)
        return false;
    // A batch worth taking; rings deep enough for the threads to drift apart by driftTime and for the
    // calling thread to be woken only every so many blocks, bounded in memory for large blocks and
    // large patches.
    const auto runCost = perBlock / static_cast<double>(pipeline.runs());
    auto batch = runCost > 0.0
                     ? std::clamp<std::int64_t>(static_cast<std::int64_t>(workPerBatch / runCost) + 1, 1, 64)
                     : 8;
    const auto drift =
        perBlock > 0.0
            ? static_cast<std::int64_t>(driftTime / (perBlock / static_cast<double>(pipeline.threads()))) + 1
            : 256;
    // A power of two, so that a block's slot is a mask away.
    const auto depth =
        static_cast<std::int64_t>(std::bit_floor(static_cast<std::uint64_t>(std::clamp<std::int64_t>(
            std::min({std::max(drift, 8 * batch), (std::int64_t{1} << 18) / blockSize,
                      (std::int64_t{1} << 24) /
                          static_cast<std::int64_t>(nodes * (sizeof(ReportedBlock) + sizeof(std::uint32_t))),
                      ringBlocks}),
            2, 4096))));
    const auto mask = depth - 1;
    batch = std::clamp<std::int64_t>(batch, 1, std::max<std::int64_t>(1, depth / 4));
    pipeline.setBatch(batch);
    const auto half = std::max<std::int64_t>(1, depth / 2);
    // Where a block's samples are in a ring (block -1 too: the last slot).
    const auto slotOf = [&](std::int64_t block)
    { return static_cast<std::size_t>((block & mask) * blockSize); };
    struct Feed
    {
        std::size_t producer = 0;
        std::int64_t lag = 0; // 1: the producer runs later in the order, its block before is replayed
        std::vector<std::pair<std::int32_t, Target>> targets; // by the producer's output pin
    };
    struct Ring
    {
        const float* from = nullptr; // a module's output; null for a source
        SourceBuffer* source = nullptr;
        std::vector<float> slots;
    };
    struct RingInput
    {
        std::int32_t pin;
        std::size_t ring;
        std::int64_t lag; // 1 over a feedback connection: the block before
    };
    struct Plan
    {
        std::vector<Feed> feeds;
        std::vector<RingInput> ringInputs;
        std::vector<FeedbackCopy*> copies;
        std::vector<std::size_t> copiedOut; // rings this module's outputs are copied into
    };
    std::vector<Plan> plans(nodes);
    std::vector<Ring> rings;
    std::map<const SourceBuffer*, std::size_t> sourceRings;
    std::map<std::pair<std::size_t, std::int32_t>, std::size_t> outputRings;
    const auto outputRing = [&](std::size_t module, std::int32_t pin)
    {
        const auto key = std::make_pair(module, pin);
        if (const auto found = outputRings.find(key); found != outputRings.end())
            return found->second;
        Ring ring;
        ring.from = runners[module].session->buffer(pin);
        ring.slots.assign(static_cast<std::size_t>(depth * blockSize), 0.0f);
        rings.push_back(std::move(ring));
        plans[place[module]].copiedOut.push_back(rings.size() - 1);
        return outputRings[key] = rings.size() - 1;
    };
    struct Reports
    {
        std::vector<ReportedBlock> blocks;
        std::vector<std::uint32_t> counts; // of the entries in blocks[slot] that are the slot's block's
    };
    std::vector<Reports> reported(patch.modules.size());
    for (const auto m : order)
    {
        reported[m].blocks.resize(static_cast<std::size_t>(depth));
        reported[m].counts.assign(static_cast<std::size_t>(depth), 0);
    }
    // The reports of a module's block, or null when it reported nothing.
    const auto reportsOf = [&](std::size_t module, std::int64_t block) -> const ReportedBlock*
    {
        const auto slot = static_cast<std::size_t>(block & mask);
        return reported[module].counts[slot] == 0 ? nullptr : &reported[module].blocks[slot];
    };

    for (const auto& connection : patch.connections)
    {
        if (connection.from.isSource || patch.modules[connection.to.node].gui())
            continue;
        const auto producer = connection.from.node;
        const auto consumer = connection.to.node;
        const std::int64_t lag = place[producer] < place[consumer] ? 0 : 1;
        const std::int64_t delayed = connection.feedback ? 1 : 0;
        pipeline.require(place[consumer], place[producer], lag);
        if (audioOutput(connection.from) && runOf(producer) != runOf(consumer))
            plans[place[consumer]].ringInputs.push_back(
                {connection.to.pin, outputRing(producer, connection.from.pin), delayed});
        // The producer's block b overwrites its reports' (and a ring's) block b - depth.
        if (runOf(producer) != runOf(consumer))
            pipeline.require(place[producer], place[consumer], depth - delayed);
        auto& feeds = plans[place[consumer]].feeds;
        auto feed =
            std::find_if(feeds.begin(), feeds.end(), [&](const Feed& f) { return f.producer == producer; });
        if (feed == feeds.end())
            feed = feeds.insert(feeds.end(), Feed{producer, lag, {}});
        Target target;
        target.session = runners[consumer].session.get();
        target.pin = connection.to.pin;
        target.delay = connection.feedback ? blockSize : 0;
        target.received = render.options.keepReports ? &result.modules[consumer].received : nullptr;
        feed->targets.emplace_back(connection.from.pin, target);
    }
    // One thread schedules what the blocks before the current one reported first, then the current
    // block's, each in run order.
    for (auto& plan : plans)
        std::stable_sort(plan.feeds.begin(), plan.feeds.end(),
                         [&](const Feed& a, const Feed& b)
                         { return a.lag != b.lag ? a.lag > b.lag : place[a.producer] < place[b.producer]; });
    // A feedback copy between two runs is the ring's block before.
    for (auto& copy : render.copies)
        if (runOf(copy.producer) == runOf(copy.consumer))
            plans[place[copy.producer]].copies.push_back(&copy);

    // The first block of every source; those that still change after it get a ring.
    for (auto* source : render.filling)
        source->fill(from * blockSize, countOf(from));
    for (const auto& source : render.sources)
        if (!source->settled())
        {
            sourceRings[source.get()] = rings.size();
            Ring ring;
            ring.source = source.get();
            ring.slots.assign(static_cast<std::size_t>(depth * blockSize), 0.0f);
            std::copy(source->data(), source->data() + countOf(from), ring.slots.begin() + slotOf(from));
            rings.push_back(std::move(ring));
        }
    // After blocks on one thread, a feedback connection between runs reads the block before from the
    // ring: the output as it stands.
    if (from > 0)
        for (auto& ring : rings)
            if (ring.from)
                std::copy(ring.from, ring.from + blockSize, ring.slots.begin() + slotOf(from - 1));
    const auto filled = pipeline.addCounter();
    const auto drained = pipeline.addCounter();
    for (const auto& connection : patch.connections)
        if (connection.from.isSource && !patch.modules[connection.to.node].gui())
            if (const auto found = sourceRings.find(render.sources[connection.from.node].get());
                found != sourceRings.end())
            {
                plans[place[connection.to.node]].ringInputs.push_back({connection.to.pin, found->second, 0});
                pipeline.requireCounter(place[connection.to.node], filled, 1);
            }
    // Its reports, and the signals copied behind, are read by the calling thread.
    for (std::size_t node = 0; node < nodes; ++node)
        pipeline.requireCounter(node, drained, 1 - depth);

    // Where the calling thread finds a written or plotted signal's block.
    struct Signal
    {
        std::optional<std::size_t> ring;
        const float* fixed = nullptr;
    };
    const auto signalOf = [&](const PatchEnd& end, const float* fixed)
    {
        if (!end.isSource)
            return Signal{outputRing(end.node, end.pin), fixed};
        const auto found = sourceRings.find(render.sources[end.node].get());
        return Signal{found == sourceRings.end() ? std::nullopt : std::optional(found->second), fixed};
    };
    std::vector<Signal> fileSignals;
    for (std::size_t f = 0; f < render.files.size(); ++f)
        fileSignals.push_back(signalOf(patch.files[f].from, render.files[f].second));
    std::vector<std::vector<Signal>> plotSignals(render.plots.size());
    for (std::size_t p = 0; p < render.plots.size(); ++p)
        for (std::size_t s = 0; s < patch.plots[p].signals.size(); ++s)
            plotSignals[p].push_back(signalOf(patch.plots[p].signals[s], render.plots[p].second[s]));
    const auto samplesOf = [&](const Signal& signal, std::int64_t block)
    { return signal.ring ? rings[*signal.ring].slots.data() + slotOf(block) : signal.fixed; };

    // Before a module's block: what its feeds reported since its block before.
    const auto replay = [&](std::size_t node, std::int64_t block)
    {
        auto& session = *runners[order[node]].session;
        for (const auto& feed : plans[node].feeds)
        {
            if (block < feed.lag || block - feed.lag >= blocks)
                continue;
            const auto* reports = reportsOf(feed.producer, block - feed.lag);
            if (!reports)
                continue;
            const auto& kept = *reports;
            for (const auto& entry : kept.entries)
                for (const auto& [pin, target] : feed.targets)
                {
                    if (pin != entry.pin)
                        continue;
                    const auto sample = std::max(entry.sample + target.delay, session.position());
                    if (entry.control)
                    {
                        const auto first = kept.values.begin() + static_cast<std::ptrdiff_t>(entry.offset);
                        session.scheduleValue(target.pin, sample,
                                              Bytes(first, first + static_cast<std::ptrdiff_t>(entry.size)));
                    }
                    else
                    {
                        session.scheduleStreaming(target.pin, sample, entry.streaming);
                        if (target.received)
                            target.received->push_back({sample, target.pin, entry.streaming});
                    }
                }
        }
    };
    const auto run = [&](std::size_t node, std::int64_t block)
    {
        const auto m = order[node];
        auto& runner = runners[m];
        auto& session = *runner.session;
        const auto& plan = plans[node];
        replay(node, block);
        for (const auto& input : plan.ringInputs)
            if (session.setBuffer(input.pin, rings[input.ring].slots.data() + slotOf(block - input.lag)) !=
                gmpi::MP_OK)
                throw Error("module '" + patch.modules[m].name + "' refused a buffer for pin " +
                            std::to_string(input.pin));
        for (auto* copy : plan.copies)
            std::copy(copy->from, copy->from + blockSize, copy->buffer.begin());
        const auto slot = static_cast<std::size_t>(block & mask);
        runner.recording = &reported[m].blocks[slot];
        runner.recorded = &reported[m].counts[slot];
        runner.fresh = true;
        // Written only when it changes: the modules fed, on other threads, read it every block.
        if (*runner.recorded != 0)
            *runner.recorded = 0;
        const auto count = countOf(block);
        if (session.processBlock(count))
            ++runner.stats->processed;
        else
            ++runner.stats->slept;
        if (runner.failed)
            throw Error("module '" + patch.modules[m].name + "': its reports could not be carried on");
        // What it reported is in the ring of reports; the calling thread takes it from there.
        session.clearReports();
        for (const auto ring : plan.copiedOut)
            std::copy(rings[ring].from, rings[ring].from + count, rings[ring].slots.begin() + slotOf(block));
    };

    std::vector<std::size_t> reportedModules; // in run order, those whose reports anyone takes
    for (const auto m : order)
        if (render.reports.wanted(m))
            reportedModules.push_back(m);

    const FloatMode mode;
    std::int64_t prepared = from + 1;
    const auto fillUpTo = [&](std::int64_t upTo)
    {
        for (; prepared < std::min(upTo, blocks); ++prepared)
            for (auto& ring : rings)
                if (ring.source)
                {
                    const auto count = countOf(prepared);
                    ring.source->fill(prepared * blockSize, count);
                    std::copy(ring.source->data(), ring.source->data() + count,
                              ring.slots.begin() + slotOf(prepared));
                }
        pipeline.publish(filled, prepared);
    };
    fillUpTo(from + depth);
    pipeline.publish(drained, from);
    pipeline.start(
        blocks, run, [&](std::size_t) { mode.apply(); }, {}, from);
    try
    {
        for (auto done = from; done < blocks;)
        {
            const auto target = std::min(blocks, done + half);
            if (!pipeline.waitFinished(target))
                break;
            for (; done < target; ++done)
            {
                const auto count = countOf(done);
                for (std::size_t f = 0; f < render.files.size(); ++f)
                    render.files[f].first->write(samplesOf(fileSignals[f], done), count);
                for (std::size_t p = 0; p < render.plots.size(); ++p)
                    for (std::size_t s = 0; s < plotSignals[p].size(); ++s)
                        render.plots[p].first->write(s, samplesOf(plotSignals[p][s], done), count);
                for (const auto m : reportedModules)
                    if (const auto* reports = reportsOf(m, done))
                        for (const auto& entry : reports->entries)
                            if (!entry.control)
                                render.reports.take(m, {entry.sample, entry.pin, entry.streaming});
                if (render.options.progress)
                    render.options.progress(done * blockSize + count, length);
            }
            pipeline.publish(drained, done);
            fillUpTo(done + depth);
        }
    }
    catch (...)
    {
        pipeline.cancel();
        try
        {
            pipeline.finish();
        }
        catch (...)
        {
            // The calling thread's failure is the one to report; a module's that it cut short is not.
        }
        throw;
    }
    pipeline.finish();
    result.threads = pipeline.activity();
    for (std::size_t r = 0; r < pipeline.runs(); ++r)
        result.runs.push_back(pipeline.run(r));
    // One thread carries the last block's reports over feedback connections on too, to a block that
    // never comes; the modules fed are told all the same.
    for (std::size_t node = 0; node < nodes; ++node)
        replay(node, blocks);
    return true;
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
                    copies.push_back({samples,
                                      std::vector<float>(static_cast<std::size_t>(patch.blockSize), 0.0f),
                                      connection->from.node, m});
                    samples = copies.back().buffer.data();
                }
                session.connectBuffer(pin.index, samples);
                continue;
            }
            session.connectBuffer(pin.index, source->data());
            const auto tell = [&](std::int64_t sample, bool streaming)
            {
                session.scheduleStreaming(pin.index, sample, streaming);
                if (options.keepReports)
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
        target.received = options.keepReports ? &result.modules[connection.to.node].received : nullptr;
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
    ReportSink reports(patch, options, result);
    Render render{patch, options, result, runners, sources, filling, copies, files, plots, reports};
    {
        DenormalFlush flush(options.flushDenormals);
        const auto blocks = render.blocks();
        std::int64_t done = 0;
        const auto jobs = std::min(options.jobs, result.order.size());
        if (jobs > 1 && blocks > 0)
        {
            // The first blocks on this thread, each module's time measured: what the patch costs says
            // how many threads it has work for and where to cut it. One thread's order of calls is one
            // the threads keep, so the blocks agree wherever the hand-over falls.
            Measured measured;
            measured.costs.assign(result.order.size(), 0.0);
            auto measuring = std::min<std::int64_t>(32, blocks / 4);
            if (measuring > 1)
            {
                // The first block is the modules' first call; the others show what they cost.
                renderAlone(render, 0, 1, nullptr);
                renderAlone(render, 1, measuring, &measured.costs);
                measured.blocks = measuring - 1;
            }
            else
                measuring = 0;
            done = measuring;
            auto threads = jobs;
            if (options.fitJobs)
                threads = std::clamp<std::size_t>(
                    static_cast<std::size_t>(measured.perBlock() / workPerThread), 1, jobs);
            if (threads > 1 && done < blocks && renderOnThreads(render, threads, measured, done))
                done = blocks;
        }
        renderAlone(render, done, blocks, nullptr);
    }

    for (std::size_t m = 0; m < runners.size(); ++m)
        if (runners[m].session)
            result.modules[m].allocations = runners[m].session->allocations();
    // Plots are drawn first: they are the likelier to fail, and no audio file is in place yet then.
    for (std::size_t p = 0; p < plots.size(); ++p)
        plots[p].first->commit(reports.signals(patch, p, sources));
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
