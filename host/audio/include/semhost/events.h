// A schedule of audio events in absolute samples, cut into the per-block event lists a module is
// given: time-ordered MpEvent records linked in a list, with stamps relative to the block.
#pragma once

#include "semhost/value.h"

#include "gmpi/mp_api.h"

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
    std::vector<ScheduledEvent> events_;
    std::vector<gmpi::MpEvent> records_;
};

class EventSchedule
{
public:
    // Adds an event; events of one sample keep the order in which they were added. Throws Error for a
    // sample before the blocks already taken.
    void add(ScheduledEvent event);

    // Moves the events of samples [blockStart, blockStart + count) into `block`, stamped relative to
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

    std::size_t pending() const { return events_.size(); }

private:
    void takeEvents(std::int64_t blockStart, std::int32_t count, EventBlock& block);

    std::vector<ScheduledEvent> events_; // sorted by sample, stable
    std::int64_t taken_ = 0;             // samples before this were handed out
    // The sample of the first event (the largest sample there is when none waits): one comparison
    // tells a block that carries nothing.
    std::int64_t earliest_ = std::numeric_limits<std::int64_t>::max();
};

} // namespace semhost
