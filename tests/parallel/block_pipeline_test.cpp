// The block pipeline without modules: graphs whose nodes mix what they read at the blocks they
// require into a value of their own, so that any block run too early, twice, out of turn or not at
// all shows as a different value than one thread computes.
#include "semhost/alloc_counter.h"
#include "semhost/block_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct Input
{
    std::size_t from;
    std::int64_t lag; // reads the block `lag` before its own
};

struct Graph
{
    const char* name;
    std::vector<std::vector<Input>> inputs; // per node
};

std::uint64_t mix(std::uint64_t value, std::uint64_t more)
{
    value ^= more + 0x9e3779b97f4a7c15ull + (value << 6) + (value >> 2);
    return value * 0xff51afd7ed558ccdull;
}

// How a graph is run besides its thread count: the runs it is cut into (0: the pipeline's choice),
// the blocks a thread takes at once, and the blocks run on the calling thread before the pipeline
// starts.
struct Shape
{
    std::size_t runs = 0;
    std::int64_t batch = 8;
    std::int64_t from = 0;
};

// Every node's value after every block, the graph's node order run on the given number of threads.
std::vector<std::vector<std::uint64_t>> runGraph(const Graph& graph, std::size_t threads, std::int64_t blocks,
                                                 Shape shape = {})
{
    const auto nodes = graph.inputs.size();
    std::vector<std::vector<std::uint64_t>> values(nodes, std::vector<std::uint64_t>(blocks, 0));
    std::vector<std::int64_t> next(nodes, 0); // the block each node should run next
    semhost::BlockPipeline::Cut cut;
    cut.runs = shape.runs;
    semhost::BlockPipeline pipeline(nodes, threads, cut);
    pipeline.setBatch(shape.batch);
    for (std::size_t node = 0; node < nodes; ++node)
        for (const auto& input : graph.inputs[node])
            pipeline.require(node, input.from, input.lag);
    // What a render adds for its buffers, one per output: a node's block b starts only once every
    // reader of its block b - 1 is done. Here it only adds waits.
    for (std::size_t node = 0; node < nodes; ++node)
        for (std::size_t reader = 0; reader < nodes; ++reader)
            for (const auto& input : graph.inputs[reader])
                if (input.from == node && input.lag <= 1 && (input.lag == 1 ? reader < node : reader != node))
                    pipeline.require(node, reader, 1 - input.lag);
    const auto run = [&](std::size_t node, std::int64_t block)
    {
        if (next[node] != block)
            throw std::runtime_error("node " + std::to_string(node) + " ran block " + std::to_string(block) +
                                     " out of turn");
        ++next[node];
        auto value = mix(block > 0 ? values[node][block - 1] : node + 1, block);
        for (const auto& input : graph.inputs[node])
            if (block >= input.lag)
                value = mix(value, values[input.from][block - input.lag]);
        values[node][block] = value;
    };
    for (std::int64_t block = 0; block < shape.from; ++block)
        for (std::size_t node = 0; node < nodes; ++node)
            run(node, block);
    pipeline.start(blocks, run, {}, {}, shape.from);
    EXPECT_TRUE(pipeline.waitFinished(blocks));
    pipeline.finish();
    EXPECT_EQ(pipeline.finished(), blocks);
    return values;
}

Graph chain(std::size_t length)
{
    Graph graph{"chain", std::vector<std::vector<Input>>(length)};
    for (std::size_t node = 1; node < length; ++node)
        graph.inputs[node].push_back({node - 1, 0});
    return graph;
}

Graph fanOutAndIn(std::size_t width)
{
    Graph graph{"fan out and in", std::vector<std::vector<Input>>(width + 2)};
    for (std::size_t node = 1; node <= width; ++node)
    {
        graph.inputs[node].push_back({0, 0});
        graph.inputs[width + 1].push_back({node, 0});
    }
    return graph;
}

Graph ring(std::size_t length)
{
    auto graph = chain(length);
    graph.name = "feedback ring";
    graph.inputs[0].push_back({length - 1, 1});
    return graph;
}

// Rows that each feed the next row's node below and the node to their right; the last column feeds the
// first back one block later.
Graph grid(std::size_t side)
{
    Graph graph{"grid with feedback", std::vector<std::vector<Input>>(side * side)};
    for (std::size_t row = 0; row < side; ++row)
        for (std::size_t column = 0; column < side; ++column)
        {
            auto& inputs = graph.inputs[row * side + column];
            if (column > 0)
                inputs.push_back({row * side + column - 1, 0});
            if (row > 0)
                inputs.push_back({(row - 1) * side + column, 0});
            if (column == 0)
                inputs.push_back({row * side + side - 1, 1});
            if (row == 0 && column == 0)
                inputs.push_back({side * side - 1, 2});
        }
    return graph;
}

TEST(BlockPipeline, every_thread_count_computes_what_one_thread_computes)
{
    const std::vector<Graph> graphs{chain(40), fanOutAndIn(12), ring(9), grid(6)};
    constexpr std::int64_t blocks = 120;
    for (const auto& graph : graphs)
    {
        const auto alone = runGraph(graph, 1, blocks);
        for (const std::size_t threads : {2u, 3u, 8u, 16u})
        {
            SCOPED_TRACE(std::string(graph.name) + " on " + std::to_string(threads) + " threads");
            EXPECT_EQ(runGraph(graph, threads, blocks), alone);
        }
    }
}

// The batch a thread takes, the number of runs and a start after blocks run on the calling thread
// decide only when blocks run: every shape computes what one thread computes.
TEST(BlockPipeline, every_batch_and_cut_computes_what_one_thread_computes)
{
    const std::vector<Graph> graphs{chain(30), ring(9), grid(5)};
    constexpr std::int64_t blocks = 90;
    const std::vector<Shape> shapes{{0, 1, 0}, {0, 64, 0}, {2, 3, 0}, {25, 2, 0},
                                    {0, 8, 1}, {0, 5, 37}, {0, 8, 90}};
    for (const auto& graph : graphs)
    {
        const auto alone = runGraph(graph, 1, blocks);
        for (const auto& shape : shapes)
            for (const std::size_t threads : {2u, 4u})
            {
                SCOPED_TRACE(std::string(graph.name) + " on " + std::to_string(threads) + " threads, " +
                             std::to_string(shape.runs) + " runs, batch " + std::to_string(shape.batch) +
                             ", from block " + std::to_string(shape.from));
                EXPECT_EQ(runGraph(graph, threads, blocks, shape), alone);
            }
    }
}

TEST(BlockPipeline, cuts_the_order_into_contiguous_runs_of_about_equal_weight)
{
    struct Case
    {
        std::size_t nodes;
        std::size_t runs;
        std::vector<double> weights;
        std::vector<std::pair<std::size_t, std::size_t>> together;
        std::vector<std::size_t> runOf;
    };
    const std::vector<Case> cases{
        {6, 2, {}, {}, {0, 0, 0, 1, 1, 1}},
        {7, 3, {}, {}, {0, 0, 1, 1, 1, 2, 2}},
        {3, 8, {}, {}, {0, 1, 2}},
        {5, 2, {1, 1, 1, 1, 4}, {}, {0, 0, 0, 0, 1}},
        {4, 4, {100, 1, 1, 1}, {}, {0, 1, 2, 3}},
        {1, 4, {}, {}, {0}},
        // A ring over nodes 1 to 4 is not cut: the cut moves to the nearest place outside it.
        {6, 2, {}, {{1, 4}}, {0, 0, 0, 0, 0, 1}},
        {8, 4, {}, {{2, 3}}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {8, 4, {}, {{1, 2}, {3, 6}}, {0, 0, 0, 1, 1, 1, 1, 2}},
        // A ring over everything leaves one run.
        {5, 3, {}, {{0, 4}}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        semhost::BlockPipeline::Cut cut;
        cut.weights = c.weights;
        cut.together = c.together;
        cut.runs = c.runs;
        semhost::BlockPipeline pipeline(c.nodes, 3, cut);
        std::vector<std::size_t> runOf;
        for (std::size_t node = 0; node < c.nodes; ++node)
            runOf.push_back(pipeline.runOf(node));
        EXPECT_EQ(runOf, c.runOf) << c.nodes << " nodes in " << c.runs << " runs";
        EXPECT_EQ(pipeline.runs(), c.runOf.back() + 1);
        // Never more threads than runs, the caller's included.
        EXPECT_EQ(pipeline.threads(), std::min<std::size_t>(3, pipeline.runs()));
    }
}

TEST(BlockPipeline, refuses_a_requirement_that_could_never_be_met)
{
    semhost::BlockPipeline pipeline(3, 2);
    EXPECT_THROW(pipeline.require(0, 1, 0), std::logic_error); // a later node in the same block
    EXPECT_THROW(pipeline.require(1, 1, 0), std::logic_error); // itself
    EXPECT_THROW(pipeline.require(2, 0, -1), std::logic_error);
    EXPECT_THROW(pipeline.require(0, 3, 1), std::logic_error);
    EXPECT_NO_THROW(pipeline.require(0, 2, 1));
    EXPECT_NO_THROW(pipeline.require(2, 0, 0));
}

// The caller prepares input a few blocks ahead and takes output behind, as a render's files are read
// and written on its thread: no node gets ahead of either.
TEST(BlockPipeline, nodes_wait_for_the_callers_counters)
{
    constexpr std::int64_t blocks = 200;
    constexpr std::int64_t ahead = 4;
    for (const std::size_t threads : {1u, 2u, 5u})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const auto graph = chain(5);
        std::vector<std::uint64_t> input(blocks, 0);
        std::vector<std::uint64_t> ring(ahead, 0); // the last node's output, taken by the caller
        std::vector<std::uint64_t> taken;
        std::vector<std::uint64_t> values(5, 0);
        semhost::BlockPipeline pipeline(5, threads);
        for (std::size_t node = 1; node < 5; ++node)
        {
            pipeline.require(node, node - 1, 0);
            pipeline.require(node - 1, node, 1);
        }
        const auto prepared = pipeline.addCounter();
        const auto drained = pipeline.addCounter();
        pipeline.requireCounter(0, prepared, 1);
        pipeline.requireCounter(4, drained, 1 - ahead);
        std::int64_t filled = 0;
        const auto fill = [&](std::int64_t upTo)
        {
            for (; filled < std::min(upTo, blocks); ++filled)
                input[filled] = mix(7, filled);
            pipeline.publish(prepared, filled);
        };
        fill(ahead);
        pipeline.start(blocks,
                       [&](std::size_t node, std::int64_t block)
                       {
                           values[node] = mix(values[node], node == 0 ? input[block] : values[node - 1]);
                           if (node == 4)
                               ring[block % ahead] = values[node];
                       });
        for (std::int64_t done = 0; done < blocks;)
        {
            const auto target = std::min(blocks, done + ahead / 2);
            ASSERT_TRUE(pipeline.waitFinished(target));
            for (; done < target; ++done)
                taken.push_back(ring[done % ahead]);
            pipeline.publish(drained, done);
            fill(done + ahead);
        }
        pipeline.finish();

        std::vector<std::uint64_t> expected;
        std::vector<std::uint64_t> alone(5, 0);
        for (std::int64_t block = 0; block < blocks; ++block)
        {
            for (std::size_t node = 0; node < 5; ++node)
                alone[node] = mix(alone[node], node == 0 ? mix(7, block) : alone[node - 1]);
            expected.push_back(alone[4]);
        }
        EXPECT_EQ(taken, expected);
    }
}

TEST(BlockPipeline, a_failing_node_stops_the_pipeline_and_its_error_reaches_the_caller)
{
    for (const std::size_t threads : {1u, 3u})
    {
        semhost::BlockPipeline pipeline(6, threads);
        for (std::size_t node = 1; node < 6; ++node)
            pipeline.require(node, node - 1, 0);
        pipeline.start(1000000,
                       [](std::size_t node, std::int64_t block)
                       {
                           if (node == 3 && block == 17)
                               throw std::runtime_error("node 3 failed at block 17");
                       });
        EXPECT_FALSE(pipeline.waitFinished(1000000));
        try
        {
            pipeline.finish();
            ADD_FAILURE() << "no error";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "node 3 failed at block 17");
        }
        EXPECT_LE(pipeline.finished(), 17);
    }
}

// The hand-over itself, waiting and parking included: the workers' calls are counted from their first
// node to their last, while the caller holds them up now and then so that they park.
TEST(BlockPipeline, workers_allocate_nothing_and_take_no_lock_once_started)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    constexpr std::int64_t blocks = 400;
    semhost::BlockPipeline pipeline(12, 4);
    for (std::size_t node = 1; node < 12; ++node)
    {
        pipeline.require(node, node - 1, 0);
        pipeline.require(node - 1, node, 1);
    }
    const auto gate = pipeline.addCounter();
    pipeline.requireCounter(0, gate, 1);
    std::vector<semhost::alloc_counter::Counts> counted(pipeline.workers() + 1);
    std::vector<std::uint64_t> sums(12, 0);
    pipeline.start(
        blocks,
        [&](std::size_t node, std::int64_t block) { sums[node] += static_cast<std::uint64_t>(block); },
        [](std::size_t) { semhost::alloc_counter::begin(); },
        [&](std::size_t worker) { counted[worker] = semhost::alloc_counter::endCounts(); });
    // The calling thread runs nodes too while it waits.
    semhost::alloc_counter::begin();
    bool finished = true;
    for (std::int64_t released = 0; released < blocks && finished;)
    {
        released = std::min(blocks, released + 50);
        pipeline.publish(gate, released);
        finished = pipeline.waitFinished(released);
        // Long enough for every worker to give up spinning and park.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    counted.back() = semhost::alloc_counter::endCounts();
    pipeline.finish();
    EXPECT_TRUE(finished);
    for (const auto& counts : counted)
    {
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.releases, 0u);
        if (semhost::alloc_counter::locksCounted())
        {
            EXPECT_EQ(counts.locks, 0u);
        }
    }
    EXPECT_EQ(sums[11], static_cast<std::uint64_t>(blocks * (blocks - 1) / 2));
}

TEST(BlockPipeline, a_pipeline_left_running_is_stopped_by_its_destructor)
{
    std::atomic<std::int64_t> ran{0};
    {
        semhost::BlockPipeline pipeline(4, 4);
        const auto gate = pipeline.addCounter();
        for (std::size_t node = 0; node < 4; ++node)
            pipeline.requireCounter(node, gate, 1);
        pipeline.publish(gate, 3);
        pipeline.start(100, [&](std::size_t, std::int64_t) { ++ran; });
        // The nodes park waiting for a fourth block that never comes.
        ASSERT_TRUE(pipeline.waitFinished(3));
    }
    EXPECT_EQ(ran.load(), 12);
}

} // namespace
