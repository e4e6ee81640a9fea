// A schedule of audio events in absolute samples, cut into the per-block event lists a module is
// given: time-ordered MpEvent records linked in a list, with stamps relative to the block.
//
// The schedule is a sorted array walked once with a read index: a block's events are copied out and
// the index moves on, so handing out a block costs what it carries, however many events wait behind
// it. Values of up to 8 bytes live in the entry itself; longer ones share one byte store, so that
// scheduling a value allocates nothing once the arrays have their room.
#pragma once

#include "semhost/value.h"

#include "gmpi/mp_api.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace semhost
{

struct ScheduledEvent
{
    std::int64_t sample = 0; // absolute
    std::int32_t kind = gmpi::EVENT_PIN_SET;
    std::int32_t pin = -1; // -1 for graph start
    Bytes value;           // up to 8 bytes travel inline, longer values through extraData
};

// One block's events. The records and the values they point to stay valid while this object lives
// and is not refilled.
class EventBlock
{
public:
    const gmpi::MpEvent* head() const { return records_.empty() ? nullptr : records_.data(); }
    const std::vector<gmpi::MpEvent>& records() const { return records_; }
    bool empty() const { return records_.empty(); }

private:
    friend class EventSchedule;
    std::vector<gmpi::MpEvent> records_;
    std::vector<std::uint8_t> values_; // this block's values longer than a record holds inline
};

class EventSchedule
{
public:
    // Adds an event; events of one sample keep the order in which they were added. Throws Error for a
    // sample before the blocks already taken.
    void add(const ScheduledEvent& event) { add(event.sample, event.kind, event.pin, event.value); }
    void add(std::int64_t sample, std::int32_t kind, std::int32_t pin, const Bytes& value);

    // Room for this many more events without growing.
    void reserve(std::size_t events);

    // Hands out the events of samples [blockStart, blockStart + count) in `block`, stamped relative to
    // blockStart and linked in time order. Blocks must be taken in order without gaps or overlap;
    // events before blockStart that were never taken are dropped.
    void takeBlock(std::int64_t blockStart, std::int32_t count, EventBlock& block)
    {
        if (!takeQuietBlock(blockStart, count, block))
            takeEvents(blockStart, count, block);
    }

    // What takeBlock does for most blocks, those that carry nothing: no event falls in them (nor
    // before them, to be dropped) and the block handed in is empty already. Returns false, having
    // taken nothing, for any other block.
    bool takeQuietBlock(std::int64_t blockStart, std::int32_t count, const EventBlock& block)
    {
        if (blockStart >= taken_ && count >= 0 && blockStart + count <= earliest_ && block.empty())
        {
            taken_ = blockStart + count;
            return true;
        }
        return false;
    }

    // Whether an event waits in [blockStart, blockStart + count).
    bool hasEventsIn(std::int64_t blockStart, std::int32_t count) const;

    std::size_t pending() const { return inOrder_.waiting() + late_.waiting(); }

private:
    struct Entry
    {
        std::int64_t sample;
        std::int32_t kind;
        std::int32_t pin;
        std::uint32_t size;
        std::uint8_t inlineValue[8]; // values up to 8 bytes
        std::size_t offset;          // longer values: where they start in values_
    };
    // Entries in time order, the first `next` of them handed out already.
    struct Lane
    {
        std::vector<Entry> entries;
        std::size_t next = 0;

        std::size_t waiting() const { return entries.size() - next; }
        // Gives back the room of the entries handed out, at a cost that stays in proportion to them.
        void recycle();
    };

    void takeEvents(std::int64_t blockStart, std::int32_t count, EventBlock& block);
    void sortInOrderLane();
    void dropTakenValues();

    // Events arriving in time order (all of them, as a rule) are appended here. Before the first
    // block with events is taken, any order is accepted and sorted once then.
    Lane inOrder_;
    // Events added later that fall before the in-order lane's last one: those a module reports while
    // the schedule runs, which land near the read position. Kept sorted by insertion; on one sample,
    // the in-order lane's events were all added before these.
    Lane late_;
    std::vector<std::uint8_t> values_; // the values longer than 8 bytes, in the order they were added
    std::size_t valuesTaken_ = 0;      // bytes of values_ whose events were handed out or dropped
    std::int64_t lastInOrder_ = std::numeric_limits<std::int64_t>::min();
    bool started_ = false; // a block with events was taken: the in-order lane is sorted from now on
    bool sorted_ = true;
    std::int64_t taken_ = 0; // samples before this were handed out
    // The sample of the first event (the largest sample there is when none waits): one comparison
    // tells a block that carries nothing.
    std::int64_t earliest_ = std::numeric_limits<std::int64_t>::max();
};

} // namespace semhost
