// Runs a graph of nodes block by block on several threads, with the results of one thread.
//
// The nodes are numbered in the order one thread would run them within a block; run alone, the graph
// would go block 0: node 0, 1, ..., n-1, then block 1, and so on. Each node states what it needs
// before it may run block b: that node c has finished block b - lag (lag 0 for a node earlier in the
// order, lag 1 or more for any node), or that a counter the caller publishes has reached b + offset.
// Whatever a node reads or writes is then ordered exactly as on one thread, so every thread count
// gives the same results: the pipeline decides only when, never in what order, a node's blocks run.
//
// Work is divided into contiguous runs of the order, one per worker thread, each worker going through
// its run block after block. Along a chain this pipelines blocks (the first worker's nodes work on
// block b + 1 while the next worker's work on block b); nodes of one block that do not depend on each
// other run side by side when they fall to different workers.
//
// Hand-over is through one counter per node (blocks finished), written by its worker only and read by
// the others with acquire loads. Once started, a worker allocates nothing, takes no lock and makes no
// system call while the work flows; a worker with nothing to do spins briefly and then parks (a futex
// wait through std::atomic::wait on Linux, a condition variable elsewhere), and is woken only by the
// counter it waits for reaching its target, so an idle pipeline does not keep a core busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace semhost
{

class BlockPipeline
{
public:
    // `run(node, block)` does one node's block. It may throw: the pipeline then stops every worker and
    // finish() rethrows the exception of the earliest block and node that failed.
    using Task = std::function<void(std::size_t node, std::int64_t block)>;

    // `threads` workers at most (at least 1), never more than there are nodes. `weights` (one per node,
    // or empty for all alike) divide the order into runs of about equal weight.
    BlockPipeline(std::size_t nodes, std::size_t threads, std::vector<double> weights = {});
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    std::size_t nodes() const { return nodes_; }
    std::size_t workers() const { return segments_.size(); }
    // The worker that runs a node.
    std::size_t workerOf(std::size_t node) const { return workerOf_[node]; }
    // The run of the order a worker goes through: [first, last).
    std::pair<std::size_t, std::size_t> run(std::size_t worker) const { return segments_[worker]; }

    // Before start(): node `node` runs block b only once node `on` has finished block b - lag. A lag of
    // 0 needs `on` earlier in the order; a negative lag is refused (std::logic_error), as is a node
    // that waits on itself with a lag below 1.
    void require(std::size_t node, std::size_t on, std::int64_t lag);

    // A counter the caller publishes (e.g. blocks of input prepared, blocks of output taken away).
    std::size_t addCounter();
    // Before start(): node `node` runs block b only once counter `counter` has reached b + offset.
    void requireCounter(std::size_t node, std::size_t counter, std::int64_t offset);
    // Sets a counter (never lower than before) and wakes the workers waiting for it.
    void publish(std::size_t counter, std::int64_t value);

    // Starts the workers on blocks [0, blocks). `prepare(worker)` runs first on each worker thread
    // (e.g. to set its floating-point mode), `leave(worker)` last, also after a failure.
    void start(std::int64_t blocks, Task run, std::function<void(std::size_t)> prepare = {},
               std::function<void(std::size_t)> leave = {});

    // On the caller's thread while the workers run: waits until every node has finished `blocks`
    // blocks; false when the pipeline stopped on a failure instead.
    bool waitFinished(std::int64_t blocks);

    // Blocks every node has finished (a lower bound while the workers run).
    std::int64_t finished() const;

    // Stops the workers at their next node (a failure on the caller's side).
    void cancel();

    // How a thread spent the run, for measuring the hand-over: counted by that thread alone, read
    // after finish().
    struct Activity
    {
        std::int64_t nodeBlocks = 0; // run() calls
        std::int64_t waits = 0;      // requirements not met at the first look
        std::int64_t parks = 0;      // sleeps after spinning
        std::int64_t wakes = 0;      // sleeping threads this one woke
        double waited = 0.0;         // seconds in waits
        double total = 0.0;          // seconds from start to the last block (workers)
    };
    // One per worker, then the caller's.
    const std::vector<Activity>& activity() const { return activity_; }

    // Joins the workers and rethrows a node's failure. Needed after start(); the destructor cancels and
    // joins when it was not called.
    void finish();

private:
    struct alignas(64) Counter
    {
        std::atomic<std::int64_t> value{0};
    };
    // Where a parked thread waits: one per worker and one for the caller.
    struct alignas(64) Parker
    {
        std::atomic<const Counter*> waitingOn{nullptr};
        std::atomic<std::int64_t> target{0};
        std::atomic<std::uint32_t> wake{0};
#ifndef __linux__
        // Elsewhere the standard library's wait on an atomic can miss a wake-up (its notify does not
        // take the lock its wait sleeps under), so a parked thread sleeps here instead.
        std::mutex mutex;
        std::condition_variable woken;
#endif
    };
    struct Wait
    {
        const Counter* counter;
        std::int64_t offset; // the counter must reach block + offset
    };
    struct Failure
    {
        std::int64_t block = 0;
        std::size_t node = 0;
        std::exception_ptr error;
    };

    struct alignas(64) PaddedActivity
    {
        Activity counts;
    };

    void work(std::size_t worker);
    bool waitFor(const Counter& counter, std::int64_t target, Parker& parker, Activity& activity);
    static void park(Parker& parker);
    static void unpark(Parker& parker);
    void publishTo(Counter& counter, std::int64_t value, const std::vector<Parker*>& watchers,
                   Activity& activity);
    void watch(std::size_t counterIndex, Parker* parker);

    std::size_t nodes_;
    std::vector<std::pair<std::size_t, std::size_t>> segments_; // [first, last) of the order per worker
    std::vector<std::size_t> workerOf_;
    std::vector<std::size_t> place_; // position within its worker's run
    // Counters 0..nodes-1 are the nodes' blocks finished; the rest are the caller's.
    std::deque<Counter> counters_;               // stays in place as counters are added
    std::vector<std::vector<Parker*>> watchers_; // per counter: who may park on it
    std::vector<std::vector<Wait>> waits_;       // per node: what it checks before each block
    std::vector<Parker> parkers_;                // workers', then the caller's
    std::atomic<bool> cancelled_{false};
    std::vector<Failure> failures_;        // one slot per worker
    std::vector<PaddedActivity> counting_; // workers', then the caller's, each on its own line
    std::vector<Activity> activity_;       // copied out by finish()
    std::int64_t blocks_ = 0;
    Task run_;
    std::function<void(std::size_t)> prepare_;
    std::function<void(std::size_t)> leave_;
    std::vector<std::thread> threads_;
    bool started_ = false;
};

} // namespace semhost
