// Text editing: join texts with spaces and split the first word back out (Text-Append, the one module
// of the pack on the older interface), capitalise a to z, insert at a clamped position, drop the last
// code unit. Every length and position counts UTF-16 code units; nothing looks at characters.
#include "text_editing.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <algorithm>
#include <deque>
#include <string>

namespace
{

constexpr char16_t separator = u' ';

} // namespace

// ---------------------------------------------------------------------------------------------------
// Text-Append

class WqtextappendGui final : public gmpi::MpGuiBase
{
public:
    WqtextappendGui()
    {
        declarePin(wq::text_append::textOut, textOut, &WqtextappendGui::onSplit);
        declarePin(wq::text_append::firstText, firstText, &WqtextappendGui::onJoin);
    }

    // Join first, then split: a first text with a space in it comes out cut to its first word.
    int32_t onInitialize() override
    {
        onJoin();
        onSplit();
        return gmpi::MP_OK;
    }

    // A set on an extra text that does not exist yet makes it, and every one below it, then rejoins.
    // Both steps run under the SDK's guard, so an allocation that fails answers MP_FAIL.
    int32_t onSetPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override
    {
        if (pinIndex < 0 || pinIndex > wq::text_append::lastExtraText)
            return gmpi::MP_FAIL;
        while (extraTextCount < pinIndex - 1)
            addExtraText();
        const int32_t stored = MpGuiBase::onSetPin(pinIndex, voice, size, data);
        if (pinIndex >= wq::text_append::firstExtraText)
            onJoin();
        return stored;
    }

private:
    gmpi::StringGuiPin textOut;
    gmpi::StringGuiPin firstText;
    // In creation order, index 2 upward. A deque never moves its elements, and the registry holds the
    // pins by address.
    std::deque<gmpi::StringGuiPin> extraTexts;
    int32_t extraTextCount = 0;

    void addExtraText()
    {
        gmpi::StringGuiPin& pin = extraTexts.emplace_back();
        try
        {
            declarePin(wq::text_append::firstExtraText + extraTextCount, pin);
        }
        catch (...)
        {
            extraTexts.pop_back();
            throw;
        }
        ++extraTextCount;
    }

    // Every extra text gets a space on both sides, so an empty one still adds two and the result ends in
    // a space. Sized first, so that the result never regrows however many texts there are.
    void onJoin()
    {
        std::size_t length = firstText.getValue().size();
        for (const auto& extra : extraTexts)
            length += extra.getValue().size() + 2;
        std::u16string joined;
        joined.reserve(length);
        joined += firstText.getValue();
        for (const auto& extra : extraTexts)
        {
            joined += separator;
            joined += extra.getValue();
            joined += separator;
        }
        textOut.changedWrite(joined);
    }

    // Touches only the first text; the extra texts keep what they hold and nothing is rejoined.
    void onSplit()
    {
        const std::u16string& text = textOut.getValue();
        firstText.changedWrite(text.substr(0, text.find(separator)));
    }
};
GMPI_REGISTER_MODULE(WqtextappendGui, gmpi::MP_SUB_TYPE_GUI, wq::text_append::identifier)

// ---------------------------------------------------------------------------------------------------
// Text-Capitals

class WqtextcapitalsGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqtextcapitalsGui()
    {
        declarePin(wq::text_capitals::textIn, textIn, &WqtextcapitalsGui::onConvert);
        declarePin(wq::text_capitals::upperCase, upperCase, &WqtextcapitalsGui::onConvert);
        declarePin(wq::text_capitals::textOut, textOut);
    }

private:
    gmpi::StringGuiPin textIn;
    gmpi::MpGuiPin<bool> upperCase;
    gmpi::StringGuiPin textOut;

    // Only a to z: no other letter is mapped, whatever the locale.
    void onConvert()
    {
        std::u16string text = textIn.getValue();
        if (upperCase.getValue())
            for (char16_t& unit : text)
                if (unit >= u'a' && unit <= u'z')
                    unit = static_cast<char16_t>(unit - (u'a' - u'A'));
        textOut.changedWrite(text);
    }
};
GMPI_REGISTER_MODULE(WqtextcapitalsGui, gmpi::MP_SUB_TYPE_GUI2, wq::text_capitals::identifier)

// ---------------------------------------------------------------------------------------------------
// Text-Insert

class WqtextinsertGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqtextinsertGui()
    {
        declarePin(wq::text_insert::textIn, textIn, &WqtextinsertGui::onInsert);
        declarePin(wq::text_insert::position, position, &WqtextinsertGui::onInsert);
        declarePin(wq::text_insert::insertText, insertText, &WqtextinsertGui::onInsert);
        declarePin(wq::text_insert::textOut, textOut);
    }

private:
    gmpi::StringGuiPin textIn;
    gmpi::MpGuiPin<int> position;
    gmpi::StringGuiPin insertText;
    gmpi::StringGuiPin textOut;

    // An empty text leaves the output as it was, whatever is to be inserted.
    void onInsert()
    {
        std::u16string text = textIn.getValue();
        if (text.empty())
            return;
        const int32_t requested = position.getValue();
        const std::size_t at = requested < 0 ? 0 : std::min(static_cast<std::size_t>(requested), text.size());
        text.insert(at, insertText.getValue());
        textOut.changedWrite(text);
    }
};
GMPI_REGISTER_MODULE(WqtextinsertGui, gmpi::MP_SUB_TYPE_GUI2, wq::text_insert::identifier)

// ---------------------------------------------------------------------------------------------------
// Text-Popback

class WqtextpopbackGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqtextpopbackGui()
    {
        declarePin(wq::text_popback::textIn, textIn, &WqtextpopbackGui::onPop);
        declarePin(wq::text_popback::textOut, textOut);
    }

private:
    gmpi::StringGuiPin textIn;
    gmpi::StringGuiPin textOut;

    // One code unit, also when it is the second half of a surrogate pair. An empty text leaves the
    // output as it was.
    void onPop()
    {
        const std::u16string& text = textIn.getValue();
        if (text.empty())
            return;
        textOut.changedWrite(text.substr(0, text.size() - 1));
    }
};
GMPI_REGISTER_MODULE(WqtextpopbackGui, gmpi::MP_SUB_TYPE_GUI2, wq::text_popback::identifier)
