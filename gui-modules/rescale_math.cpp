// Value converters: one of eight float functions of a value, a linear map between two ranges in both
// directions, and levels to decibels and back. Everything is single precision, in the order written
// here, so that every build computes the same bits; only the library's own functions (sine, logarithm,
// power, ...) may round differently from one platform to the next.
#include "rescale_math.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <cmath>
#include <optional>

namespace
{

// The float overloads, so that each is the library's single-precision function.
std::optional<float> evaluate(int32_t function, float x)
{
    switch (function)
    {
    case wq::math::sine:
        return std::sin(x);
    case wq::math::cosine:
        return std::cos(x);
    case wq::math::arcTangent:
        return std::atan(x);
    case wq::math::tangent:
        return std::tan(x);
    case wq::math::hyperbolicTangent:
        return std::tanh(x);
    case wq::math::exponential:
        return std::exp(x);
    case wq::math::naturalLogarithm:
        return std::log(x);
    case wq::math::decimalLogarithm:
        return std::log10(x);
    default:
        return std::nullopt;
    }
}

// Maps `value` from the range fromStart..fromEnd onto toStart..toEnd without clamping. An empty or NaN
// source range gives toStart rather than a division by zero.
float mapLinear(float fromStart, float fromEnd, float toStart, float toEnd, float value)
{
    const float span = fromStart - fromEnd;
    if (span == 0.0f || std::isnan(span))
        return toStart;
    return ((fromStart - value) / span) * (toEnd - toStart) + toStart;
}

} // namespace

class WqmathGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqmathGui()
    {
        declarePin(wq::math::spareInt, spareInt);
        declarePin(wq::math::spareText1, spareText1);
        declarePin(wq::math::function, function, &WqmathGui::onEvaluate);
        declarePin(wq::math::spareText2, spareText2);
        declarePin(wq::math::valueIn, valueIn, &WqmathGui::onEvaluate);
        declarePin(wq::math::valueOut, valueOut);
    }

private:
    gmpi::MpGuiPin<int> spareInt;
    gmpi::StringGuiPin spareText1;
    gmpi::MpGuiPin<int> function;
    gmpi::StringGuiPin spareText2;
    gmpi::MpGuiPin<float> valueIn;
    gmpi::MpGuiPin<float> valueOut;

    // An unknown selector leaves the result as it was. A NaN result (log of a negative value) is not
    // written either, by the changed-write; minus infinity (log of 0) is.
    void onEvaluate()
    {
        if (const auto result = evaluate(function.getValue(), valueIn.getValue()))
            valueOut.changedWrite(*result);
    }
};
GMPI_REGISTER_MODULE(WqmathGui, gmpi::MP_SUB_TYPE_GUI2, wq::math::identifier)

class WqrescaleGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqrescaleGui()
    {
        declarePin(wq::rescale::valueOut, valueOut, &WqrescaleGui::onBackwardMapping);
        declarePin(wq::rescale::inStart, inStart, &WqrescaleGui::onForwardMapping);
        declarePin(wq::rescale::inEnd, inEnd, &WqrescaleGui::onForwardMapping);
        declarePin(wq::rescale::outStart, outStart, &WqrescaleGui::onForwardMapping);
        declarePin(wq::rescale::outEnd, outEnd, &WqrescaleGui::onForwardMapping);
        declarePin(wq::rescale::valueIn, valueIn, &WqrescaleGui::onForwardMapping);
    }

private:
    gmpi::MpGuiPin<float> valueOut;
    gmpi::MpGuiPin<float> inStart;
    gmpi::MpGuiPin<float> inEnd;
    gmpi::MpGuiPin<float> outStart;
    gmpi::MpGuiPin<float> outEnd;
    gmpi::MpGuiPin<float> valueIn;

    void onForwardMapping()
    {
        valueOut.changedWrite(mapLinear(inStart.getValue(), inEnd.getValue(), outStart.getValue(),
                                        outEnd.getValue(), valueIn.getValue()));
    }

    // The written value is limited to the output range only for the way back; valueOut keeps what the
    // host wrote. The two steps are not a clamp: a NaN ends at outEnd, and so does every value when the
    // output range descends.
    void onBackwardMapping()
    {
        const float written = valueOut.getValue();
        const float start = outStart.getValue();
        const float end = outEnd.getValue();
        const float aboveStart = start > written ? start : written;
        const float limited = end > aboveStart ? aboveStart : end;
        valueIn.changedWrite(mapLinear(start, end, inStart.getValue(), inEnd.getValue(), limited));
    }
};
GMPI_REGISTER_MODULE(WqrescaleGui, gmpi::MP_SUB_TYPE_GUI2, wq::rescale::identifier)

class WqvoltstodbGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqvoltstodbGui()
    {
        declarePin(wq::voltstodb::volts, volts, &WqvoltstodbGui::onForwardConversion);
        declarePin(wq::voltstodb::decibels, decibels, &WqvoltstodbGui::onBackwardConversion);
    }

private:
    gmpi::MpGuiPin<float> volts;
    gmpi::MpGuiPin<float> decibels;

    // Also what a decibel value of exactly 0 is replaced by, before it is converted back.
    static constexpr float kLevelFloor = 0.000001f;

    // 0 dB is a level of 1 here but a level of 10 on the way back: a value taken forward and back
    // returns 20 dB higher.
    void onForwardConversion()
    {
        // Ordered: a NaN level is left alone. Zero and negative levels are floored too, and the floored
        // level goes back to the host.
        if (kLevelFloor > volts.getValue())
            volts.changedWrite(kLevelFloor);
        decibels.changedWrite(20.0f * std::log10(volts.getValue()));
    }

    void onBackwardConversion()
    {
        if (decibels.getValue() == 0.0f)
            decibels.changedWrite(kLevelFloor);
        volts.changedWrite(std::pow(10.0f, decibels.getValue() * 0.05f) * 10.0f);
    }
};
GMPI_REGISTER_MODULE(WqvoltstodbGui, gmpi::MP_SUB_TYPE_GUI2, wq::voltstodb::identifier)
