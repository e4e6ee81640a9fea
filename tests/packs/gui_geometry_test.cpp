// The 3-D distance and the Cartesian/polar converter, driven through the loaded WQ-GUI pack.
#include "gui_cases.h"

#include "geometry.h"

#include <limits>

using namespace guitest;

namespace
{

namespace distance3d = wq::distance3d;
namespace polar = wq::carttopolar;

// Used purely as an input; no expected list contains it, because a NaN coordinate must leave the
// result pins unsent.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fixture holds no state. A Case carries the module's name, the steps to play and the pins the
// module must send, so adding a case needs no new test code.
class Distance : public ::testing::TestWithParam<Case>
{
};
TEST_P(Distance, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// In these lists a put step makes the module compute, while store only places a value. The first
// case therefore sends a result after each put: 3, then sqrt(9 + 16) = 5, then sqrt(25 + 144) =
// 13. In signs_do_not_matter the stored -3 causes no send of 3; the put of -4 gives 5, and the
// later z of -0 leaves the result at 5, so it is not sent again. A zero vector gives the 0 that
// the pin already holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, Distance,
    ::testing::Values(
        Case{"three_four_twelve_is_thirteen",
             "WQ-3Ddistance",
             {put(distance3d::x, asFloat(3.0f)), put(distance3d::y, asFloat(4.0f)),
              put(distance3d::z, asFloat(12.0f))},
             {{distance3d::distance, asFloat(3.0f)},
              {distance3d::distance, asFloat(5.0f)},
              {distance3d::distance, asFloat(13.0f)}}},
        Case{"zero_vector_sends_nothing", "WQ-3Ddistance", {put(distance3d::z, asFloat(0.0f))}, {}},
        Case{"signs_do_not_matter",
             "WQ-3Ddistance",
             {store(distance3d::x, asFloat(-3.0f)), put(distance3d::y, asFloat(-4.0f)),
              put(distance3d::z, asFloat(-0.0f))},
             {{distance3d::distance, asFloat(5.0f)}}},
        // Two roots, the planar one first: one root of the three squares would give 143.324326.
        Case{"planar_length_is_taken_first",
             "WQ-3Ddistance",
             {store(distance3d::x, asFloat(75.6875f)), store(distance3d::y, asFloat(121.0f)),
              put(distance3d::z, asFloat(13.125f))},
             {{distance3d::distance, asFloat(143.324341f)}}},
        Case{"writes_on_the_distance_and_nan_coordinates_send_nothing",
             "WQ-3Ddistance",
             {put(distance3d::distance, asFloat(5.0f)), put(distance3d::x, asFloat(kNaN))},
             {}}),
    caseName);

// A fixture of its own gives the converter's cases a separate suite name, so they can be filtered
// apart from those of the distance module.
class CartesianPolar : public ::testing::TestWithParam<Case>
{
};
TEST_P(CartesianPolar, transmit_exactly_the_expected_pins)
{
    runCase(GetParam());
}
// Angles are in degrees, and the radius goes out before the angle. A negative angle is first sent
// as it is and then sent again with 360 added once: -90 becomes 270, but an offset of 500 gives
// -500 and then -140, which stays negative. Unchanged results are not repeated: when only the
// offset changes, 90 - 45 = 45 and 90 + 45 = 135 are sent without another radius. In the other
// direction, radius and angle produce x and then y.
INSTANTIATE_TEST_SUITE_P(
    Cases, CartesianPolar,
    ::testing::Values(
        // The angle 0 is what the pin already holds.
        Case{"positive_x_axis_is_angle_zero",
             "WQ-CartToPolar-GUI",
             {put(polar::x, asFloat(1.0f))},
             {{polar::radius, asFloat(1.0f)}}},
        Case{"positive_y_axis_is_ninety",
             "WQ-CartToPolar-GUI",
             {put(polar::y, asFloat(1.0f))},
             {{polar::radius, asFloat(1.0f)}, {polar::angle, asFloat(90.0f)}},
             1},
        Case{"negative_angle_is_sent_then_turned_once",
             "WQ-CartToPolar-GUI",
             {put(polar::y, asFloat(-1.0f))},
             {{polar::radius, asFloat(1.0f)},
              {polar::angle, asFloat(-90.0f)},
              {polar::angle, asFloat(270.0f)}},
             1},
        Case{"negative_x_axis_is_one_eighty",
             "WQ-CartToPolar-GUI",
             {put(polar::x, asFloat(-1.0f))},
             {{polar::radius, asFloat(1.0f)}, {polar::angle, asFloat(180.0f)}},
             1},
        // 45 degrees first; the small-radius rule then forces the angle to 0.
        Case{"small_radius_forces_angle_zero",
             "WQ-CartToPolar-GUI",
             {store(polar::x, asFloat(0.005f)), put(polar::y, asFloat(0.005f))},
             {{polar::radius, asFloat(0.00707106758f)},
              {polar::angle, asFloat(45.0f)},
              {polar::angle, asFloat(0.0f)}},
             1},
        Case{"offset_is_subtracted_and_turned",
             "WQ-CartToPolar-GUI",
             {store(polar::x, asFloat(1.0f)), put(polar::angleOffset, asInt(90))},
             {{polar::radius, asFloat(1.0f)},
              {polar::angle, asFloat(-90.0f)},
              {polar::angle, asFloat(270.0f)}}},
        Case{"large_offset_stays_negative",
             "WQ-CartToPolar-GUI",
             {store(polar::x, asFloat(1.0f)), put(polar::angleOffset, asInt(500))},
             {{polar::radius, asFloat(1.0f)},
              {polar::angle, asFloat(-500.0f)},
              {polar::angle, asFloat(-140.0f)}}},
        Case{"changing_only_the_offset_recomputes",
             "WQ-CartToPolar-GUI",
             {put(polar::y, asFloat(1.0f)), put(polar::angleOffset, asInt(45)),
              put(polar::angleOffset, asInt(-45))},
             {{polar::radius, asFloat(1.0f)},
              {polar::angle, asFloat(90.0f)},
              {polar::angle, asFloat(45.0f)},
              {polar::angle, asFloat(135.0f)}},
             1},
        // cos of the float nearest to pi/2 is not 0.
        Case{"polar_radius_two_at_ninety",
             "WQ-CartToPolar-GUI",
             {store(polar::radius, asFloat(2.0f)), put(polar::angle, asFloat(90.0f))},
             {{polar::x, asFloat(-8.74227766e-8f)}, {polar::y, asFloat(2.0f)}},
             1},
        // y comes out as -0, equal to the 0 it holds.
        Case{"negative_radius_scales",
             "WQ-CartToPolar-GUI",
             {put(polar::radius, asFloat(-1.0f))},
             {{polar::x, asFloat(-1.0f)}}},
        // Neither the offset nor a normalisation, and the written x and y run no handler.
        Case{"polar_ignores_the_offset_and_runs_nothing_back",
             "WQ-CartToPolar-GUI",
             {store(polar::angleOffset, asInt(90)), store(polar::radius, asFloat(1.0f)),
              put(polar::angle, asFloat(720.0f))},
             {{polar::x, asFloat(1.0f)}, {polar::y, asFloat(3.49691106e-7f)}},
             1},
        Case{"nan_coordinates_leave_radius_and_angle",
             "WQ-CartToPolar-GUI",
             {put(polar::y, asFloat(1.0f)), put(polar::x, asFloat(kNaN))},
             {{polar::radius, asFloat(1.0f)}, {polar::angle, asFloat(90.0f)}},
             1}),
    caseName);

// Registration is checked apart from behaviour, so a pin added to or dropped from a module's
// description shows up here even when the cases above still pass.
TEST(Geometry, registered_under_the_newer_interface_with_their_pins)
{
    // Four pins: the three coordinates and the distance.
    expectRegisteredWithPins("WQ-3Ddistance", 4);
    // Five pins: x, y, radius, angle and the angle offset. The first four serve as both input and
    // output, since the module converts both ways.
    expectRegisteredWithPins("WQ-CartToPolar-GUI", 5);
}

} // namespace
