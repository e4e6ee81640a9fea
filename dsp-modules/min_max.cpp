// MinMax and MinMaxIndex: the extremes of one input over time, and the extremes across any number of
// inputs at each sample together with the position of the input that holds them.
#include "min_max.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

// Lowest and highest value since creation. Both start at 0.0 and nothing resets them, so a positive
// input leaves Minimum at 0.0 and a negative one leaves Maximum there.
class MinMax final : public gmpi::MpBase
{
    gmpi::AudioInPin Input;
    gmpi::AudioOutPin Minimum;
    gmpi::AudioOutPin Maximum;

    float minimum = 0.0f;
    float maximum = 0.0f;

public:
    MinMax()
    {
        declarePin(orvex::min_max::Input, Input);
        declarePin(orvex::min_max::Minimum, Minimum);
        declarePin(orvex::min_max::Maximum, Maximum);
    }

    // A static input cannot move the extremes beyond its one value, which the wind-down still takes in.
    void onSetPins() override
    {
        const bool streaming = Input.isStreaming();
        if (streaming)
            forbidSleep();
        else
            allowSleep();
        Minimum.setStreaming(streaming);
        Maximum.setStreaming(streaming);
        installRoutine(&MinMax::processSubBlock);
    }

private:
    void processSubBlock(int32_t start, int32_t count)
    {
        const float* in = Input.getBuffer() + start;
        float* minimumOut = Minimum.getBuffer() + start;
        float* maximumOut = Maximum.getBuffer() + start;
        float lowest = minimum;
        float highest = maximum;
        for (int32_t i = 0; i < count; ++i)
        {
            const float x = in[i];
            // A NaN becomes the minimum, and anything after it replaces it.
            if (!(x >= lowest))
                lowest = x;
            if (x > highest)
                highest = x;
            minimumOut[i] = lowest;
            maximumOut[i] = highest;
        }
        minimum = lowest;
        maximum = highest;
    }
};
GMPI_REGISTER_MODULE(MinMax, gmpi::MP_SUB_TYPE_AUDIO, orvex::min_max::identifier)

// The smallest and largest of its inputs at each sample, with the input's position times 0.1. It takes
// as many audio inputs as the host's description lists, declared at open.
class MinMaxIndex final : public gmpi::MpBase2
{
    gmpi::AudioOutPin Minimum;
    gmpi::AudioOutPin MinimumIndex;
    gmpi::AudioOutPin Maximum;
    gmpi::AudioOutPin MaximumIndex;

    std::vector<std::unique_ptr<gmpi::AudioInPin>> inputPins; // in the order the description lists them
    std::vector<const float*> readPositions;                  // per input, for the running sub-block

public:
    // Runs under the SDK's guard: an allocation failure here fails the open rather than crossing the
    // boundary.
    int32_t onOpen() override
    {
        declarePin(Minimum);
        declarePin(MinimumIndex);
        declarePin(Maximum);
        declarePin(MaximumIndex);

        gmpi::PinIterator pins = listHostPins();
        int32_t position = 0;
        for (int32_t more = pins.first(); more == gmpi::MP_OK; more = pins.next(), ++position)
        {
            int32_t direction = 0;
            int32_t datatype = 0;
            if (pins.getPinDirection(direction) != gmpi::MP_OK ||
                pins.getPinDatatype(datatype) != gmpi::MP_OK)
                continue;
            // A description listing an input where an output sits would push the output out of the
            // pin map and leave it without a buffer.
            if (direction != gmpi::MP_IN || datatype != gmpi::MP_AUDIO ||
                position < orvex::min_max_index::FirstInput)
                continue;
            inputPins.push_back(std::make_unique<gmpi::AudioInPin>());
            declarePin(position, *inputPins.back());
        }
        readPositions.resize(inputPins.size());
        return gmpi::MP_OK;
    }

    void onSetPins() override
    {
        const bool anyStreaming = std::any_of(inputPins.begin(), inputPins.end(),
                                              [](const auto& pin) { return pin->isStreaming(); });
        Minimum.setStreaming(anyStreaming);
        MinimumIndex.setStreaming(anyStreaming);
        Maximum.setStreaming(anyStreaming);
        MaximumIndex.setStreaming(anyStreaming);
        if (anyStreaming)
            forbidSleep();
        else
            allowSleep();
        installRoutine(&MinMaxIndex::processSubBlock);
    }

private:
    void processSubBlock(int32_t count)
    {
        const int32_t start = getBlockPosition();
        float* minimumOut = Minimum.getBuffer() + start;
        float* minimumIndexOut = MinimumIndex.getBuffer() + start;
        float* maximumOut = Maximum.getBuffer() + start;
        float* maximumIndexOut = MaximumIndex.getBuffer() + start;
        const std::size_t inputs = inputPins.size();
        // Without inputs there is nothing to compare; the outputs hold silence.
        if (inputs == 0)
        {
            std::fill_n(minimumOut, count, 0.0f);
            std::fill_n(minimumIndexOut, count, 0.0f);
            std::fill_n(maximumOut, count, 0.0f);
            std::fill_n(maximumIndexOut, count, 0.0f);
            return;
        }
        for (std::size_t k = 0; k < inputs; ++k)
            readPositions[k] = inputPins[k]->getBuffer() + start;
        const float* const* reads = readPositions.data();

        for (int32_t i = 0; i < count; ++i)
        {
            float lowest = reads[0][i];
            float highest = lowest;
            int32_t lowestAt = 0;
            int32_t highestAt = 0;
            // Strict comparisons: of equal values the earlier input keeps the title. A NaN never becomes
            // the maximum but always the minimum.
            for (std::size_t k = 1; k < inputs; ++k)
            {
                const float x = reads[k][i];
                if (x > highest)
                {
                    highest = x;
                    highestAt = static_cast<int32_t>(k);
                }
                if (!(x >= lowest))
                {
                    lowest = x;
                    lowestAt = static_cast<int32_t>(k);
                }
            }
            minimumOut[i] = lowest;
            minimumIndexOut[i] = static_cast<float>(lowestAt) * 0.1f;
            maximumOut[i] = highest;
            maximumIndexOut[i] = static_cast<float>(highestAt) * 0.1f;
        }
    }
};
GMPI_REGISTER_MODULE(MinMaxIndex, gmpi::MP_SUB_TYPE_AUDIO, orvex::min_max_index::identifier)

} // namespace
