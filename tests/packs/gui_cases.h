// Scripted GUI sessions for the pack tests: a case is the host's steps on a fresh instance and every
// transmission the module must make, in order. A step may list what the module sends during it; what
// the steps that list nothing send, the case lists as one run, in order. Nothing the module sends is
// fed back, so a case sees exactly what its handler runs write.
#pragma once

#include "pack_fixture.h"

#include "semhost/gui_host.h"
#include "semhost/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace guitest
{

using packtest::guiPack;
using semhost::Bytes;

inline Bytes asFloat(float v)
{
    return semhost::floatBytes(v);
}
inline Bytes asInt(std::int32_t v)
{
    return semhost::intBytes(v);
}
inline Bytes asBool(bool v)
{
    return semhost::boolBytes(v);
}
inline Bytes asText(std::u16string_view v)
{
    return semhost::textBytes(v);
}
inline Bytes asBlob(std::initializer_list<std::uint8_t> bytes)
{
    return Bytes(bytes);
}

struct Sent
{
    std::int32_t pin;
    Bytes value;
};

// One host operation: set a pin and notify it (the usual pair), only one of the two, or initialise.
struct Step
{
    enum Kind
    {
        SetAndNotify,
        SetOnly,
        NotifyOnly,
        Initialize,
    } kind;
    std::int32_t pin;
    Bytes value;
    std::vector<Sent> sent; // during this step, in order; none: the case's run lists them
    std::int32_t answer;    // of every operation of the step
};

// Each expecting the answer 0.
inline Step put(std::int32_t pin, Bytes value, std::vector<Sent> sent = {})
{
    return {Step::SetAndNotify, pin, std::move(value), std::move(sent), 0};
}
inline Step store(std::int32_t pin, Bytes value, std::vector<Sent> sent = {})
{
    return {Step::SetOnly, pin, std::move(value), std::move(sent), 0};
}
inline Step notify(std::int32_t pin, std::vector<Sent> sent = {})
{
    return {Step::NotifyOnly, pin, {}, std::move(sent), 0};
}
inline Step initialize(std::vector<Sent> sent = {})
{
    return {Step::Initialize, 0, {}, std::move(sent), 0};
}
// A set or notify the module must refuse (-1) without sending anything.
inline Step refusedStore(std::int32_t pin, Bytes value)
{
    return {Step::SetOnly, pin, std::move(value), {}, -1};
}
inline Step refusedNotify(std::int32_t pin)
{
    return {Step::NotifyOnly, pin, {}, {}, -1};
}

// A module's identifier as a table gives it: the family header's constant or a literal.
struct Identifier
{
    std::string utf8;
    Identifier(const char* name) : utf8(name) {}
    Identifier(const char16_t* name) : utf8(packtest::utf8(name)) {}
};

struct Case
{
    const char* name;
    Identifier identifier;
    std::vector<Step> steps;
    std::vector<Sent> expected = {}; // what the steps that list nothing send, over the whole run
    // Float results of the platform's math library may differ from the expected ones by this many
    // units in the last place (then every value sent must be a float); 0 compares the bytes exactly.
    int floatUlps = 0;
};

// Failure messages name the case instead of dumping its bytes.
inline void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

inline std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Distance in units in the last place between two finite floats of any sign.
inline std::int64_t ulpDistance(float a, float b)
{
    auto ordered = [](float v)
    {
        const std::int64_t bits = packtest::bitsOf(v);
        return bits & 0x80000000 ? -(bits & 0x7fffffff) : bits;
    };
    return std::llabs(ordered(a) - ordered(b));
}

inline void expectSent(const std::vector<semhost::Transmission>& sent, const std::vector<Sent>& expected,
                       int floatUlps)
{
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t n = 0; n < sent.size(); ++n)
    {
        SCOPED_TRACE("transmission " + std::to_string(n));
        EXPECT_EQ(sent[n].pin, expected[n].pin);
        EXPECT_EQ(sent[n].voice, 0);
        if (floatUlps == 0)
        {
            EXPECT_EQ(sent[n].value, expected[n].value);
            continue;
        }
        ASSERT_EQ(sent[n].value.size(), 4u);
        const float got = packtest::floatFrom(sent[n].value);
        const float want = packtest::floatFrom(expected[n].value);
        EXPECT_LE(ulpDistance(got, want), floatUlps) << "sent " << got << ", expected " << want;
    }
}

// Runs the steps on a fresh instance and checks every answer and every transmission.
inline void runCase(const Case& c)
{
    semhost::GuiSession session(guiPack(), c.identifier.utf8);
    std::vector<semhost::Transmission> unlisted;
    for (std::size_t n = 0; n < c.steps.size(); ++n)
    {
        const Step& step = c.steps[n];
        SCOPED_TRACE("step " + std::to_string(n) + " (pin " + std::to_string(step.pin) + ")");
        if (step.kind == Step::Initialize)
        {
            EXPECT_EQ(session.initialize(), step.answer);
        }
        if (step.kind == Step::SetAndNotify || step.kind == Step::SetOnly)
        {
            EXPECT_EQ(session.setPin(step.pin, step.value), step.answer);
        }
        if (step.kind == Step::SetAndNotify || step.kind == Step::NotifyOnly)
        {
            EXPECT_EQ(session.notifyPin(step.pin), step.answer);
        }
        auto sent = session.takeTransmissions();
        if (step.sent.empty())
            unlisted.insert(unlisted.end(), sent.begin(), sent.end());
        else
            expectSent(sent, step.sent, c.floatUlps);
    }
    SCOPED_TRACE("the run of the steps that list nothing");
    expectSent(unlisted, c.expected, c.floatUlps);
}

// Every module of a family answers under the newer interface only, and declares exactly `pins` pins.
inline void expectRegisteredWithPins(const char* identifier, std::int32_t pins)
{
    SCOPED_TRACE(identifier);
    EXPECT_NO_THROW(guiPack().module(identifier, 2));
    EXPECT_ANY_THROW(guiPack().module(identifier, 1));
    semhost::GuiSession session(guiPack(), identifier);
    EXPECT_EQ(session.setPin(pins - 1, asInt(0)), 0);
    EXPECT_EQ(session.setPin(pins, asInt(0)), -1);
    EXPECT_EQ(session.notifyPin(pins), -1);
    EXPECT_TRUE(session.transmissions().empty());
}

} // namespace guitest
