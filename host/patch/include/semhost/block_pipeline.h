// Runs a graph of nodes block by block on several threads, with the results of one thread.
//
// The nodes are numbered in the order one thread would run them within a block; run alone, the graph
// would go block 0: node 0, 1, ..., n-1, then block 1, and so on. Each node states what it needs
// before it may run block b: that node c has finished block b - lag (lag 0 for a node earlier in the
// order, lag 1 or more for any node), or that a counter the caller publishes has reached b + offset.
// Whatever a node reads or writes is then ordered exactly as on one thread, so every thread count
// gives the same results: the pipeline decides only when, never in what order, a node's blocks run.
//
// The order is cut into contiguous runs of about equal cost, more runs than threads. A run is the
// unit of work: a thread takes a run that has blocks ready, goes through its nodes block after block
// for up to a batch of blocks, publishes each block as it finishes it and lets the run go again.
// Whoever is free takes the next run, so a thread the machine holds up only delays the run it holds,
// and a chain is carried down its runs by every thread in turn, each with a batch of blocks: a
// hand-over costs a few atomic operations per batch, not per node and block. A run is held by one
// thread at a time and its blocks are taken in order, so every node is still called one block at a
// time, its blocks in order, and sees its inputs exactly as on one thread.
//
// The thread that calls waitFinished() takes runs like the others while it waits: `threads` counts
// it, and threads - 1 more are started. Once started, no thread allocates, takes a lock or makes a
// system call while the work flows; a thread with nothing to do spins briefly and then sleeps (a futex
// wait through std::atomic::wait on Linux, a condition variable elsewhere) until a run it could take
// has new blocks ready, so an idle pipeline does not keep a core busy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace semhost
{

// How a pipeline's order is cut into runs.
struct BlockPipelineCut
{
    std::vector<double> weights; // one per node, or empty for all alike: runs of about equal weight
    // Spans [first, last] of the order not to cut where it can be helped (a feedback ring: cut, its
    // runs could only take turns block by block).
    std::vector<std::pair<std::size_t, std::size_t>> together;
    std::size_t runs = 0; // 0: three per thread; never more than there are nodes
};

class BlockPipeline
{
public:
    // `run(node, block)` does one node's block. It may throw: the pipeline then stops every thread and
    // finish() rethrows the exception of the earliest block and node that failed.
    using Task = std::function<void(std::size_t node, std::int64_t block)>;

    using Cut = BlockPipelineCut;

    // `threads` at most (at least 1, the caller's included), never more than there are runs.
    BlockPipeline(std::size_t nodes, std::size_t threads, Cut cut = {});
    ~BlockPipeline();
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    std::size_t nodes() const { return nodes_; }
    // Threads that run nodes, the caller's included; workers() of them are started by start().
    std::size_t threads() const { return threads_; }
    std::size_t workers() const { return threads_ - 1; }
    std::size_t runs() const { return segments_.size(); }
    // The run a node is in, and a run's nodes: [first, last) of the order.
    std::size_t runOf(std::size_t node) const { return runOf_[node]; }
    std::pair<std::size_t, std::size_t> run(std::size_t index) const { return segments_[index]; }

    // Before start(): node `node` runs block b only once node `on` has finished block b - lag. A lag of
    // 0 needs `on` earlier in the order; a negative lag is refused (std::logic_error), as is a node
    // that waits on itself with a lag below 1.
    void require(std::size_t node, std::size_t on, std::int64_t lag);

    // A counter the caller publishes (e.g. blocks of input prepared, blocks of output taken away).
    std::size_t addCounter();
    // Before start(): node `node` runs block b only once counter `counter` has reached b + offset.
    void requireCounter(std::size_t node, std::size_t counter, std::int64_t offset);
    // Sets a counter (never lower than before) and wakes the threads that sleep.
    void publish(std::size_t counter, std::int64_t value);

    // Before start(): the most blocks a thread takes of a run at once (1 or more; 8 by default). More
    // cost less hand-over; fewer let the next run start sooner.
    void setBatch(std::int64_t blocks);

    // Starts the workers on blocks [from, blocks): blocks before `from` count as finished. The caller
    // publishes its counters from there. `prepare(worker)` runs first on each worker thread (e.g. to set
    // its floating-point mode), `leave(worker)` last, also after a failure; neither on the caller's.
    void start(std::int64_t blocks, Task run, std::function<void(std::size_t)> prepare = {},
               std::function<void(std::size_t)> leave = {}, std::int64_t from = 0);

    // On the caller's thread once started: runs nodes until every node has finished `blocks` blocks,
    // sleeping when it has nothing to run; false when the pipeline stopped on a failure instead.
    bool waitFinished(std::int64_t blocks);

    // Blocks every node has finished (a lower bound while the workers run).
    std::int64_t finished() const;

    // Stops every thread at its next node (a failure on the caller's side).
    void cancel();

    // Joins the workers and rethrows a node's failure. Needed after start(); the destructor cancels and
    // joins when it was not called.
    void finish();

    // How a thread spent the render, for measuring the hand-over: counted by that thread alone, read
    // after finish().
    struct Activity
    {
        std::int64_t nodeBlocks = 0; // run() calls
        std::int64_t claims = 0;     // runs taken
        std::int64_t waits = 0;      // times it found nothing to take
        std::int64_t parks = 0;      // sleeps after spinning
        std::int64_t wakes = 0;      // sleeping threads this one woke
        double waited = 0.0;         // seconds with nothing to take
        double total = 0.0;          // seconds from start to the end of its work
    };
    // One per worker, then the caller's.
    const std::vector<Activity>& activity() const { return activity_; }

private:
    struct alignas(64) Run
    {
        std::atomic<std::int64_t> done{0};   // blocks every node of the run has finished
        std::atomic<std::uint32_t> taken{0}; // 1 while a thread holds the run
    };
    struct alignas(64) Counter
    {
        std::atomic<std::int64_t> value{0};
    };
    // Where a sleeping thread waits: one per worker and one for the caller.
    struct alignas(64) Parker
    {
        std::atomic<std::uint32_t> wake{0};
        std::atomic<bool> asleep{false};
#ifndef __linux__
        // Elsewhere the standard library's wait on an atomic can miss a wake-up (its notify does not
        // take the lock its wait sleeps under), so a sleeping thread waits here instead.
        std::mutex mutex;
        std::condition_variable woken;
#endif
    };
    struct Wait
    {
        const std::atomic<std::int64_t>* counter;
        std::int64_t offset; // the counter must reach block + offset
    };
    struct Failure
    {
        std::int64_t block = 0;
        std::size_t node = 0;
        std::exception_ptr error;
    };
    struct alignas(64) Counting
    {
        Activity counts;
    };

    void work(std::size_t worker);
    // Takes runs and runs them until `stop()` holds (true) or the pipeline is cancelled (false).
    template <class Stop>
    bool take(std::size_t self, Stop stop);
    // The first block of a run that may not run yet (its blocks before it may).
    std::int64_t limitOf(std::size_t index) const;
    // The runs a thread takes first: [first, last), its share of the order.
    std::pair<std::size_t, std::size_t> groupOf(std::size_t thread) const;
    // Blocks ready in a run nobody holds; 0 for one that is held.
    std::int64_t readyIn(std::size_t index) const;
    // A run with blocks ready, taken: the thread's own first, from the one after `previous`. runs()
    // when there is none.
    std::size_t claim(std::size_t self, std::size_t previous);
    void runClaimed(std::size_t index, std::size_t self);
    // Nothing to take: spins until `until` while `seen` is the epoch, then sleeps. Returns when it
    // should look again.
    template <class Stop>
    void idle(std::size_t self, std::uint32_t seen, Stop stop, std::chrono::steady_clock::time_point until);
    static void park(Parker& parker);
    static void unpark(Parker& parker);
    // Wakes one sleeping thread, or every one.
    void wake(std::size_t self, bool all);
    bool wakeParker(Parker& parker);
    std::int64_t least() const;

    std::size_t nodes_;
    std::size_t threads_ = 1;
    std::vector<std::pair<std::size_t, std::size_t>> segments_; // [first, last) of the order per run
    std::vector<std::size_t> runOf_;
    std::vector<Run> runs_;
    std::vector<std::vector<Wait>> waits_;            // per run: what it checks before a block
    std::deque<Counter> counters_;                    // the caller's; stays in place as counters are added
    std::vector<Parker> parkers_;                     // workers', then the caller's
    std::vector<Counting> counting_;                  // workers', then the caller's, each on its own line
    std::vector<Activity> activity_;                  // copied out by finish()
    std::vector<Failure> failures_;                   // workers', then the caller's
    alignas(64) std::atomic<std::uint32_t> epoch_{0}; // moves whenever blocks become ready
    alignas(64) std::atomic<std::int32_t> sleepers_{0};
    std::atomic<std::size_t> runsFinished_{0};
    std::atomic<std::int64_t> callerTarget_{0}; // what the caller sleeps for; 0 when it does not
    alignas(64) std::atomic<bool> cancelled_{false};
    std::int64_t batch_ = 8;
    std::int64_t blocks_ = 0;
    Task run_;
    std::function<void(std::size_t)> prepare_;
    std::function<void(std::size_t)> leave_;
    std::vector<std::thread> workers_;
    bool started_ = false;
};

} // namespace semhost
