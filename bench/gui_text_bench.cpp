// Text work against the size of the texts. Text-Append's join: each set of an extra text rejoins them
// all, so the cost of one set must grow with the total length of the joined text and no faster.
// Reported per code unit (the rate stays flat when the growth is linear) and as a fitted order.
#include "text_editing.h"
#include "text_search.h"

#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/value.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{

semhost::Pack& guiPack()
{
    static semhost::Pack pack(std::string(SEMHOST_BENCH_BIN_DIR) + "/WQ-GUI.sem");
    return pack;
}

void TextAppendJoin(benchmark::State& state)
{
    const auto extraTexts = static_cast<std::int32_t>(state.range(0));
    semhost::GuiSession session(guiPack(), "WQ-Text-Append");
    session.setPin(wq::text_append::firstText, semhost::textBytes(u"first"));
    // The set on the last one makes them all; each then gets a word of its own length.
    for (std::int32_t k = extraTexts - 1; k >= 0; --k)
        session.setPin(wq::text_append::firstExtraText + k,
                       semhost::textBytes(u"word" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26))));
    session.takeTransmissions();

    // Two values of the same length, so that every join differs from the last one and is sent.
    const semhost::Bytes values[] = {semhost::textBytes(u"ping!"), semhost::textBytes(u"pong!")};
    std::size_t n = 0;
    std::size_t joinedUnits = 0;
    for (auto _ : state)
    {
        session.setPin(wq::text_append::firstExtraText, values[n++ & 1]);
        auto sent = session.takeTransmissions();
        joinedUnits = sent.empty() ? 0 : sent.back().value.size() / 2;
        benchmark::DoNotOptimize(sent);
    }
    if (joinedUnits == 0)
        state.SkipWithError("the join sent nothing");
    state.SetComplexityN(static_cast<std::int64_t>(joinedUnits));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(joinedUnits));
    state.counters["joined_units"] = static_cast<double>(joinedUnits);
}
BENCHMARK(TextAppendJoin)->Arg(1)->Arg(100)->Arg(10000)->Complexity(benchmark::oN);

// Text-Replace's search at its worst for a naive find: every position matches all but the last unit
// of a search text half as long as the text. Linear, the time per code unit stays flat.
void TextReplaceNearMisses(benchmark::State& state)
{
    const auto units = static_cast<std::size_t>(state.range(0));
    semhost::GuiSession session(guiPack(), "WQ-Text-Replace");
    session.setPin(wq::text_replace::enable, semhost::boolBytes(true));
    session.setPin(wq::text_replace::searchText, semhost::textBytes(std::u16string(units / 2, u'a') + u"b"));
    const semhost::Bytes texts[] = {semhost::textBytes(std::u16string(units, u'a')),
                                    semhost::textBytes(std::u16string(units - 1, u'a') + u"c")};
    std::size_t n = 0;
    for (auto _ : state)
    {
        session.setPin(wq::text_replace::textIn, texts[n++ & 1]);
        session.notifyPin(wq::text_replace::textIn);
        benchmark::DoNotOptimize(session.takeTransmissions());
    }
    state.SetComplexityN(static_cast<std::int64_t>(units));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(units));
}
BENCHMARK(TextReplaceNearMisses)->Arg(1000)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
