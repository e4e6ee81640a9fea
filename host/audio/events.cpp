/*
 * Cuts a schedule of events in absolute samples into linked per-block lists by merging two sorted
 * lanes. add() appends to the in-order lane, or inserts into the late lane once a block with
 * events was taken and the sample steps back. takeEvents() copies out a block's events, then
 * recycles both lanes and the store of long values. Entries refer to that store by offset, so
 * moving its bytes means rewriting the offsets of waiting entries.
 */
#include "semhost/events.h"

#include "semhost/error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace semhost
{

namespace
{

// Lanes keep what they handed out until it is at least this much, and half of what they hold.
constexpr std::size_t recycleAfter = 1024;
// The store of long values is compacted once this much of it was handed out (and half of it).
constexpr std::size_t compactAfter = 16 * 1024;

} // namespace

// Erasing moves the waiting entries to the front, so it is put off until they are no more than
// those handed out: with 1024 of 2048 handed out, 1024 are moved; with 1024 of 3000, nothing
// happens yet.
void EventSchedule::Lane::recycle()
{
    if (next == entries.size())
    {
        entries.clear();
        next = 0;
    }
    else if (next >= recycleAfter && 2 * next >= entries.size())
    {
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(next));
        next = 0;
    }
}

void EventSchedule::add(std::int64_t sample, std::int32_t kind, std::int32_t pin, const Bytes& value)
{
    // After block [0, 64) an event at 64 is accepted and one at 63 throws. Both checks precede any
    // change, so a refused event leaves the schedule as it was.
    if (sample < taken_)
        throw Error("event at sample " + std::to_string(sample) +
                    " comes after its block was processed (at " + std::to_string(taken_) + ")");
    if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw Error("event value too large");
    Entry entry{sample, kind, pin, static_cast<std::uint32_t>(value.size()), {}, 0};
    // A value of exactly 8 bytes stays inline. takeEvents() and dropTakenValues() use the same
    // bound to tell which entries have an offset, so the three must change together.
    if (value.size() <= sizeof entry.inlineValue)
    {
        // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
        if (!value.empty())
            std::memcpy(entry.inlineValue, value.data(), value.size());
    }
    else
    {
        entry.offset = values_.size();
        values_.insert(values_.end(), value.begin(), value.end());
    }

    // Before the first block with events, adding 100 and then 50 appends both and clears sorted_,
    // while lastInOrder_ stays 100. After it, the same 50 goes to the late lane, so the in-order
    // lane stays sorted.
    if (!started_ || sample >= lastInOrder_)
    {
        sorted_ = sorted_ && sample >= lastInOrder_;
        lastInOrder_ = std::max(lastInOrder_, sample);
        inOrder_.entries.push_back(entry);
    }
    else
    {
        const auto at = std::upper_bound(late_.entries.begin() + static_cast<std::ptrdiff_t>(late_.next),
                                         late_.entries.end(), sample,
                                         [](std::int64_t s, const Entry& e) { return s < e.sample; });
        late_.entries.insert(at, entry);
    }
    earliest_ = std::min(earliest_, sample);
}

void EventSchedule::reserve(std::size_t events)
{
    inOrder_.entries.reserve(inOrder_.entries.size() + events);
}

void EventSchedule::sortInOrderLane()
{
    if (sorted_)
        return;
    // Stable: events of one sample stay in the order they were added.
    std::stable_sort(inOrder_.entries.begin() + static_cast<std::ptrdiff_t>(inOrder_.next),
                     inOrder_.entries.end(),
                     [](const Entry& a, const Entry& b) { return a.sample < b.sample; });
    sorted_ = true;
}

bool EventSchedule::hasEventsIn(std::int64_t blockStart, std::int32_t count) const
{
    const auto blockEnd = blockStart + count;
    const auto inBlock = [&](const Entry& e) { return e.sample >= blockStart && e.sample < blockEnd; };
    for (const auto* lane : {&inOrder_, &late_})
        if (std::any_of(lane->entries.begin() + static_cast<std::ptrdiff_t>(lane->next), lane->entries.end(),
                        inBlock))
            return true;
    return false;
}

void EventSchedule::dropTakenValues()
{
    // Everything handed out: the store starts again. Otherwise it is compacted once the bytes handed
    // out outweigh both the bytes still waiting and the entries that must be moved with them.
    if (pending() == 0)
    {
        values_.clear();
        valuesTaken_ = 0;
        lastInOrder_ = std::numeric_limits<std::int64_t>::min();
        return;
    }
    if (valuesTaken_ < compactAfter || 2 * valuesTaken_ < values_.size() || valuesTaken_ < 16 * pending())
        return;
    std::vector<std::uint8_t> kept;
    kept.reserve(values_.size() - valuesTaken_);
    // The bytes land lane by lane, not in the order they were added; only the rewritten offset
    // tells where a value lies.
    for (auto* lane : {&inOrder_, &late_})
        for (auto e = lane->entries.begin() + static_cast<std::ptrdiff_t>(lane->next);
             e != lane->entries.end(); ++e)
            if (e->size > sizeof e->inlineValue)
            {
                const auto* from = values_.data() + e->offset;
                e->offset = kept.size();
                kept.insert(kept.end(), from, from + e->size);
            }
    values_ = std::move(kept);
    valuesTaken_ = 0;
}

void EventSchedule::takeEvents(std::int64_t blockStart, std::int32_t count, EventBlock& block)
{
    if (blockStart < taken_)
        throw Error("block at sample " + std::to_string(blockStart) + " was already taken");
    if (count < 0)
        throw Error("negative block size");
    // Must come before span(), which stops at the first entry past its bound and would miss
    // earlier samples behind it.
    sortInOrderLane();
    started_ = true;
    block.records_.clear();
    block.values_.clear();

    const auto blockEnd = blockStart + count;
    const auto isLong = [](const Entry& e) { return e.size > sizeof e.inlineValue; };
    // Skips what falls before the block, and finds where the block's events end in a lane.
    std::size_t longBytes = 0;
    const auto span = [&](Lane& lane)
    {
        while (lane.next < lane.entries.size() && lane.entries[lane.next].sample < blockStart)
        {
            // A dropped value is never copied, so its bytes count as taken here; those of the
            // block are counted as they are copied below.
            if (isLong(lane.entries[lane.next]))
                valuesTaken_ += lane.entries[lane.next].size;
            ++lane.next;
        }
        auto end = lane.next;
        while (end < lane.entries.size() && lane.entries[end].sample < blockEnd)
        {
            if (isLong(lane.entries[end]))
                longBytes += lane.entries[end].size;
            ++end;
        }
        return end;
    };
    const auto inOrderEnd = span(inOrder_);
    const auto lateEnd = span(late_);

    // Sized before the first record points into it.
    block.values_.reserve(longBytes);
    block.records_.resize((inOrderEnd - inOrder_.next) + (lateEnd - late_.next));
    auto a = inOrder_.next, b = late_.next;
    for (auto& record : block.records_)
    {
        // On one sample the in-order lane's events were added first.
        const bool fromInOrder =
            b == lateEnd || (a < inOrderEnd && inOrder_.entries[a].sample <= late_.entries[b].sample);
        const auto& event = fromInOrder ? inOrder_.entries[a++] : late_.entries[b++];
        record = {};
        record.timeDelta = static_cast<std::int32_t>(event.sample - blockStart);
        record.eventType = event.kind;
        record.pinIndex = event.pin;
        record.valueSize = static_cast<std::int32_t>(event.size);
        if (isLong(event))
        {
            const auto* from = values_.data() + event.offset;
            record.extraData = block.values_.data() + block.values_.size();
            block.values_.insert(block.values_.end(), from, from + event.size);
            valuesTaken_ += event.size;
        }
        else
        {
            std::memcpy(record.inlineValue, event.inlineValue, sizeof record.inlineValue);
            record.extraData = nullptr;
        }
        // The address stays valid because records_ got its final size before the loop. The last
        // record's pointer past the end is replaced by null below.
        record.next = &record + 1;
    }
    if (!block.records_.empty())
        block.records_.back().next = nullptr;

    // The read indices move first: recycle() and pending() go by them, and would otherwise treat
    // the copied entries as waiting.
    inOrder_.next = inOrderEnd;
    late_.next = lateEnd;
    inOrder_.recycle();
    late_.recycle();
    dropTakenValues();
    taken_ = blockEnd;
    // Both lanes are sorted, so comparing their first waiting entries is enough: 500 and 450 give
    // 450. takeQuietBlock() relies on it to pass over no event.
    earliest_ = std::numeric_limits<std::int64_t>::max();
    for (const auto* lane : {&inOrder_, &late_})
        if (lane->next < lane->entries.size())
            earliest_ = std::min(earliest_, lane->entries[lane->next].sample);
}

} // namespace semhost
