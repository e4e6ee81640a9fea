// What the drawing modules' entry points share: a call of module code that lets nothing escape.
#pragma once

#include "semhost/draw_module.h"

#include <exception>
#include <new>
#include <string_view>

namespace semhost::drawmodule
{

// Runs `work`, answering 0, or 1 after giving what it threw to `error` as a message.
template <class Work>
int32_t guarded(SemhostDrawSink error, void* context, const Work& work) noexcept
{
    const auto tell = [&](std::string_view message)
    {
        if (error)
            error(context, message.data(), message.size());
    };
    try
    {
        work();
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        tell("out of memory while drawing");
    }
    catch (const std::exception& failure)
    {
        tell(failure.what());
    }
    catch (...)
    {
        tell("the drawing module failed");
    }
    return 1;
}

} // namespace semhost::drawmodule
