// block_cost IDENTIFIER BLOCK BLOCKS: runs BLOCKS blocks of BLOCK samples of one DSP module through the
// host library, every audio input streaming noise, no events after the first block. Made to be counted
// under callgrind, whose instruction counts are the same from run to run on a busy machine where
// timings are not:
//
//   valgrind --tool=callgrind --toggle-collect='semhost::AudioSession::processBlock(int)'
//            bin/block_cost Derivator 1 100000
//
// The collected instructions over BLOCKS are the cost of one block, the module's routine included.
#include "dsp_bench.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: block_cost IDENTIFIER BLOCK BLOCKS\n");
        return 2;
    }
    try
    {
        semhost::AudioSettings settings;
        settings.blockSize = std::atoi(argv[2]);
        const long blocks = std::atol(argv[3]);
        semhost::AudioSession session(bench::dspPack(), argv[1], settings);
        for (const auto& pin : session.pins())
        {
            if (pin.type != semhost::PinType::Audio || pin.direction != semhost::PinDirection::In)
                continue;
            session.scheduleStreaming(pin.index, 0, true);
            float* buffer = session.buffer(pin.index);
            std::uint32_t s = 0x9E3779B9u * static_cast<std::uint32_t>(pin.index + 1);
            for (int32_t i = 0; i < settings.blockSize; ++i)
            {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                buffer[i] = static_cast<float>(s >> 8) * 0x1p-23f - 1.0f;
            }
        }
        // The first block carries graph start and the streaming reports; the rest carry nothing.
        session.processBlock(settings.blockSize);
        for (long b = 1; b < blocks; ++b)
            session.processBlock(settings.blockSize);
        std::printf("%ld blocks of %d, %s\n", blocks, settings.blockSize,
                    session.sleeping() ? "asleep at the end" : "awake");
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "block_cost: %s\n", error.what());
        return 1;
    }
    return 0;
}
