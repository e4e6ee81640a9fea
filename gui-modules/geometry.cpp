// Geometry: the length of a 3-D vector, and a point converted between Cartesian and polar coordinates
// (radius and an angle in degrees) in both directions. Single precision, in the order written here.
#include "geometry.h"

#include "gmpi/mp_factory.h"
#include "gmpi/mp_sdk_gui.h"

#include <cmath>

class Wq3ddistanceGui final : public gmpi::SeGuiInvisibleBase
{
public:
    Wq3ddistanceGui()
    {
        declarePin(wq::distance3d::x, x, &Wq3ddistanceGui::onDistance);
        declarePin(wq::distance3d::y, y, &Wq3ddistanceGui::onDistance);
        declarePin(wq::distance3d::z, z, &Wq3ddistanceGui::onDistance);
        declarePin(wq::distance3d::distance, distance);
    }

private:
    gmpi::MpGuiPin<float> x;
    gmpi::MpGuiPin<float> y;
    gmpi::MpGuiPin<float> z;
    gmpi::MpGuiPin<float> distance;

    // The planar length first, then with z: two roots, not one of three squares, which rounds
    // differently.
    void onDistance()
    {
        const float planar = std::sqrt(y.getValue() * y.getValue() + x.getValue() * x.getValue());
        distance.changedWrite(std::sqrt(planar * planar + z.getValue() * z.getValue()));
    }
};
GMPI_REGISTER_MODULE(Wq3ddistanceGui, gmpi::MP_SUB_TYPE_GUI2, wq::distance3d::identifier)

class WqcarttopolarGui final : public gmpi::SeGuiInvisibleBase
{
public:
    WqcarttopolarGui()
    {
        declarePin(wq::carttopolar::angleOffset, angleOffset, &WqcarttopolarGui::onCartesianToPolar);
        declarePin(wq::carttopolar::x, x, &WqcarttopolarGui::onCartesianToPolar);
        declarePin(wq::carttopolar::y, y, &WqcarttopolarGui::onCartesianToPolar);
        declarePin(wq::carttopolar::radius, radius, &WqcarttopolarGui::onPolarToCartesian);
        declarePin(wq::carttopolar::angle, angle, &WqcarttopolarGui::onPolarToCartesian);
    }

private:
    gmpi::MpGuiPin<int> angleOffset;
    gmpi::MpGuiPin<float> x;
    gmpi::MpGuiPin<float> y;
    gmpi::MpGuiPin<float> radius;
    gmpi::MpGuiPin<float> angle;

    // One step below the float nearest to 180/pi; the lower value is the one the angles are made with.
    static constexpr float kDegreesPerRadian = 57.2957763671875f;
    static constexpr float kRadiansPerDegree = 0.0174532924f;
    static constexpr float kFullTurn = 360.0f;
    static constexpr float kSmallRadius = 0.01f;

    // Each step writes as soon as it has its value, so one run may send the angle three times. The later
    // steps test what the pins now hold, which is the old value wherever a NaN was not written.
    void onCartesianToPolar()
    {
        radius.changedWrite(std::sqrt(y.getValue() * y.getValue() + x.getValue() * x.getValue()));
        angle.changedWrite(std::atan2(y.getValue(), x.getValue()) * kDegreesPerRadian -
                           static_cast<float>(angleOffset.getValue()));
        // Once only: with a large offset the angle stays negative.
        if (angle.getValue() < 0.0f)
            angle.changedWrite(angle.getValue() + kFullTurn);
        if (kSmallRadius > radius.getValue())
            angle.changedWrite(0.0f);
    }

    // Neither the offset nor a normalisation of the angle, and a negative radius simply scales: with an
    // offset the two directions are not each other's inverse.
    void onPolarToCartesian()
    {
        const float radians = angle.getValue() * kRadiansPerDegree;
        x.changedWrite(std::cos(radians) * radius.getValue());
        y.changedWrite(std::sin(radians) * radius.getValue());
    }
};
GMPI_REGISTER_MODULE(WqcarttopolarGui, gmpi::MP_SUB_TYPE_GUI2, wq::carttopolar::identifier)
