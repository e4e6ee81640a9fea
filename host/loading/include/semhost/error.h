// The one exception type of the host library. Every failure of loading, describing, creating or
// driving a module surfaces as a semhost::Error whose message can be shown to a user as it is.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace semhost
{

// `text` with everything a terminal would not show as it is written as an escape: control characters
// as \t, \n, \r or \xNN (NUL included, which would otherwise end the message), bytes that are not
// UTF-8 as \xNN, and invisible or reordering code points (C1 controls, the byte-order mark, line and
// paragraph separators, direction marks and overrides) as \u{XXXX}. Applying it twice changes nothing.
std::string printableMessage(std::string_view text);

// The most of one value that a message repeats: a value from a file can be megabytes long.
inline constexpr std::size_t maximumQuotedBytes = 256;

// `value` as a message quotes it: 'value', or its first maximumQuotedBytes bytes then "...'" and its
// full length ("(20971520 bytes)") when it is longer.
std::string quoteValue(std::string_view value);
// The same without the quotes, for a value that a message repeats as it was given ("--set PIN=...").
std::string cutValue(std::string_view value);

// The most of a list of values that a message writes out: a file may hold a hundred thousand names.
inline constexpr std::size_t maximumListedBytes = 4096;

// A list of values for a message (each quoted or cut by the caller), joined by `separator`; past
// maximumListedBytes the rest are counted, not written: "'a', 'b', ... and 1200 more".
class MessageList
{
public:
    explicit MessageList(std::string separator = ", ") : separator_(std::move(separator)) {}
    void add(std::string_view entry);
    bool empty() const { return written_ == 0 && left_ == 0; }
    std::string text() const;

private:
    std::string separator_;
    std::string text_;
    std::size_t written_ = 0;
    std::size_t left_ = 0; // entries past the limit
};

#ifdef _WIN32
// What Windows says of an error code (GetLastError's), or "error N" where it says nothing.
std::string windowsErrorText(std::uint32_t code);
#endif

class Error : public std::runtime_error
{
public:
    // Messages carry names and values from files and the command line; they are made printable here,
    // once, so that no byte of them can be lost or hidden on the way to the user.
    explicit Error(const std::string& message) : std::runtime_error(printableMessage(message)) {}
};

} // namespace semhost
