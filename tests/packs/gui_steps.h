// Tables of host operations for the GUI pack tests: each step is what the host does to the module and
// what the module must send during that step, in order. Nothing sent is fed back.
#pragma once

#include "pack_fixture.h"

#include "semhost/gui_host.h"
#include "semhost/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace packtest
{

inline semhost::Bytes asFloat(float v)
{
    return semhost::floatBytes(v);
}
inline semhost::Bytes asInt(std::int32_t v)
{
    return semhost::intBytes(v);
}
inline semhost::Bytes asBool(bool v)
{
    return semhost::boolBytes(v);
}
inline semhost::Bytes asText(std::u16string_view v)
{
    return semhost::textBytes(v);
}
inline semhost::Bytes asBlob(std::initializer_list<std::uint8_t> bytes)
{
    return semhost::Bytes(bytes);
}

struct Sent
{
    std::int32_t pin;
    semhost::Bytes value;
};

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
    semhost::Bytes value;
    std::vector<Sent> sent; // during this step, in order
    std::int32_t answer;    // of every operation of the step
};

// Set and notify (the usual pair), set only, notify only, initialise; each expecting the answer 0.
inline Step put(std::int32_t pin, semhost::Bytes value, std::vector<Sent> sent = {})
{
    return {Step::SetAndNotify, pin, std::move(value), std::move(sent), 0};
}
inline Step store(std::int32_t pin, semhost::Bytes value, std::vector<Sent> sent = {})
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
inline Step refusedStore(std::int32_t pin, semhost::Bytes value)
{
    return {Step::SetOnly, pin, std::move(value), {}, -1};
}
inline Step refusedNotify(std::int32_t pin)
{
    return {Step::NotifyOnly, pin, {}, {}, -1};
}

struct GuiCase
{
    const char* name;
    const char16_t* identifier;
    std::vector<Step> steps;
};

// gtest names a failing case by this rather than by its bytes.
inline void PrintTo(const GuiCase& c, std::ostream* out)
{
    *out << c.name;
}

inline std::string nameOf(const ::testing::TestParamInfo<GuiCase>& info)
{
    return info.param.name;
}

// Runs the steps on a fresh instance and checks every answer and every transmission of each step.
inline void runSteps(const GuiCase& c)
{
    semhost::GuiSession session(guiPack(), utf8(c.identifier));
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
        const auto sent = session.takeTransmissions();
        ASSERT_EQ(sent.size(), step.sent.size());
        for (std::size_t k = 0; k < sent.size(); ++k)
        {
            SCOPED_TRACE("transmission " + std::to_string(k));
            EXPECT_EQ(sent[k].pin, step.sent[k].pin);
            EXPECT_EQ(sent[k].value, step.sent[k].value);
            EXPECT_EQ(sent[k].voice, 0);
        }
    }
}

} // namespace packtest
