/*
 * Checks that timed events put into a schedule in any order come out block by block, in time
 * order, with none lost. Events go in through add(), takeBlock() moves those of one span of
 * samples into an EventBlock, and walk() follows the block's linked list and copies it into Seen
 * records that can be compared. Blocks have to be taken from front to back: once a span is taken,
 * neither an event nor a block may start before its end. One test compares the schedule with a
 * simple sorted list under random additions, and the last counts allocations.
 */
#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using semhost::Bytes;
using semhost::EventBlock;
using semhost::EventSchedule;
using semhost::ScheduledEvent;

namespace
{

// One event as a module would see it, with its value copied out so that it outlives the next
// filling of the block. The extra flag records whether the value came through extraData, so
// comparing two records also compares how the value travelled.
struct Seen
{
    std::int64_t sample;
    std::int32_t kind;
    std::int32_t pin;
    Bytes value;
    bool extra;
    bool operator==(const Seen&) const = default;
};

// Walks a block's list the way a module does: from the head along `next`.
std::vector<Seen> walk(const EventBlock& block, std::int64_t blockStart, std::int32_t count)
{
    std::vector<Seen> seen;
    std::int32_t previous = 0;
    for (const auto* event = block.head(); event; event = event->next)
    {
        // Offsets count from the block's start, so they must lie from 0 up to but not including
        // count. Equal neighbours are allowed, as several events may share a sample.
        EXPECT_GE(event->timeDelta, 0);
        EXPECT_LT(event->timeDelta, count);
        EXPECT_GE(event->timeDelta, previous) << "events out of time order";
        previous = event->timeDelta;
        // A non-null extraData takes precedence; otherwise the bytes sit in the record itself.
        // With a size of 0 the copied range is empty.
        const auto* bytes =
            static_cast<const std::uint8_t*>(event->extraData ? event->extraData : event->inlineValue);
        seen.push_back({blockStart + event->timeDelta, event->eventType, event->pinIndex,
                        Bytes(bytes, bytes + event->valueSize), event->extraData != nullptr});
    }
    return seen;
}

TEST(EventSchedule, lists_events_in_time_order_and_keeps_the_order_of_one_stamp)
{
    EventSchedule schedule;
    // Added at samples 5, 0, 5, 2, 5. The three at 5 must come out as 0.5, stop, 0.75, so sorting
    // by sample alone is not enough: ties keep the order of adding.
    schedule.add({5, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(0.5f)});
    schedule.add({0, gmpi::EVENT_GRAPH_START, -1, {}});
    schedule.add({5, gmpi::EVENT_PIN_STREAMING_STOP, 0, {}});
    schedule.add({2, gmpi::EVENT_PIN_STREAMING_START, 0, {}});
    schedule.add({5, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(0.75f)});

    EventBlock block;
    schedule.takeBlock(0, 8, block);
    const auto seen = walk(block, 0, 8);
    const std::vector<Seen> expected = {
        {0, gmpi::EVENT_GRAPH_START, -1, {}, false},
        {2, gmpi::EVENT_PIN_STREAMING_START, 0, {}, false},
        {5, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(0.5f), false},
        {5, gmpi::EVENT_PIN_STREAMING_STOP, 0, {}, false},
        {5, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(0.75f), false},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(schedule.pending(), 0u);
}

TEST(EventSchedule, values_up_to_eight_bytes_travel_inline_and_longer_ones_through_extra_data)
{
    EventSchedule schedule;
    // Eight bytes is the longest value carried inline and nine the shortest that is not, so the
    // pair pins the limit from both sides.
    const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes text = semhost::textBytes(u"twelve chars");
    schedule.add({0, gmpi::EVENT_PIN_SET, 0, {}});
    schedule.add({0, gmpi::EVENT_PIN_SET, 1, eight});
    schedule.add({0, gmpi::EVENT_PIN_SET, 2, nine});
    schedule.add({0, gmpi::EVENT_PIN_SET, 3, text});

    EventBlock block;
    schedule.takeBlock(0, 1, block);
    const auto& records = block.records();
    // Fatal, because the records are indexed below; the pointer checks before the comparisons of
    // long values are fatal for the same reason.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].valueSize, 0);
    EXPECT_EQ(records[0].extraData, nullptr);
    EXPECT_EQ(records[1].valueSize, 8);
    EXPECT_EQ(records[1].extraData, nullptr);
    EXPECT_EQ(std::memcmp(records[1].inlineValue, eight.data(), 8), 0);
    EXPECT_EQ(records[2].valueSize, 9);
    ASSERT_NE(records[2].extraData, nullptr);
    EXPECT_EQ(std::memcmp(records[2].extraData, nine.data(), 9), 0);
    ASSERT_NE(records[3].extraData, nullptr);
    EXPECT_EQ(std::memcmp(records[3].extraData, text.data(), text.size()), 0);
}

TEST(EventSchedule, cuts_a_schedule_into_blocks_of_every_size_without_losing_or_moving_an_event)
{
    // Events at the edges that matter: the first and last sample of blocks, several on one sample,
    // a long value, and one past the end that no block reaches.
    std::vector<ScheduledEvent> events = {
        {0, gmpi::EVENT_GRAPH_START, -1, {}},
        {0, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(1.0f)},
        {1, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(2.0f)},
        {7, gmpi::EVENT_PIN_STREAMING_START, 0, {}},
        {8, gmpi::EVENT_PIN_SET, 2, semhost::textBytes(u"longer than eight")},
        {8, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(3.0f)},
        {15, gmpi::EVENT_PIN_STREAMING_STOP, 0, {}},
        {16, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(4.0f)},
        {29, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(5.0f)},
        {40, gmpi::EVENT_PIN_SET, 1, semhost::floatBytes(6.0f)},
    };
    const std::int64_t length = 30;
    std::vector<Seen> expected;
    // The list above is already in time order, so filtering it gives the expected result without a
    // sort. The event at 40 is left out.
    for (const auto& e : events)
        if (e.sample < length)
            expected.push_back({e.sample, e.kind, e.pin, e.value, e.value.size() > 8});

    // Sizes above 30 take the whole length in one block, and size 1 puts each sample in its own.
    for (std::int32_t blockSize = 1; blockSize <= 33; ++blockSize)
    {
        EventSchedule schedule;
        for (const auto& e : events)
            schedule.add(e);
        std::vector<Seen> seen;
        // Reused for each block of a run, so anything left over from the block before would show
        // up as an extra event.
        EventBlock block;
        for (std::int64_t start = 0; start < length; start += blockSize)
        {
            // With a block size of 7 the starts are 0, 7, 14, 21 and 28, and the last block holds
            // only 2 samples.
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, length - start));
            // Asked before takeBlock(), which removes the events. With size 4 the answer is true
            // at 4, because of sample 7, and false at 20.
            EXPECT_EQ(schedule.hasEventsIn(start, count),
                      [&]
                      {
                          for (const auto& e : events)
                              if (e.sample >= start && e.sample < start + count)
                                  return true;
                          return false;
                      }())
                << "block size " << blockSize << " at " << start;
            schedule.takeBlock(start, count, block);
            for (auto& s : walk(block, start, count))
                seen.push_back(std::move(s));
        }
        EXPECT_EQ(seen, expected) << "block size " << blockSize;
        // Only the event at sample 40 may remain, since the blocks stop at 30.
        EXPECT_EQ(schedule.pending(), 1u) << "block size " << blockSize;
    }
}

TEST(EventSchedule, refuses_events_for_blocks_already_taken)
{
    EventSchedule schedule;
    EventBlock block;
    // Taking a block from an empty schedule still moves the limit to 16, so 15 is refused below
    // and 16 is the first sample accepted.
    schedule.takeBlock(0, 16, block);
    EXPECT_THROW(schedule.add({15, gmpi::EVENT_PIN_SET, 1, {}}), semhost::Error);
    EXPECT_NO_THROW(schedule.add({16, gmpi::EVENT_PIN_SET, 1, {}}));
    EXPECT_THROW(schedule.takeBlock(8, 8, block), semhost::Error);
    schedule.takeBlock(16, 1, block);
    // The one record is the event at 16. The refused calls left nothing behind and did not stop
    // later use.
    EXPECT_EQ(block.records().size(), 1u);
}

TEST(EventSchedule, an_empty_block_has_no_list)
{
    EventSchedule schedule;
    // Sample 10 is the first one past a block of 10 starting at 0, so the event must stay behind.
    schedule.add({10, gmpi::EVENT_PIN_SET, 1, {}});
    EventBlock block;
    schedule.takeBlock(0, 10, block);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.head(), nullptr);
}

// What a schedule must hand out, kept the plain way: every event in one list, sorted stably by
// sample when a block is taken.
struct ReferenceSchedule
{
    std::vector<ScheduledEvent> events;
    std::vector<Seen> take(std::int64_t start, std::int32_t count)
    {
        // New events are appended behind a list that is already sorted, and a stable sort keeps
        // equal samples in that order. An event added later therefore follows older ones on its
        // sample.
        std::stable_sort(events.begin(), events.end(),
                         [](const ScheduledEvent& a, const ScheduledEvent& b)
                         { return a.sample < b.sample; });
        std::vector<Seen> seen;
        for (const auto& e : events)
            if (e.sample >= start && e.sample < start + count)
                seen.push_back({e.sample, e.kind, e.pin, e.value, e.value.size() > 8});
        // Drops whatever lies before the block's end. The blocks follow one another without gaps,
        // so no event skipped here was still due.
        std::erase_if(events, [&](const ScheduledEvent& e) { return e.sample < start + count; });
        return seen;
    }
};

TEST(EventSchedule, events_added_while_blocks_are_taken_arrive_in_time_order_behind_those_of_their_sample)
{
    // A patch adds events as its modules report, at the block being run or later, while values set
    // up front wait further on: ahead of them, behind them, on the same samples, long and short.
    struct Case
    {
        const char* name;
        // Zero means that nothing is set up front.
        std::int64_t aheadEvery; // an event set up front every this many samples
        std::int32_t addsPerBlock;
        // Offsets run from 0 to reach - 1. A reach equal to the block size keeps them inside the
        // block, while 200 with blocks of 4 lands up to 49 blocks ahead.
        std::int64_t reach; // how far past the block start added events land
        std::int32_t blockSize;
    };
    const Case cases[] = {
        {"reports in the block, values waiting far ahead", 997, 3, 8, 8},
        {"reports in the next block, values on every sample", 1, 2, 16, 8},
        {"reports landing beyond many blocks", 13, 5, 200, 4},
        {"single-sample blocks", 3, 1, 2, 1},
        {"nothing set up front", 0, 4, 40, 16},
    };
    const std::int64_t length = 2000;
    for (const auto& c : cases)
    {
        EventSchedule schedule;
        ReferenceSchedule reference;
        std::uint32_t random = 12345;
        const auto next = [&]
        {
            random = random * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after short cycles, so they are shifted away
            // before the remainders are taken.
            return random >> 8;
        };
        const auto value = [&](std::uint32_t n)
        {
            // Every fifth number gives a long value, so inline and extraData values mix in one
            // list.
            return n % 5 == 0 ? semhost::textBytes(u"a value longer than eight bytes")
                              : semhost::intBytes(static_cast<std::int32_t>(n));
        };
        const auto add = [&](ScheduledEvent e)
        {
            // The schedule gets the event first, since the next line moves it away. Both sides
            // must see the same events in the same order, or ties would differ.
            schedule.add(e);
            reference.events.push_back(std::move(e));
        };
        // Set up front in an order of their own: backwards, so that nothing arrives sorted.
        if (c.aheadEvery > 0)
            for (std::int64_t at = length - 1; at >= 0; at -= c.aheadEvery)
                add({at, gmpi::EVENT_PIN_SET, 1, value(static_cast<std::uint32_t>(at))});
        EventBlock block;
        std::vector<const void*> held;
        for (std::int64_t start = 0; start < length; start += c.blockSize)
        {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(c.blockSize, length - start));
            for (std::int32_t k = 0; k < c.addsPerBlock; ++k)
            {
                const auto n = next();
                // Added before the block is taken, so an offset smaller than the block size lands
                // in this very block.
                add({start + static_cast<std::int64_t>(n % static_cast<std::uint32_t>(c.reach)),
                     gmpi::EVENT_PIN_SET, 2, value(n)});
            }
            schedule.takeBlock(start, count, block);
            // Adding while a module holds its block must leave the block's values where they are.
            const auto before = walk(block, start, count);
            // Fills the ten samples right after the block, two of them with long values. The block
            // must not change, and the events have to turn up later in the blocks they belong to.
            for (std::int32_t k = 0; k < 10; ++k)
                add({start + count + k, gmpi::EVENT_PIN_SET, 3, value(static_cast<std::uint32_t>(k))});
            const auto seen = walk(block, start, count);
            ASSERT_EQ(seen, before) << c.name << " at " << start;
            // The events just added start at the block's end, so the reference does not return
            // them here.
            ASSERT_EQ(seen, reference.take(start, count)) << c.name << " at " << start;
        }
        // Events added past sample 2000 are still waiting, and both sides must agree on how many.
        EXPECT_EQ(schedule.pending(), reference.events.size()) << c.name;
    }
}

TEST(EventSchedule, scheduling_into_reserved_room_allocates_nothing)
{
    if (!semhost::alloc_counter::installed())
        GTEST_SKIP() << "allocation counting is not installed";
    EventSchedule schedule;
    schedule.reserve(1000);
    // Made before counting starts, so an allocation for the value itself is not charged to the
    // schedule. Its four bytes fit inline.
    const auto value = semhost::floatBytes(0.5f);
    semhost::alloc_counter::Tally tally;
    {
        // Counts only while in scope. The inner braces end it before the checks below, which may
        // allocate themselves.
        semhost::alloc_counter::CountInto counting(tally);
        for (std::int64_t at = 0; at < 1000; ++at)
            schedule.add(at, gmpi::EVENT_PIN_SET, 1, value);
    }
    EXPECT_EQ(tally.counts.allocations, 0u);
    // Shows that the additions took place, as a count of zero allocations alone would not.
    EXPECT_EQ(schedule.pending(), 1000u);
}

} // namespace
