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

// Long enough to ride out the jitter of a worker that is a little behind, short enough that a
// pipeline waiting for its caller (or for a preempted worker) leaves the core to others.
constexpr auto spinTime = std::chrono::microseconds(50);

} // namespace

BlockPipeline::BlockPipeline(std::size_t nodes, std::size_t threads, std::vector<double> weights)
    : nodes_(nodes), workerOf_(nodes, 0), place_(nodes, 0), counters_(nodes), watchers_(nodes), waits_(nodes)
{
    if (!weights.empty() && weights.size() != nodes)
        throw std::logic_error("one weight per node");
    if (weights.empty())
        weights.assign(nodes, 1.0);
    const auto workers = std::max<std::size_t>(1, std::min(threads, nodes));
    // Cut the order where the running weight crosses each k/workers of the whole, keeping every run
    // at least one node long.
    std::vector<double> before(nodes + 1, 0.0);
    std::partial_sum(weights.begin(), weights.end(), before.begin() + 1);
    const double total = before.back();
    std::size_t first = 0;
    for (std::size_t k = 1; nodes > 0 && k <= workers; ++k)
    {
        std::size_t last = nodes;
        if (k < workers)
        {
            const double cut = total * static_cast<double>(k) / static_cast<double>(workers);
            last = static_cast<std::size_t>(std::lower_bound(before.begin(), before.end(), cut) -
                                            before.begin());
            // The node that straddles the cut goes to whichever side it overlaps more.
            if (last > 0 && cut - before[last - 1] < before[last] - cut)
                --last;
            last = std::clamp(last, first + 1, nodes - (workers - k));
        }
        for (std::size_t node = first; node < last; ++node)
        {
            workerOf_[node] = segments_.size();
            place_[node] = node - first;
        }
        segments_.emplace_back(first, last);
        first = last;
    }
    parkers_ = std::vector<Parker>(segments_.size() + 1);
    failures_.resize(segments_.size());
    counting_ = std::vector<PaddedActivity>(segments_.size() + 1);
}

BlockPipeline::~BlockPipeline()
{
    if (started_)
    {
        cancel();
        for (auto& thread : threads_)
            if (thread.joinable())
                thread.join();
    }
}

void BlockPipeline::watch(std::size_t counterIndex, Parker* parker)
{
    auto& list = watchers_[counterIndex];
    if (std::find(list.begin(), list.end(), parker) == list.end())
        list.push_back(parker);
}

void BlockPipeline::require(std::size_t node, std::size_t on, std::int64_t lag)
{
    if (started_ || node >= nodes_ || on >= nodes_)
        throw std::logic_error("a requirement names no node, or comes after start");
    if (lag < 0 || (lag == 0 && on >= node))
        throw std::logic_error("a node can only wait for an earlier block or an earlier node");
    // Within one worker the order of its run already keeps the requirement.
    if (workerOf_[node] == workerOf_[on])
        return;
    auto& waits = waits_[node];
    const auto offset = 1 - lag;
    for (auto& wait : waits)
        if (wait.counter == &counters_[on])
        {
            wait.offset = std::max(wait.offset, offset);
            return;
        }
    waits.push_back({&counters_[on], offset});
    watch(on, &parkers_[workerOf_[node]]);
}

std::size_t BlockPipeline::addCounter()
{
    if (started_)
        throw std::logic_error("counters are added before start");
    counters_.emplace_back();
    watchers_.emplace_back();
    return counters_.size() - 1;
}

void BlockPipeline::requireCounter(std::size_t node, std::size_t counter, std::int64_t offset)
{
    if (started_ || node >= nodes_ || counter < nodes_ || counter >= counters_.size())
        throw std::logic_error("a requirement names no node or no counter of the caller's");
    waits_[node].push_back({&counters_[counter], offset});
    watch(counter, &parkers_[workerOf_[node]]);
}

void BlockPipeline::publish(std::size_t counter, std::int64_t value)
{
    publishTo(counters_[counter], value, watchers_[counter], counting_.back().counts);
}

void BlockPipeline::publishTo(Counter& counter, std::int64_t value, const std::vector<Parker*>& watchers,
                              Activity& activity)
{
    if (watchers.empty())
    {
        counter.value.store(value, std::memory_order_release);
        return;
    }
    // Sequentially consistent on both sides: either the parking thread sees the new value, or this
    // thread sees it parked (see waitFor).
    counter.value.store(value, std::memory_order_seq_cst);
    for (auto* parker : watchers)
    {
        const Counter* waiting = &counter;
        // The first publisher to see the target reached takes the parker off the counter and wakes
        // it; the blocks published while it is waking up wake it no more (one system call each).
        if (parker->waitingOn.load(std::memory_order_seq_cst) == &counter &&
            value >= parker->target.load(std::memory_order_relaxed) &&
            parker->waitingOn.compare_exchange_strong(waiting, nullptr, std::memory_order_seq_cst))
        {
            unpark(*parker);
            ++activity.wakes;
        }
    }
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

bool BlockPipeline::waitFor(const Counter& counter, std::int64_t target, Parker& parker, Activity& activity)
{
    if (counter.value.load(std::memory_order_acquire) >= target) [[likely]]
        return true;
    const auto began = std::chrono::steady_clock::now();
    ++activity.waits;
    const auto waited = [&]
    { activity.waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    const auto until = began + spinTime;
    for (unsigned spins = 1;; ++spins)
    {
        SEMHOST_PAUSE();
        if (counter.value.load(std::memory_order_acquire) >= target)
        {
            waited();
            return true;
        }
        if (spins % 64 == 0)
        {
            if (cancelled_.load(std::memory_order_relaxed))
                return false;
            if (std::chrono::steady_clock::now() >= until)
                break;
        }
    }
    ++activity.parks;
    bool satisfied = false;
    for (;;)
    {
        parker.wake.store(0, std::memory_order_seq_cst);
        parker.target.store(target, std::memory_order_relaxed);
        parker.waitingOn.store(&counter, std::memory_order_seq_cst);
        if (counter.value.load(std::memory_order_seq_cst) >= target)
        {
            satisfied = true;
            break;
        }
        if (cancelled_.load(std::memory_order_seq_cst))
            break;
        park(parker);
    }
    parker.waitingOn.store(nullptr, std::memory_order_relaxed);
    waited();
    return satisfied;
}

void BlockPipeline::start(std::int64_t blocks, Task run, std::function<void(std::size_t)> prepare,
                          std::function<void(std::size_t)> leave)
{
    if (started_)
        throw std::logic_error("a pipeline runs once");
    blocks_ = blocks;
    run_ = std::move(run);
    prepare_ = std::move(prepare);
    leave_ = std::move(leave);
    // The caller waits on the last node of each run: it finishes its block after all the others.
    for (const auto& segment : segments_)
        watch(segment.second - 1, &parkers_.back());
    started_ = true;
    threads_.reserve(segments_.size());
    try
    {
        for (std::size_t worker = 0; worker < segments_.size(); ++worker)
            threads_.emplace_back([this, worker] { work(worker); });
    }
    catch (...)
    {
        cancel();
        for (auto& thread : threads_)
            thread.join();
        threads_.clear();
        started_ = false;
        throw;
    }
}

void BlockPipeline::work(std::size_t worker)
{
    auto& parker = parkers_[worker];
    auto& activity = counting_[worker].counts;
    const auto [first, last] = segments_[worker];
    std::int64_t block = 0;
    std::size_t node = first;
    const auto began = std::chrono::steady_clock::now();
    try
    {
        if (prepare_)
            prepare_(worker);
        for (; block < blocks_; ++block)
            for (node = first; node < last; ++node)
            {
                for (const auto& wait : waits_[node])
                    if (!waitFor(*wait.counter, block + wait.offset, parker, activity))
                        goto stopped;
                if (cancelled_.load(std::memory_order_relaxed))
                    goto stopped;
                run_(node, block);
                ++activity.nodeBlocks;
                publishTo(counters_[node], block + 1, watchers_[node], activity);
            }
    }
    catch (...)
    {
        failures_[worker] = {block, node, std::current_exception()};
        cancel();
    }
stopped:
    activity.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (leave_)
        leave_(worker);
}

bool BlockPipeline::waitFinished(std::int64_t blocks)
{
    for (const auto& segment : segments_)
        if (!waitFor(counters_[segment.second - 1], blocks, parkers_.back(), counting_.back().counts))
            return false;
    return !cancelled_.load(std::memory_order_acquire);
}

std::int64_t BlockPipeline::finished() const
{
    auto least = std::numeric_limits<std::int64_t>::max();
    for (const auto& segment : segments_)
        least = std::min(least, counters_[segment.second - 1].value.load(std::memory_order_acquire));
    return segments_.empty() ? blocks_ : least;
}

void BlockPipeline::cancel()
{
    cancelled_.store(true, std::memory_order_seq_cst);
    for (auto& parker : parkers_)
        unpark(parker);
}

void BlockPipeline::finish()
{
    if (!started_)
        return;
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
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
