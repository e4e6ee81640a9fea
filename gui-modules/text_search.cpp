// Text search: replace the first occurrence of a text, and cut a piece out of a text by start and count
// while reporting its length. Positions, counts and lengths are UTF-16 code units; matching is exact.
#include "text_search.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Where `pattern` first occurs in `text` (0 for the empty pattern), or npos. Knuth-Morris-Pratt, so the
// work stays linear in the two lengths whatever they hold; a plain find can take their product.
std::size_t findFirst(const std::u16string& text, const std::u16string& pattern)
{
    if (pattern.empty())
        return 0;
    if (pattern.size() > text.size())
        return std::u16string::npos;
    // border[i]: the longest proper prefix of pattern[0..i] that is also a suffix of it.
    std::vector<std::size_t> border(pattern.size(), 0);
    for (std::size_t i = 1, k = 0; i < pattern.size(); ++i)
    {
        while (k > 0 && pattern[i] != pattern[k])
            k = border[k - 1];
        if (pattern[i] == pattern[k])
            ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < text.size(); ++i)
    {
        while (k > 0 && text[i] != pattern[k])
            k = border[k - 1];
        if (text[i] == pattern[k])
            ++k;
        if (k == pattern.size())
            return i + 1 - k;
    }
    return std::u16string::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Text-Replace

class WqtextreplaceGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqtextreplaceGui()
    {
        declarePin(wq::text_replace::textIn, textIn, &WqtextreplaceGui::onReplace);
        declarePin(wq::text_replace::searchText, searchText, &WqtextreplaceGui::onReplace);
        declarePin(wq::text_replace::replaceText, replaceText, &WqtextreplaceGui::onReplace);
        declarePin(wq::text_replace::enable, enable, &WqtextreplaceGui::onReplace);
        declarePin(wq::text_replace::textOut, textOut);
    }

private:
    gmpi::StringGuiPin textIn;
    gmpi::StringGuiPin searchText;
    gmpi::StringGuiPin replaceText;
    gmpi::MpGuiPin<bool> enable;
    gmpi::StringGuiPin textOut;

    // Disabled means no write at all, not a pass-through. Only the first occurrence is replaced, and an
    // empty search text occurs at 0, so the replacement then goes in front.
    void onReplace()
    {
        if (!enable.getValue())
            return;
        std::u16string text = textIn.getValue();
        const std::u16string& search = searchText.getValue();
        if (const std::size_t at = findFirst(text, search); at != std::u16string::npos)
            text.replace(at, search.size(), replaceText.getValue());
        textOut.changedWrite(text);
    }
};
GMPI_REGISTER_MODULE(WqtextreplaceGui, gmpi::MP_SUB_TYPE_GUI2, wq::text_replace::identifier)

// ---------------------------------------------------------------------------------------------------
// Text-Substr

class WqtextsubstrGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqtextsubstrGui()
    {
        declarePin(wq::text_substr::textIn, textIn, &WqtextsubstrGui::onCut);
        declarePin(wq::text_substr::start, start, &WqtextsubstrGui::onCut);
        declarePin(wq::text_substr::count, count, &WqtextsubstrGui::onCut);
        declarePin(wq::text_substr::textOut, textOut);
        declarePin(wq::text_substr::length, length);
    }

private:
    gmpi::StringGuiPin textIn;
    gmpi::MpGuiPin<int> start;
    gmpi::MpGuiPin<int> count;
    gmpi::StringGuiPin textOut;
    gmpi::MpGuiPin<int> length;

    // The length goes out before the piece, so the host always has the new length first. A start past
    // either end is clamped; a negative count, or one past the end, takes the rest of the text.
    void onCut()
    {
        const std::u16string& text = textIn.getValue();
        // A text arrives in at most INT32_MAX bytes, so its length in code units fits an int.
        length.changedWrite(static_cast<int32_t>(text.size()));
        const int32_t from = start.getValue();
        const std::size_t at = from < 0 ? 0 : std::min(static_cast<std::size_t>(from), text.size());
        const int32_t units = count.getValue();
        textOut.changedWrite(
            text.substr(at, units < 0 ? std::u16string::npos : static_cast<std::size_t>(units)));
    }
};
GMPI_REGISTER_MODULE(WqtextsubstrGui, gmpi::MP_SUB_TYPE_GUI2, wq::text_substr::identifier)
