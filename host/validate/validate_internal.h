// The parts of semhost validate that the checks share, and the checks themselves.
#pragma once

#include "semhost/description.h"
#include "semhost/pack.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace semhost::validate
{

// splitmix64: the same sequence from the same seed on every platform and standard library.
class Random
{
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. count - 1 (count > 0).
    std::uint64_t below(std::uint64_t count) { return next() % count; }
    std::int32_t between(std::int32_t low, std::int32_t high) // inclusive
    {
        return low + static_cast<std::int32_t>(below(static_cast<std::uint64_t>(high - low) + 1));
    }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    // Uniform in [-1, 1], 24 bits, exact in a float.
    float unit()
    {
        return static_cast<float>(static_cast<std::int32_t>(next() >> 40) - 0x800000) / 8388608.0f;
    }
    std::uint32_t bits32() { return static_cast<std::uint32_t>(next() >> 32); }

private:
    std::uint64_t state_;
};

// A check found a fault: thrown inside a check, caught by the runner and reported as its reason.
struct Failure
{
    std::string reason;
};

// What a pack must leave as it found it.
struct ProcessState
{
    std::string cLocale;
    std::string cppLocale;
    std::uint32_t mxcsr = 0;
    std::uint16_t x87 = 0;
};
ProcessState captureProcessState();
// Empty when equal, else what changed.
std::string compareProcessState(const ProcessState& before, const ProcessState& after);

// The names a library file exports (ELF dynamic symbols defined there, or PE export names, with a
// "#ordinal" entry for each export without a name); throws Error when the file cannot be read.
std::vector<std::string> exportedSymbols(std::span<const std::uint8_t> file);

struct ModuleContext
{
    Pack& pack;
    const ModuleDescription& module;
    std::uint64_t seed;
    ProcessState beforeLoad;
    ProcessState afterLoad;
};

// Each throws Failure (or any exception) when the module fails the check.
void checkAudioLifecycle(const ModuleContext& context);
void checkRatesAndBlocks(const ModuleContext& context);
void checkUnwrittenOutputs(const ModuleContext& context);
void checkEvents(const ModuleContext& context);
void checkPinFuzzing(const ModuleContext& context);
void checkBlockInvariance(const ModuleContext& context);
// `note` takes what a passing check wants said on its line.
void checkStaticAndSleep(const ModuleContext& context, const std::function<void(const std::string&)>& note);
void checkNoHeapInProcess(const ModuleContext& context);
void checkGuiLifecycle(const ModuleContext& context);
void checkGuiPins(const ModuleContext& context, const std::function<void(const std::string&)>& note);
void checkHygiene(const ModuleContext& context);

// One run driven by a fuzzer's bytes, which pick the block sizes, the events (any pin, kind, stamp and
// size) and, for GUI modules, sets of any size, notifications and initialisation; the module is held to
// the same promises as in the battery. Throws Failure when it breaks one.
void runAudioBytes(Pack& pack, const ModuleDescription& module, std::span<const std::uint8_t> bytes);
void runGuiBytes(Pack& pack, const ModuleDescription& module, std::span<const std::uint8_t> bytes);

// How many times check 1 creates and destroys (cold and warm each); the fuzzers and tests use fewer.
inline constexpr int lifecycleRounds = 1000;

// Check 1's count, for audio and GUI modules alike: `cold` (a creation and release alone) and `warm`
// (a creation driven through its calls) run a few rounds, then lifecycleRounds rounds each while the
// heap is counted. Throws Failure when they leave blocks behind.
void checkLifecycleBalanced(const std::function<void(int round)>& cold,
                            const std::function<void(int round)>& warm);

} // namespace semhost::validate
