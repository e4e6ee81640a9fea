// NoiseGen: white or pink noise from one xorshift32 generator, or silence while disabled.
#include "noise_gen.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_audio.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace
{

// xorshift32 with the triple 13, 17, 5. A state of 0 stays 0.
inline uint32_t nextGeneratorState(uint32_t s)
{
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

class NoiseGen final : public gmpi::MpBase
{
    gmpi::ListInPin NoiseType;
    gmpi::BoolInPin Enable;
    gmpi::IntInPin Seed;
    gmpi::AudioOutPin Output;

    bool seedPending = true;
    bool silent = false;
    // White and pink draw from the same sequence, and nothing resets it or the pink rows, so switching
    // the type continues where the other routine left off.
    uint32_t generatorState = 0;
    std::array<int32_t, 16> pinkRows{};
    int32_t pinkSum = 0;
    int32_t pinkCounter = 0;
    // Constants, so that the pink loop holds them as immediates rather than in registers it is short of.
    static constexpr int32_t pinkMask = 0xFFFF;
    // 5 / (17 * 2^24): seventeen 24-bit values summed span 0 .. 5 after scaling, centred by -2.5.
    static constexpr float pinkScale = std::bit_cast<float>(uint32_t{0x32969697});

public:
    NoiseGen()
    {
        declarePin(orvex::noise_gen::NoiseType, NoiseType);
        declarePin(orvex::noise_gen::Enable, Enable);
        declarePin(orvex::noise_gen::Seed, Seed);
        declarePin(orvex::noise_gen::Output, Output);
    }

    void onSetPins() override
    {
        // The seed is a start state, not a setting: a running instance keeps its sequence.
        if (seedPending)
        {
            generatorState = static_cast<uint32_t>(Seed.getValue());
            seedPending = false;
        }
        if (Enable.isUpdated())
        {
            silent = !Enable.getValue();
            if (silent)
                allowSleep();
            else
                forbidSleep();
            Output.setStreaming(!silent);
        }
        if (silent)
            installRoutine(&NoiseGen::processSilence);
        else if (NoiseType.getValue() != 0)
            installRoutine(&NoiseGen::processPink);
        else
            installRoutine(&NoiseGen::processWhite);
    }

private:
    void processWhite(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        uint32_t s = generatorState;
        for (int32_t i = 0; i < count; ++i)
        {
            s = nextGeneratorState(s);
            out[i] = static_cast<float>(static_cast<double>(s) * 0x1p-32 - 0.5);
        }
        generatorState = s;
    }

    // Voss-McCartney: row j is renewed every 2^(j+1) samples, picked by the lowest set bit of the
    // counter; the sample at which the counter wraps to 0 renews none.
    void processPink(int32_t start, int32_t count)
    {
        float* out = Output.getBuffer() + start;
        uint32_t s = generatorState;
        std::array<int32_t, 16> rows = pinkRows;
        int32_t sum = pinkSum;
        int32_t counter = pinkCounter;
        const int32_t mask = pinkMask;
        const float scale = pinkScale;
        for (int32_t i = 0; i < count; ++i)
        {
            counter = (counter + 1) & mask;
            if (counter != 0)
            {
                const auto row = static_cast<std::size_t>(std::countr_zero(static_cast<uint32_t>(counter)));
                s = nextGeneratorState(s);
                const auto renewed = static_cast<int32_t>(s >> 8);
                sum += renewed - rows[row];
                rows[row] = renewed;
            }
            s = nextGeneratorState(s);
            const auto white = static_cast<int32_t>(s >> 8);
            out[i] = static_cast<float>(white + sum) * scale - 2.5f;
        }
        generatorState = s;
        pinkRows = rows;
        pinkSum = sum;
        pinkCounter = counter;
    }

    void processSilence(int32_t start, int32_t count)
    {
        std::fill_n(Output.getBuffer() + start, count, 0.0f);
    }
};
GMPI_REGISTER_MODULE(NoiseGen, gmpi::MP_SUB_TYPE_AUDIO, orvex::noise_gen::identifier)

} // namespace
