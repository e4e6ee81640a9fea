#include "semhost/events.h"

#include "semhost/error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace semhost
{

void EventSchedule::add(ScheduledEvent event)
{
    if (event.sample < taken_)
        throw Error("event at sample " + std::to_string(event.sample) +
                    " comes after its block was processed (at " + std::to_string(taken_) + ")");
    if (event.value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("event value too large");
    const auto at =
        std::upper_bound(events_.begin(), events_.end(), event.sample,
                         [](std::int64_t sample, const ScheduledEvent& e) { return sample < e.sample; });
    events_.insert(at, std::move(event));
    earliest_ = events_.front().sample;
}

bool EventSchedule::hasEventsIn(std::int64_t blockStart, std::int32_t count) const
{
    const auto first =
        std::lower_bound(events_.begin(), events_.end(), blockStart,
                         [](const ScheduledEvent& e, std::int64_t sample) { return e.sample < sample; });
    return first != events_.end() && first->sample < blockStart + count;
}

void EventSchedule::takeEvents(std::int64_t blockStart, std::int32_t count, EventBlock& block)
{
    if (blockStart < taken_)
        throw Error("block at sample " + std::to_string(blockStart) + " was already taken");
    if (count < 0)
        throw Error("negative block size");
    block.events_.clear();
    block.records_.clear();

    const auto blockEnd = blockStart + count;
    auto first = events_.begin();
    while (first != events_.end() && first->sample < blockStart)
        ++first;
    auto last = first;
    while (last != events_.end() && last->sample < blockEnd)
        ++last;
    std::move(first, last, std::back_inserter(block.events_));
    events_.erase(events_.begin(), last);
    earliest_ = events_.empty() ? std::numeric_limits<std::int64_t>::max() : events_.front().sample;
    taken_ = blockEnd;

    block.records_.resize(block.events_.size());
    for (std::size_t i = 0; i < block.events_.size(); ++i)
    {
        const auto& event = block.events_[i];
        auto& record = block.records_[i];
        record = {};
        record.timeDelta = static_cast<std::int32_t>(event.sample - blockStart);
        record.eventType = event.kind;
        record.pinIndex = event.pin;
        record.valueSize = static_cast<std::int32_t>(event.value.size());
        if (event.value.size() <= sizeof record.inlineValue)
        {
            if (!event.value.empty())
                std::memcpy(record.inlineValue, event.value.data(), event.value.size());
            record.extraData = nullptr;
        }
        else
            record.extraData = event.value.data();
        record.next = i + 1 < block.events_.size() ? &block.records_[i + 1] : nullptr;
    }
}

} // namespace semhost
