// Switches: pass one of two inputs to the output under a bool selector, and carry a value the host writes
// into the output back into the input that is selected at that moment. One family for every value kind;
// the members differ only in the kind and in which input the selector's true state picks.
#include "switches.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <string>

namespace
{

enum class TruePicks
{
    inputA,
    inputB,
};

template <class Value, TruePicks truePicks>
class SwitchGui : public gmpi::SeGuiInvisibleBase
{
public:
    SwitchGui()
    {
        declarePin(wq::switches::inputA, inputA, &SwitchGui::onForwardSelection);
        declarePin(wq::switches::inputB, inputB, &SwitchGui::onForwardSelection);
        declarePin(wq::switches::selector, selector, &SwitchGui::onForwardSelection);
        declarePin(wq::switches::output, output, &SwitchGui::onReverseWriteBack);
    }

private:
    gmpi::MpGuiPin<Value> inputA;
    gmpi::MpGuiPin<Value> inputB;
    gmpi::MpGuiPin<bool> selector;
    gmpi::MpGuiPin<Value> output;

    gmpi::MpGuiPin<Value>& selectedInput()
    {
        const bool picksA = selector.getValue() == (truePicks == TruePicks::inputA);
        return picksA ? inputA : inputB;
    }

    void onForwardSelection() { output.changedWrite(selectedInput()); }

    // The output's own value is left alone, and so is the input that is not selected.
    void onReverseWriteBack() { selectedInput().changedWrite(output); }
};

} // namespace

class WqswitchblobGui final : public SwitchGui<gmpi::MpBlob, TruePicks::inputA>
{
};
GMPI_REGISTER_MODULE(WqswitchblobGui, gmpi::MP_SUB_TYPE_GUI2, wq::switches::blobIdentifier)

class WqswitchboolGui final : public SwitchGui<bool, TruePicks::inputA>
{
};
GMPI_REGISTER_MODULE(WqswitchboolGui, gmpi::MP_SUB_TYPE_GUI2, wq::switches::boolIdentifier)

class WqswitchfloatGui final : public SwitchGui<float, TruePicks::inputB>
{
};
GMPI_REGISTER_MODULE(WqswitchfloatGui, gmpi::MP_SUB_TYPE_GUI2, wq::switches::floatIdentifier)

class WqswitchintGui final : public SwitchGui<int, TruePicks::inputB>
{
};
GMPI_REGISTER_MODULE(WqswitchintGui, gmpi::MP_SUB_TYPE_GUI2, wq::switches::intIdentifier)

class WqswitchtextGui final : public SwitchGui<std::u16string, TruePicks::inputB>
{
};
GMPI_REGISTER_MODULE(WqswitchtextGui, gmpi::MP_SUB_TYPE_GUI2, wq::switches::textIdentifier)
