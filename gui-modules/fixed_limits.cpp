// Fixed values and limits. A fixed module copies its input into its output and lets nothing travel back;
// a limiter keeps a value between two bounds on two value pins that mirror each other, limiting
// whichever side the host wrote in place before copying it across. Both families are one template over
// the value kind.
#include "fixed_limits.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

namespace
{

template <class Value>
class FixedGui : public gmpi::SeGuiInvisibleBase
{
public:
    FixedGui()
    {
        declarePin(wq::fixed::valueIn, valueIn, &FixedGui::onCopy);
        // What the host writes here stays until the next copy overwrites it: nothing corrects it.
        declarePin(wq::fixed::valueOut, valueOut);
    }

private:
    gmpi::MpGuiPin<Value> valueIn;
    gmpi::MpGuiPin<Value> valueOut;

    void onCopy() { valueOut.changedWrite(valueIn); }
};

template <class Value>
class LimitGui : public gmpi::SeGuiInvisibleBase
{
public:
    LimitGui()
    {
        declarePin(wq::limit::valueIn, valueIn, &LimitGui::onForwardLimit);
        declarePin(wq::limit::maximum, maximum, &LimitGui::onForwardLimit);
        declarePin(wq::limit::minimum, minimum, &LimitGui::onForwardLimit);
        declarePin(wq::limit::valueOut, valueOut, &LimitGui::onBackwardLimit);
    }

private:
    gmpi::MpGuiPin<Value> valueIn;
    gmpi::MpGuiPin<Value> maximum;
    gmpi::MpGuiPin<Value> minimum;
    gmpi::MpGuiPin<Value> valueOut;

    // A bound change re-limits valueIn, never valueOut.
    void onForwardLimit()
    {
        limitInPlace(valueIn);
        valueOut.changedWrite(valueIn);
    }

    void onBackwardLimit()
    {
        limitInPlace(valueOut);
        valueIn.changedWrite(valueOut);
    }

    // The upper bound first, each write as soon as it is decided: with swapped bounds a value above both
    // goes to the host twice, as the maximum and then as the minimum. A NaN on either side of a
    // comparison limits nothing.
    void limitInPlace(gmpi::MpGuiPin<Value>& side)
    {
        if (maximum.getValue() < side.getValue())
            side.changedWrite(maximum);
        if (minimum.getValue() > side.getValue())
            side.changedWrite(minimum);
    }
};

} // namespace

class WqfixedboolGui final : public FixedGui<bool>
{
};
GMPI_REGISTER_MODULE(WqfixedboolGui, gmpi::MP_SUB_TYPE_GUI2, wq::fixed::boolIdentifier)

class WqfixedfloatGui final : public FixedGui<float>
{
};
GMPI_REGISTER_MODULE(WqfixedfloatGui, gmpi::MP_SUB_TYPE_GUI2, wq::fixed::floatIdentifier)

class WqfixedintGui final : public FixedGui<int>
{
};
GMPI_REGISTER_MODULE(WqfixedintGui, gmpi::MP_SUB_TYPE_GUI2, wq::fixed::intIdentifier)

class WqlimitfloatGui final : public LimitGui<float>
{
};
GMPI_REGISTER_MODULE(WqlimitfloatGui, gmpi::MP_SUB_TYPE_GUI2, wq::limit::floatIdentifier)

class WqlimitintGui final : public LimitGui<int>
{
};
GMPI_REGISTER_MODULE(WqlimitintGui, gmpi::MP_SUB_TYPE_GUI2, wq::limit::intIdentifier)
