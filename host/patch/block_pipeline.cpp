#include "semhost/block_pipeline.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <immintrin.h>
#define SEMHOST_PAUSE() _mm_pause()
#else
#define SEMHOST_PAUSE() ((void)0)
#endif

namespace semhost
{

namespace
{

// Long enough to ride out the jitter of a thread that is a little behind (waking a sleeping thread
// takes tens of microseconds on a virtual machine), short enough that a pipeline waiting for its
// caller, or for a thread the machine has stopped, leaves the core to others.
constexpr auto spinTime = std::chrono::microseconds(50);

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point began)
{
    return std::chrono::duration<double>(Clock::now() - began).count();
}

} // namespace

BlockPipeline::BlockPipeline(std::size_t nodes, std::size_t threads, Cut cut)
    : nodes_(nodes), runOf_(nodes, 0)
{
    auto& weights = cut.weights;
    if (!weights.empty() && weights.size() != nodes)
        throw std::logic_error("one weight per node");
    if (weights.empty())
        weights.assign(nodes, 1.0);
    threads = std::max<std::size_t>(1, threads);
    const auto wanted = std::clamp<std::size_t>(cut.runs > 0   ? cut.runs
                                                : threads == 1 ? 1
                                                               : 3 * threads,
                                                1, std::max<std::size_t>(nodes, 1));
    // A cut at position p falls between nodes p - 1 and p; one inside a span kept together moves to the
    // nearest position outside every such span, or is left out when there is none.
    std::vector<bool> blocked(nodes + 1, false);
    for (const auto& [first, last] : cut.together)
        for (auto p = first + 1; p <= std::min(last, nodes); ++p)
            blocked[p] = true;
    std::vector<double> before(nodes + 1, 0.0);
    std::partial_sum(weights.begin(), weights.end(), before.begin() + 1);
    const double total = before.back();
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < wanted; ++k)
    {
        const double ideal = total * static_cast<double>(k) / static_cast<double>(wanted);
        auto p =
            static_cast<std::size_t>(std::lower_bound(before.begin(), before.end(), ideal) - before.begin());
        // The node that straddles the cut goes to whichever side it overlaps more.
        if (p > 0 && ideal - before[p - 1] < before[p] - ideal)
            --p;
        p = std::clamp<std::size_t>(p, cuts.back() + 1, nodes);
        const auto allowed = [&](std::size_t q) { return q > cuts.back() && q < nodes && !blocked[q]; };
        if (!allowed(p))
        {
            auto found = nodes;
            for (std::size_t step = 1; step < nodes && found == nodes; ++step)
                if (p + step < nodes && allowed(p + step))
                    found = p + step;
                else if (p >= step && allowed(p - step))
                    found = p - step;
            p = found;
        }
        if (p < nodes)
            cuts.push_back(p);
    }
    cuts.push_back(nodes);
    for (std::size_t r = 0; nodes > 0 && r + 1 < cuts.size(); ++r)
    {
        for (auto node = cuts[r]; node < cuts[r + 1]; ++node)
            runOf_[node] = r;
        segments_.emplace_back(cuts[r], cuts[r + 1]);
    }
    threads_ = std::max<std::size_t>(1, std::min(threads, segments_.size()));
    runs_ = std::vector<Run>(segments_.size());
    waits_.resize(segments_.size());
    parkers_ = std::vector<Parker>(threads_);
    counting_ = std::vector<Counting>(threads_);
    failures_.resize(threads_);
}

BlockPipeline::~BlockPipeline()
{
    if (started_)
    {
        cancel();
        for (auto& worker : workers_)
            if (worker.joinable())
                worker.join();
    }
}

void BlockPipeline::require(std::size_t node, std::size_t on, std::int64_t lag)
{
    if (started_ || node >= nodes_ || on >= nodes_)
        throw std::logic_error("a requirement names no node, or comes after start");
    if (lag < 0 || (lag == 0 && on >= node))
        throw std::logic_error("a node can only wait for an earlier block or an earlier node");
    // Within one run the order of its nodes, block after block, already keeps the requirement.
    const auto index = runOf_[node];
    if (index == runOf_[on])
        return;
    auto& waits = waits_[index];
    const auto* counter = &runs_[runOf_[on]].done;
    // Run `on`'s count is of blocks it has finished: block b needs it at b - lag + 1.
    const auto offset = 1 - lag;
    for (auto& wait : waits)
        if (wait.counter == counter)
        {
            wait.offset = std::max(wait.offset, offset);
            return;
        }
    waits.push_back({counter, offset});
}

std::size_t BlockPipeline::addCounter()
{
    if (started_)
        throw std::logic_error("counters are added before start");
    counters_.emplace_back();
    return nodes_ + counters_.size() - 1;
}

void BlockPipeline::requireCounter(std::size_t node, std::size_t counter, std::int64_t offset)
{
    if (started_ || node >= nodes_ || counter < nodes_ || counter >= nodes_ + counters_.size())
        throw std::logic_error("a requirement names no node or no counter of the caller's");
    auto& waits = waits_[runOf_[node]];
    const auto* value = &counters_[counter - nodes_].value;
    for (auto& wait : waits)
        if (wait.counter == value)
        {
            wait.offset = std::max(wait.offset, offset);
            return;
        }
    waits.push_back({value, offset});
}

void BlockPipeline::publish(std::size_t counter, std::int64_t value)
{
    counters_[counter - nodes_].value.store(value, std::memory_order_release);
    // A counter of the caller's holds up every run that waits for it: wake all that sleep.
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        wake(threads_ - 1, true);
}

void BlockPipeline::setBatch(std::int64_t blocks)
{
    if (started_ || blocks < 1)
        throw std::logic_error("a batch is one block or more, set before start");
    batch_ = blocks;
}

void BlockPipeline::park(Parker& parker)
{
#ifdef __linux__
    parker.wake.wait(0, std::memory_order_seq_cst);
#else
    std::unique_lock lock(parker.mutex);
    parker.woken.wait(lock, [&] { return parker.wake.load(std::memory_order_seq_cst) != 0; });
#endif
}

void BlockPipeline::unpark(Parker& parker)
{
#ifdef __linux__
    parker.wake.store(1, std::memory_order_seq_cst);
    parker.wake.notify_all();
#else
    {
        std::lock_guard lock(parker.mutex);
        parker.wake.store(1, std::memory_order_seq_cst);
    }
    parker.woken.notify_all();
#endif
}

bool BlockPipeline::wakeParker(Parker& parker)
{
    // Whoever takes the thread off the sleepers wakes it, once.
    if (!parker.asleep.load(std::memory_order_seq_cst) ||
        !parker.asleep.exchange(false, std::memory_order_seq_cst))
        return false;
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    unpark(parker);
    return true;
}

void BlockPipeline::wake(std::size_t self, bool all)
{
    auto& activity = counting_[self].counts;
    for (std::size_t i = 1; i <= parkers_.size(); ++i)
        if (wakeParker(parkers_[(self + i) % parkers_.size()]))
        {
            ++activity.wakes;
            if (!all)
                return;
        }
}

std::int64_t BlockPipeline::least() const
{
    auto least = blocks_;
    for (const auto& run : runs_)
        least = std::min(least, run.done.load(std::memory_order_acquire));
    return least;
}

std::int64_t BlockPipeline::limitOf(std::size_t index) const
{
    auto limit = blocks_;
    for (const auto& wait : waits_[index])
        limit = std::min(limit, wait.counter->load(std::memory_order_acquire) - wait.offset + 1);
    return limit;
}

std::pair<std::size_t, std::size_t> BlockPipeline::groupOf(std::size_t thread) const
{
    const auto count = runs_.size();
    return {thread * count / threads_, (thread + 1) * count / threads_};
}

std::int64_t BlockPipeline::readyIn(std::size_t index) const
{
    const auto& run = runs_[index];
    if (run.taken.load(std::memory_order_relaxed) != 0)
        return 0;
    return limitOf(index) - run.done.load(std::memory_order_acquire);
}

std::size_t BlockPipeline::claim(std::size_t self, std::size_t previous)
{
    const auto count = runs_.size();
    // Its own runs first, in turn from the one after the last it did: along a chain each thread
    // carries its part block after block, as a pipeline stage would.
    const auto [first, last] = groupOf(self);
    const auto size = last - first;
    const auto start = previous >= first && previous < last ? previous - first + 1 : 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const auto index = first + (start + i) % size;
        if (readyIn(index) > 0 && runs_[index].taken.exchange(1, std::memory_order_acquire) == 0)
            return index;
    }
    // Then the run with the most blocks ready: where the work piles up, in front of the thread that
    // holds the others back. A run with less than two batches ready is its own thread's to take (it
    // may just have been woken for it).
    auto best = count;
    std::int64_t bestReady = 2 * batch_ - 1;
    for (std::size_t index = 0; index < count; ++index)
    {
        if (index >= first && index < last)
            continue;
        if (const auto ready = readyIn(index); ready > bestReady)
        {
            best = index;
            bestReady = ready;
        }
    }
    if (best < count && runs_[best].taken.exchange(1, std::memory_order_acquire) == 0)
        return best;
    return count;
}

void BlockPipeline::runClaimed(std::size_t index, std::size_t self)
{
    auto& run = runs_[index];
    auto& activity = counting_[self].counts;
    const auto [first, last] = segments_[index];
    ++activity.claims;
    const auto from = run.done.load(std::memory_order_relaxed);
    const auto end = std::min(blocks_, from + batch_);
    auto limit = std::min(end, limitOf(index));
    auto block = from;
    auto node = first;
    try
    {
        while (block < limit)
        {
            for (node = first; node < last; ++node)
            {
                if (cancelled_.load(std::memory_order_relaxed))
                {
                    limit = block;
                    break;
                }
                run_(node, block);
            }
            if (node < last)
                break;
            activity.nodeBlocks += static_cast<std::int64_t>(last - first);
            run.done.store(++block, std::memory_order_release);
            // What was not ready when the run was taken may be by now.
            if (block == limit && limit < end)
                limit = std::min(end, limitOf(index));
        }
    }
    catch (...)
    {
        failures_[self] = {block, node, std::current_exception()};
        cancel();
    }
    const bool over = block == blocks_ && block > from &&
                      runsFinished_.fetch_add(1, std::memory_order_seq_cst) + 1 == runs_.size();
    run.taken.store(0, std::memory_order_release);
    if (block == from)
        return;
    // Sequentially consistent with a thread going to sleep: either it sees the epoch move, or this
    // thread sees it among the sleepers (see idle). Whether another thread is needed for what is
    // ready now, the next look for a run tells (see take); the caller is woken here when it sleeps
    // until the blocks it waits for are done, and every thread when all are.
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0)
        return;
    auto target = callerTarget_.load(std::memory_order_seq_cst);
    if (target > 0 && least() >= target &&
        callerTarget_.compare_exchange_strong(target, 0, std::memory_order_seq_cst) &&
        wakeParker(parkers_.back()))
        ++activity.wakes;
    if (over)
    {
        wake(self, true);
        return;
    }
    // A sleeping thread whose own runs have blocks ready now; else, when this thread's runs have more
    // ready than it can take at once, any one that sleeps, to take some of them.
    bool woken = false;
    for (std::size_t thread = 0; thread < parkers_.size(); ++thread)
    {
        if (thread == self || !parkers_[thread].asleep.load(std::memory_order_seq_cst))
            continue;
        const auto [theirs, theirsEnd] = groupOf(thread);
        for (auto other = theirs; other < theirsEnd; ++other)
            if (readyIn(other) > 0)
            {
                if (wakeParker(parkers_[thread]))
                {
                    ++activity.wakes;
                    woken = true;
                }
                break;
            }
    }
    if (woken)
        return;
    const auto [own, ownEnd] = groupOf(self);
    std::size_t ready = 0;
    for (auto mine = own; mine < ownEnd; ++mine)
        ready += readyIn(mine) > 0 ? 1 : 0;
    if (ready > 1)
        wake(self, false);
}

template <class Stop>
void BlockPipeline::idle(std::size_t self, std::uint32_t seen, Stop stop, Clock::time_point until)
{
    auto& parker = parkers_[self];
    auto& activity = counting_[self].counts;
    ++activity.waits;
    const auto began = Clock::now();
    for (unsigned spins = 1; began < until; ++spins)
    {
        SEMHOST_PAUSE();
        if (epoch_.load(std::memory_order_acquire) != seen)
        {
            activity.waited += secondsSince(began);
            return;
        }
        if (spins % 64 == 0)
        {
            if (cancelled_.load(std::memory_order_relaxed) || stop())
            {
                activity.waited += secondsSince(began);
                return;
            }
            if (Clock::now() >= until)
                break;
        }
    }
    ++activity.parks;
    parker.wake.store(0, std::memory_order_seq_cst);
    parker.asleep.store(true, std::memory_order_seq_cst);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (epoch_.load(std::memory_order_seq_cst) == seen && !cancelled_.load(std::memory_order_seq_cst) &&
        !stop())
        park(parker);
    if (parker.asleep.exchange(false, std::memory_order_seq_cst))
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    activity.waited += secondsSince(began);
}

template <class Stop>
bool BlockPipeline::take(std::size_t self, Stop stop)
{
    const auto count = runs_.size();
    if (count == 0)
        return !cancelled_.load(std::memory_order_acquire);
    // Each thread starts where its share of the order begins.
    auto previous = (self * count / threads_ + count - 1) % count;
    // A thread spins for spinTime from when it last found nothing to do, however often the epoch
    // moves meanwhile (other threads finishing blocks it cannot use), and then sleeps.
    auto idleSince = Clock::time_point{};
    bool idling = false;
    for (;;)
    {
        if (cancelled_.load(std::memory_order_acquire))
            return false;
        if (stop())
            return true;
        const auto seen = epoch_.load(std::memory_order_seq_cst);
        const auto index = claim(self, previous);
        if (index < count)
        {
            idling = false;
            runClaimed(index, self);
            previous = index;
            continue;
        }
        if (!idling)
        {
            idling = true;
            idleSince = Clock::now();
        }
        idle(self, seen, stop, idleSince + spinTime);
    }
}

void BlockPipeline::start(std::int64_t blocks, Task run, std::function<void(std::size_t)> prepare,
                          std::function<void(std::size_t)> leave, std::int64_t from)
{
    if (started_)
        throw std::logic_error("a pipeline runs once");
    blocks_ = blocks;
    run_ = std::move(run);
    prepare_ = std::move(prepare);
    leave_ = std::move(leave);
    from = std::clamp<std::int64_t>(from, 0, blocks);
    for (auto& each : runs_)
        each.done.store(from, std::memory_order_relaxed);
    runsFinished_.store(from == blocks ? runs_.size() : 0, std::memory_order_relaxed);
    started_ = true;
    workers_.reserve(threads_ - 1);
    try
    {
        for (std::size_t worker = 0; worker + 1 < threads_; ++worker)
            workers_.emplace_back([this, worker] { work(worker); });
    }
    catch (...)
    {
        cancel();
        for (auto& worker : workers_)
            worker.join();
        workers_.clear();
        started_ = false;
        throw;
    }
}

void BlockPipeline::work(std::size_t worker)
{
    const auto began = Clock::now();
    try
    {
        if (prepare_)
            prepare_(worker);
        take(worker, [this] { return runsFinished_.load(std::memory_order_acquire) == runs_.size(); });
    }
    catch (...)
    {
        failures_[worker] = {0, 0, std::current_exception()};
        cancel();
    }
    counting_[worker].counts.total = secondsSince(began);
    if (leave_)
        leave_(worker);
}

bool BlockPipeline::waitFinished(std::int64_t blocks)
{
    const auto self = threads_ - 1;
    const auto target = std::min(blocks, blocks_);
    const auto began = Clock::now();
    const auto reached = [&]
    {
        if (least() >= target)
            return true;
        // Asleep, the caller is woken by the run that brings the last of them to the target.
        callerTarget_.store(std::max<std::int64_t>(target, 1), std::memory_order_seq_cst);
        return least() >= target;
    };
    const bool done = take(self, reached);
    callerTarget_.store(0, std::memory_order_seq_cst);
    counting_[self].counts.total += secondsSince(began);
    return done && !cancelled_.load(std::memory_order_acquire);
}

std::int64_t BlockPipeline::finished() const
{
    return least();
}

void BlockPipeline::cancel()
{
    cancelled_.store(true, std::memory_order_seq_cst);
    epoch_.fetch_add(1, std::memory_order_seq_cst);
    for (auto& parker : parkers_)
        if (parker.asleep.exchange(false, std::memory_order_seq_cst))
        {
            sleepers_.fetch_sub(1, std::memory_order_seq_cst);
            unpark(parker);
        }
}

void BlockPipeline::finish()
{
    if (!started_)
        return;
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    started_ = false;
    activity_.clear();
    for (const auto& counted : counting_)
        activity_.push_back(counted.counts);
    const Failure* earliest = nullptr;
    for (const auto& failure : failures_)
        if (failure.error && (!earliest || failure.block < earliest->block ||
                              (failure.block == earliest->block && failure.node < earliest->node)))
            earliest = &failure;
    if (earliest)
        std::rethrow_exception(earliest->error);
}

} // namespace semhost
