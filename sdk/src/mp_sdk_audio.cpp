/*
 * Runs a module's audio processing for the host, block by block. The host gives the pins their
 * buffers, opens the module and then calls process, which cuts a block at the time stamps of its
 * events, passes the events to the pins and gives the stretches between them to the module's
 * routine. Pins report streaming changes back to their owner, which keeps a countdown of samples
 * still to process and asks the host for sleep when it has run out. What a routine or handler
 * throws inside process is caught there, and the outputs are silenced.
 */
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>

namespace gmpi
{

// ---------------------------------------------------------------------------------------------------
// Pins

void MpPinBase::handleEvent(const MpEvent& event)
{
    if (eventHandler_ != nullptr && owner_ != nullptr)
        (owner_->*eventHandler_)(event);
}

void AudioInPin::beforeEvent(const MpEvent& event)
{
    if (event.eventType != EVENT_PIN_STREAMING_START && event.eventType != EVENT_PIN_STREAMING_STOP)
        return;
    // Raised before the handlers of this time stamp run and lowered by afterEvent, so they can
    // tell a fresh streaming report from an old state.
    streamingReported_ = true;
    const bool nowStreaming = event.eventType == EVENT_PIN_STREAMING_START;
    // A repeated report of the same state must not reach the owner's count, which would then be
    // changed twice for one input.
    if (nowStreaming != streaming_)
    {
        streaming_ = nowStreaming;
        owner_->changeStreamingCount(nowStreaming);
    }
    // A static input still has to carry its last samples through the module before it may sleep.
    if (!streaming_)
        owner_->raiseSleepCountdown(1);
}

void AudioInPin::afterEvent(const MpEvent& event)
{
    if (event.eventType == EVENT_PIN_STREAMING_START || event.eventType == EVENT_PIN_STREAMING_STOP)
        streamingReported_ = false;
}

void AudioOutPin::setStreaming(bool isStreaming, int32_t blockPosition)
{
    if (owner_ != nullptr)
        owner_->markStreaming(*this, isStreaming, blockPosition);
}

void AudioOutPin::setStreaming(bool isStreaming)
{
    if (owner_ != nullptr)
        owner_->markStreaming(*this, isStreaming, owner_->getBlockPosition());
}

// ---------------------------------------------------------------------------------------------------
// PinIterator

PinIterator::PinIterator(IMpAudioHost* host)
{
    void* created = nullptr;
    if (host == nullptr || host->createPinIterator(&created) != MP_OK || created == nullptr)
        return;
    // The host hands out the iterator's IMpUnknown; this reference is given back when `made` goes.
    const auto made = InterfacePtr<IMpUnknown>::adopt(created);
    // When the host offers no iterator, this stays empty and the other methods answer MP_FAIL.
    iterator_ = InterfacePtr<IMpPinIterator>::query(made.get(), MP_IID_PIN_ITERATOR);
}

int32_t PinIterator::getCount(int32_t& count)
{
    return iterator_ ? iterator_->getCount(&count) : MP_FAIL;
}

int32_t PinIterator::first()
{
    return iterator_ ? iterator_->first() : MP_FAIL;
}

int32_t PinIterator::next()
{
    return iterator_ ? iterator_->next() : MP_FAIL;
}

int32_t PinIterator::getPinId(int32_t& pinId)
{
    return iterator_ ? iterator_->getPinId(&pinId) : MP_FAIL;
}

int32_t PinIterator::getPinDirection(int32_t& direction)
{
    return iterator_ ? iterator_->getPinDirection(&direction) : MP_FAIL;
}

int32_t PinIterator::getPinDatatype(int32_t& datatype)
{
    return iterator_ ? iterator_->getPinDatatype(&datatype) : MP_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// MpPluginBase: host-facing side

IMpUnknown* MpPluginBase::findInterface(const MpGuid& iid)
{
    // The object has more than one interface base, so the cast settles which of them the caller's
    // pointer refers to.
    if (iid == MP_IID_AUDIO_PLUGIN2 || iid == MP_IID_AUDIO_PLUGIN || iid == MP_IID_UNKNOWN)
        return static_cast<IMpPlugin2*>(this);
    if (iid == MP_IID_LEGACY_INITIALIZATION)
        return static_cast<IoldSchoolInitialisation*>(this);
    // The listing is a member, but its references are counted on this whole object, so
    // queryInterface may add the reference on the object itself.
    if (iid == MP_IID_PIN_LISTING)
        return &pinListing_;
    return nullptr;
}

int32_t MpPluginBase::open()
{
    // A routine would read or write through the missing pointer on its first block.
    if (!everyAudioPinHasBuffer())
        return MP_FAIL;
    try
    {
        return onOpen();
    }
    catch (...)
    {
        return MP_FAIL;
    }
}

int32_t MpPluginBase::setBuffer(int32_t pinIndex, float* buffer)
{
    MpPinBase* pin = findPin(pinIndex);
    if (pin == nullptr)
        return MP_FAIL;
    pin->setBuffer(buffer);
    // The buffer may have come or gone, so the earlier check no longer holds. With steady_ cleared
    // as well, process leaves its short path and goes through everyAudioPinHasBuffer again.
    buffersKnown_ = false;
    steady_ = false;
    return MP_OK;
}

bool MpPluginBase::everyAudioPinHasBuffer()
{
    if (!buffersKnown_)
    {
        // The scan over the pins is done once and its answer kept until setBuffer or declarePin
        // clears buffersKnown_.
        buffersComplete_ = std::none_of(pins_.begin(), pins_.end(),
                                        [](const auto& entry) { return entry.second->lacksBuffer(); });
        buffersKnown_ = true;
        refreshSteady();
    }
    return buffersComplete_;
}

int32_t MpPluginBase::setHost(IMpUnknown* host)
{
    // A host without the audio interface leaves the earlier one in place, and the module can live
    // without a host: the calls that need one test host_ first.
    return host_.acquire(host, MP_IID_AUDIO_HOST) ? MP_OK : MP_NOSUPPORT;
}

float MpPluginBase::getSampleRate()
{
    // This is also the answer while there is no host, so a module that divides by the rate must be
    // ready for 0.
    float sampleRate = 0.0f;
    if (host_)
        host_->getSampleRate(&sampleRate);
    return sampleRate;
}

void MpPluginBase::declarePin(int32_t index, MpPinBase& pin)
{
    pin.owner_ = this;
    pin.index_ = index;
    // The pins stay sorted by index, which findPin's binary search relies on. Declaring an index a
    // second time puts the new pin in place of the old one.
    const auto place =
        std::lower_bound(pins_.begin(), pins_.end(), index,
                         [](const auto& entry, int32_t wanted) { return entry.first < wanted; });
    if (place != pins_.end() && place->first == index)
        place->second = &pin;
    else
        pins_.insert(place, {index, &pin});
    buffersKnown_ = false;
    steady_ = false;
}

void MpPluginBase::declarePin(MpPinBase& pin)
{
    // Continues after the highest index and does not fill gaps: after pins 0, 1 and 5 the next one
    // gets 6.
    declarePin(pins_.empty() ? 0 : pins_.back().first + 1, pin);
}

MpPluginBase::PinListing::PinListing(MpPluginBase& owner)
    : PartOf(*static_cast<IMpPlugin2*>(&owner)), owner_(owner)
{
}

int32_t MpPluginBase::PinListing::getPinCount(int32_t* returnCount)
{
    if (returnCount == nullptr)
        return MP_FAIL;
    *returnCount = static_cast<int32_t>(owner_.pins_.size());
    return MP_OK;
}

int32_t MpPluginBase::PinListing::getPin(int32_t position, int32_t* returnPinIndex, int32_t* returnDirection,
                                         int32_t* returnDatatype)
{
    if (position < 0 || position >= static_cast<int32_t>(owner_.pins_.size()) || returnPinIndex == nullptr ||
        returnDirection == nullptr || returnDatatype == nullptr)
        return MP_FAIL;
    // A position counts the declared pins and need not equal the index: with pins 0, 1 and 5,
    // position 2 answers index 5.
    const auto& [index, pin] = owner_.pins_[static_cast<std::size_t>(position)];
    *returnPinIndex = index;
    *returnDirection = pin->getDirection();
    *returnDatatype = pin->getDatatype();
    return MP_OK;
}

MpPinBase* MpPluginBase::findPin(int32_t index) const
{
    const auto place =
        std::lower_bound(pins_.begin(), pins_.end(), index,
                         [](const auto& entry, int32_t wanted) { return entry.first < wanted; });
    // The search stops at the first index that is not smaller, which may be a higher one: looking
    // for 3 among 0, 1 and 5 stops at 5 and answers null.
    return place != pins_.end() && place->first == index ? place->second : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// MpPluginBase: one block

void MpPluginBase::process(int32_t count, const MpEvent* events)
{
    // The steady state of most blocks: every buffer in place, no event, awake. It stays apart from the
    // rest, so that it saves no more registers than one routine call needs.
    if (events == nullptr && steady_ && count > 0) [[likely]]
    {
        try
        {
            blockPosition_ = 0;
            callRoutine(0, count);
            blockPosition_ = count;
        }
        catch (...)
        {
            silenceOutputs(count);
        }
        return;
    }
    processAnyBlock(count, events);
}

void MpPluginBase::processAnyBlock(int32_t count, const MpEvent* events)
{
    try
    {
        if (!everyAudioPinHasBuffer())
        {
            // The routine is not called for such a block; the outputs that do have a buffer get
            // zeros.
            silenceOutputs(count);
            return;
        }
        if (events == nullptr)
        {
            blockPosition_ = 0;
            if (count > 0)
                runSubBlock(0, count, true);
        }
        else
            processEvents(count, events);
    }
    catch (...)
    {
        // Whatever the routine left half written is not passed on.
        silenceOutputs(count);
    }
}

void MpPluginBase::silenceOutputs(int32_t count)
{
    for (const auto& [index, pin] : pins_)
    {
        // Event pins and inputs fail this cast and are left alone, since an input's buffer is not
        // the module's to write.
        const auto* output = dynamic_cast<const AudioOutPin*>(pin);
        if (output != nullptr && output->buffer_ != nullptr)
            std::fill_n(output->buffer_, count > 0 ? count : 0, 0.0f);
    }
}

void MpPluginBase::processEvents(int32_t count, const MpEvent* events)
{
    // A count of 0 or less makes an empty block: the stamps are all pulled to 0, so the events are
    // still delivered but no routine runs. In a block of 64 with events at 10, 10 and 40, the
    // routine gets 0 to 10, 10 to 40 and 40 to 64, and the first two events form one batch.
    const int32_t blockEnd = count > 0 ? count : 0;
    int32_t position = 0;
    blockPosition_ = 0;

    // Stamps outside the block, or running backwards, are pulled into [position, blockEnd] so that no
    // routine call ever reaches past the host's buffers.
    const auto stampOf = [&position, blockEnd](const MpEvent& event)
    { return std::clamp(event.timeDelta, position, blockEnd); };

    const MpEvent* event = events;
    while (event != nullptr)
    {
        const int32_t stamp = stampOf(*event);
        if (stamp > position)
        {
            runSubBlock(position, stamp - position, stamp == blockEnd);
            position = stamp;
            if (position == blockEnd)
                return;
        }
        blockPosition_ = stamp;

        // Events with one stamp are handled as a batch in passes. First the pins take in their new
        // state, so that a handler sees the state of the other pins for this moment too; then the
        // handlers run, then onSetPins once for the batch, and afterEvent last. A stamp that runs
        // backwards, such as 20 after 30, counts as 30 and joins the batch.
        const MpEvent* batchEnd = event;
        bool pinsChanged = false;
        for (; batchEnd != nullptr && stampOf(*batchEnd) == stamp; batchEnd = batchEnd->next)
        {
            const int32_t kind = batchEnd->eventType;
            if (kind < EVENT_PIN_SET || kind > EVENT_PIN_OTHER)
                continue;
            if (MpPinBase* pin = findPin(batchEnd->pinIndex))
            {
                pin->beforeEvent(*batchEnd);
                // An EVENT_PIN_OTHER reaches its pin but does not by itself lead to onSetPins.
                pinsChanged = pinsChanged || kind != EVENT_PIN_OTHER;
            }
        }
        for (const MpEvent* e = event; e != batchEnd; e = e->next)
        {
            if (e->eventType == EVENT_GRAPH_START)
            {
                for (const auto& [index, pin] : pins_)
                {
                    if (pin->getDirection() == MP_OUT)
                        pin->onGraphStart();
                }
            }
            else if (e->eventType >= EVENT_PIN_SET && e->eventType <= EVENT_PIN_OTHER)
            {
                if (MpPinBase* pin = findPin(e->pinIndex))
                    pin->handleEvent(*e);
            }
        }
        // Called once however many pins changed, and before the next samples are processed, so a
        // routine chosen here starts exactly at this stamp.
        if (pinsChanged)
            onSetPins();
        for (const MpEvent* e = event; e != batchEnd; e = e->next)
        {
            if (e->eventType < EVENT_PIN_SET || e->eventType > EVENT_PIN_OTHER)
                continue;
            if (MpPinBase* pin = findPin(e->pinIndex))
                pin->afterEvent(*e);
        }
        event = batchEnd;
    }
    // The samples after the last event, or the whole block if its events were all at its start.
    if (position < blockEnd)
        runSubBlock(position, blockEnd - position, true);
}

void MpPluginBase::runSubBlock(int32_t start, int32_t count, bool lastOfBlock)
{
    // Awake: the routine takes the whole sub-block in one call.
    if (!isWindingDown()) [[likely]]
    {
        blockPosition_ = start;
        callRoutine(start, count);
        blockPosition_ = start + count;
        return;
    }
    windDown(start, count, lastOfBlock);
}

void MpPluginBase::windDown(int32_t start, int32_t count, bool lastOfBlock)
{
    // Spends the countdown in pieces. With 64 samples left and a sub-block of 64 that ends the
    // block, one piece takes the countdown to 0 and sleep is asked for at once. With 100 left, the
    // first block leaves 36; the next runs 36 samples, finds the countdown empty and asks for
    // sleep there.
    int32_t done = 0;
    bool endedInPiece = false;
    while (done < count)
    {
        const int32_t left = count - done;
        // Tested again after each piece, because the routine may have set an output streaming; the
        // rest of the sub-block then goes out in one call.
        if (!isWindingDown())
        {
            blockPosition_ = start + done;
            callRoutine(start + done, left);
            done = count;
            endedInPiece = false;
            break;
        }
        if (sleepCountdown_ <= 0)
        {
            if (lastOfBlock)
            {
                requestSleep();
                break;
            }
            // Events follow in this block, so the module must stay awake to meet them.
            sleepCountdown_ = left;
        }
        // Never more than the countdown, so that the loop regains control at the sample where it
        // runs out, and never past the sub-block.
        const int32_t piece = std::min(sleepCountdown_, left);
        // Counted before the call, so that an output the routine marks static inside the piece gets
        // its whole block of samples from there on.
        sleepCountdown_ -= piece;
        blockPosition_ = start + done;
        callRoutine(start + done, piece);
        done += piece;
        endedInPiece = true;
        blockPosition_ = start;
    }
    // A countdown that runs out exactly with the block leaves nothing to process: ask now rather than
    // spend the next block's call on it.
    if (lastOfBlock && endedInPiece && done == count && sleepCountdown_ <= 0 && isWindingDown())
        requestSleep();
    blockPosition_ = start + count;
}

void MpPluginBase::requestSleep()
{
    if (host_)
        host_->sleep();
}

void MpPluginBase::raiseSleepCountdown(int32_t atLeast)
{
    // Lengthens the countdown but never shortens it, so an input that stops cannot cut off the
    // samples an output still has to deliver.
    sleepCountdown_ = std::max(sleepCountdown_, atLeast);
}

void MpPluginBase::markStreaming(AudioOutPin& pin, bool isStreaming, int32_t blockPosition)
{
    // The count follows changes of state, while the steps below run on repeated reports too:
    // marking a static output static again starts the countdown afresh.
    if (isStreaming != pin.streaming_)
    {
        pin.streaming_ = isStreaming;
        changeStreamingCount(isStreaming);
    }
    if (!isStreaming && host_)
    {
        int32_t blockSize = 0;
        // One whole host block from here on, so that the samples written after the change reach
        // the end of a full buffer before the module sleeps.
        if (host_->getBlockSize(&blockSize) == MP_OK)
            sleepCountdown_ = blockSize;
    }
    if (host_)
        host_->setPinStreaming(pin.index_, blockPosition, isStreaming ? 1 : 0);
}

void MpPluginBase::sendPinValue(int32_t pinIndex, int32_t blockPosition, int32_t size, const void* data)
{
    if (host_)
        host_->setPinValue(pinIndex, blockPosition, size, data);
}

} // namespace gmpi
