// Scripted GUI sessions for the pack tests: a case is the host's steps on a fresh instance and every
// transmission the module must make, in order. Nothing the module sends is fed back, so a case sees
// exactly what one handler run writes.
#pragma once

#include "pack_fixture.h"

#include "semhost/gui_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace guitest
{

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
inline Bytes asText(const char16_t* v)
{
    return semhost::textBytes(v);
}

// One host operation: set a pin to a value and notify it (the usual pair), or only one of the two.
struct Step
{
    enum Kind
    {
        SetAndNotify,
        SetOnly,
        NotifyOnly,
    } kind;
    std::int32_t pin;
    Bytes value;
};

inline Step put(std::int32_t pin, Bytes value)
{
    return {Step::SetAndNotify, pin, std::move(value)};
}
inline Step store(std::int32_t pin, Bytes value)
{
    return {Step::SetOnly, pin, std::move(value)};
}
inline Step notify(std::int32_t pin)
{
    return {Step::NotifyOnly, pin, {}};
}

struct Sent
{
    std::int32_t pin;
    Bytes value;
};

struct Case
{
    const char* name;
    const char* identifier;
    std::vector<Step> steps;
    std::vector<Sent> expected; // every transmission of the whole run, in order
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

inline void runCase(const Case& c)
{
    semhost::GuiSession session(packtest::guiPack(), c.identifier);
    for (const Step& step : c.steps)
    {
        if (step.kind != Step::NotifyOnly)
        {
            ASSERT_EQ(session.setPin(step.pin, step.value), 0);
        }
        if (step.kind != Step::SetOnly)
        {
            ASSERT_EQ(session.notifyPin(step.pin), 0);
        }
    }
    const auto& sent = session.transmissions();
    ASSERT_EQ(sent.size(), c.expected.size());
    for (std::size_t n = 0; n < sent.size(); ++n)
    {
        SCOPED_TRACE("transmission " + std::to_string(n));
        EXPECT_EQ(sent[n].pin, c.expected[n].pin);
        EXPECT_EQ(sent[n].voice, 0);
        if (c.floatUlps == 0)
        {
            EXPECT_EQ(sent[n].value, c.expected[n].value);
            continue;
        }
        ASSERT_EQ(sent[n].value.size(), 4u);
        const float got = packtest::floatFrom(sent[n].value);
        const float want = packtest::floatFrom(c.expected[n].value);
        EXPECT_LE(ulpDistance(got, want), c.floatUlps) << "sent " << got << ", expected " << want;
    }
}

// Every module of a family answers under the newer interface only, and declares exactly `pins` pins.
inline void expectRegisteredWithPins(const char* identifier, std::int32_t pins)
{
    SCOPED_TRACE(identifier);
    EXPECT_NO_THROW(packtest::guiPack().module(identifier, 2));
    EXPECT_ANY_THROW(packtest::guiPack().module(identifier, 1));
    semhost::GuiSession session(packtest::guiPack(), identifier);
    EXPECT_EQ(session.setPin(pins - 1, asInt(0)), 0);
    EXPECT_EQ(session.setPin(pins, asInt(0)), -1);
    EXPECT_EQ(session.notifyPin(pins), -1);
    EXPECT_TRUE(session.transmissions().empty());
}

} // namespace guitest
