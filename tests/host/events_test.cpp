#include "semhost/error.h"
#include "semhost/events.h"

#include <gtest/gtest.h>

#include <cstring>

using semhost::Bytes;
using semhost::EventBlock;
using semhost::EventSchedule;
using semhost::ScheduledEvent;

namespace
{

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
        EXPECT_GE(event->timeDelta, 0);
        EXPECT_LT(event->timeDelta, count);
        EXPECT_GE(event->timeDelta, previous) << "events out of time order";
        previous = event->timeDelta;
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
    for (const auto& e : events)
        if (e.sample < length)
            expected.push_back({e.sample, e.kind, e.pin, e.value, e.value.size() > 8});

    for (std::int32_t blockSize = 1; blockSize <= 33; ++blockSize)
    {
        EventSchedule schedule;
        for (const auto& e : events)
            schedule.add(e);
        std::vector<Seen> seen;
        EventBlock block;
        for (std::int64_t start = 0; start < length; start += blockSize)
        {
            const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(blockSize, length - start));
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
        EXPECT_EQ(schedule.pending(), 1u) << "block size " << blockSize;
    }
}

TEST(EventSchedule, refuses_events_for_blocks_already_taken)
{
    EventSchedule schedule;
    EventBlock block;
    schedule.takeBlock(0, 16, block);
    EXPECT_THROW(schedule.add({15, gmpi::EVENT_PIN_SET, 1, {}}), semhost::Error);
    EXPECT_NO_THROW(schedule.add({16, gmpi::EVENT_PIN_SET, 1, {}}));
    EXPECT_THROW(schedule.takeBlock(8, 8, block), semhost::Error);
    schedule.takeBlock(16, 1, block);
    EXPECT_EQ(block.records().size(), 1u);
}

TEST(EventSchedule, an_empty_block_has_no_list)
{
    EventSchedule schedule;
    schedule.add({10, gmpi::EVENT_PIN_SET, 1, {}});
    EventBlock block;
    schedule.takeBlock(0, 10, block);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.head(), nullptr);
}

} // namespace
