// Shared by the DSP pack tests that render a module offline with semhost::render.
#pragma once

#include "pack_fixture.h"

#include "semhost/render.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace packtest
{

// Streaming from sample 0 for the samples given, then static at 0.0 from the sample after them.
inline semhost::AudioInput streamed(std::vector<float> samples)
{
    semhost::AudioInput input;
    input.samples = std::move(samples);
    return input;
}

// Static at `value` from sample 0.
inline semhost::AudioInput constant(float value)
{
    semhost::AudioInput input;
    input.constant = value;
    return input;
}

} // namespace packtest
