// The one reader of the JSON files the host is given (pack descriptions, patches), which may come
// from anyone: it refuses nesting beyond a fixed depth (a deep file must not exhaust the stack of
// whatever walks the result), a key given twice in one object (one of its values would go unread
// without a word) and a number no double holds, naming the file and the place; and it reads in time
// proportional to the file, however many keys one object holds.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace semhost
{

// Far deeper than any description or patch nests, shallow enough for any recursive walk.
inline constexpr std::size_t maximumJsonDepth = 64;

// Parses `text` into a document of either kind (nlohmann::json keeps keys sorted,
// nlohmann::ordered_json in the file's order). Throws Error "<source>: <place>: <reason>", the place
// a line and column, or the path of keys that leads to it ("modules.a.set").
template <class Json>
Json readJson(std::string_view text, const std::string& source);

extern template nlohmann::json readJson<nlohmann::json>(std::string_view, const std::string&);
extern template nlohmann::ordered_json readJson<nlohmann::ordered_json>(std::string_view, const std::string&);

} // namespace semhost
