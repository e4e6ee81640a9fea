// The one exception type of the host library. Every failure of loading, describing, creating or
// driving a module surfaces as a semhost::Error whose message can be shown to a user as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace semhost
{

class Error : public std::runtime_error
{
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

} // namespace semhost
