// GUI modules through the host library: one set-and-notify per iteration, as the host's GUI thread
// pays for it (the host's recording of what is sent included).
#include "dsp_bench.h"
#include "switches.h"

#include "semhost/gui_host.h"
#include "semhost/value.h"

#include <string>

namespace
{

namespace switches = wq::switches;

// Hands the recorded transmissions back now and then, so that the record does not grow for ever.
void drain(semhost::GuiSession& session)
{
    if (session.transmissions().size() > 4096)
        session.takeTransmissions();
}

// A changed-write that sends against one that finds the value unchanged: WQ-Switch-Float's forward
// selection with the selector false (inputA picked), inputA alternating or always the same.
void GuiChangedWrite(benchmark::State& state, bool sends)
{
    semhost::GuiSession session(bench::guiPack(), semhost::toUtf8(switches::floatIdentifier));
    const semhost::Bytes values[] = {semhost::floatBytes(1.5f), semhost::floatBytes(2.5f)};
    std::size_t n = 0;
    for (auto _ : state)
    {
        session.setPin(switches::inputA, values[sends ? (n++ & 1) : 0]);
        session.notifyPin(switches::inputA);
        drain(session);
    }
    const auto sent = session.takeTransmissions().size();
    if (sends ? sent == 0 : sent > 1)
        state.SkipWithError("the switch did not send as this benchmark expects");
}
BENCHMARK_CAPTURE(GuiChangedWrite, sends, true);
BENCHMARK_CAPTURE(GuiChangedWrite, unchanged, false);

struct SwitchCase
{
    const char16_t* identifier;
    int32_t pickedWhenFalse; // the input a false selector picks
    semhost::Bytes first;
    semhost::Bytes second;
};

// Each switch's two handlers, with a value that changes on every call so that each call sends:
// forward selection (the picked input notified) and reverse write-back (the output notified).
void GuiSwitch(benchmark::State& state, const SwitchCase& switchCase, bool reverse)
{
    semhost::GuiSession session(bench::guiPack(), semhost::toUtf8(switchCase.identifier));
    session.setPin(switches::selector, semhost::boolBytes(false));
    const int32_t pin = reverse ? static_cast<int32_t>(switches::output) : switchCase.pickedWhenFalse;
    std::size_t n = 0;
    for (auto _ : state)
    {
        session.setPin(pin, (n++ & 1) != 0 ? switchCase.second : switchCase.first);
        session.notifyPin(pin);
        drain(session);
    }
}

const SwitchCase kSwitches[] = {
    {switches::blobIdentifier, switches::inputB, semhost::parseHex("hex:01020304"),
     semhost::parseHex("hex:01020305")},
    {switches::boolIdentifier, switches::inputB, semhost::boolBytes(true), semhost::boolBytes(false)},
    {switches::floatIdentifier, switches::inputA, semhost::floatBytes(1.5f), semhost::floatBytes(2.5f)},
    {switches::intIdentifier, switches::inputA, semhost::intBytes(1), semhost::intBytes(2)},
    {switches::textIdentifier, switches::inputA, semhost::textBytes(u"abc"), semhost::textBytes(u"abd")},
};

[[maybe_unused]] const bool switchesRegistered = []
{
    for (const auto& switchCase : kSwitches)
        for (const bool reverse : {false, true})
        {
            const std::string name =
                "GuiSwitch/" + semhost::toUtf8(switchCase.identifier) + (reverse ? "/reverse" : "/forward");
            benchmark::RegisterBenchmark(name.c_str(), [&switchCase, reverse](benchmark::State& state)
                                         { GuiSwitch(state, switchCase, reverse); });
        }
    return true;
}();

} // namespace
