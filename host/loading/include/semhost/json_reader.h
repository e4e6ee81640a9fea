// The one reader of the JSON files the host is given (pack descriptions, patches), which may come
// from anyone: it refuses nesting beyond a fixed depth (a deep file must not exhaust the stack of
// whatever walks the result), a key given twice in one object (one of its values would go unread
// without a word) and a number no double holds, naming the file and the place; and it reads in time
// proportional to the file, however many keys one object holds.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// Arrays of many small records read as they come, without a document node per record: the arrays at
// OUTER.NAME.INNER for every NAME (a patch's modules.NAME.events), whose elements are objects holding
// some of three keys, each a number, a string, true, false or null. Such an array stays in the
// document, empty; its elements are here. An element of any other shape (another key, a nested value,
// not an object) is kept whole as a document of its own. Every check of the reader applies as it
// does to the rest of the file, with the same messages and places.
struct JsonRecords
{
    using Json = nlohmann::ordered_json;

    JsonRecords(std::string outerKey, std::string innerKey, std::array<std::string, 3> recordKeys)
        : outer(std::move(outerKey)), inner(std::move(innerKey)), keys(std::move(recordKeys))
    {
    }

    // A member's value: the document's scalar, or for a string the index of its text in `texts`.
    struct Scalar
    {
        Json value;
        std::int32_t text = -1;
    };

    struct Record
    {
        std::int32_t whole = -1; // index in `wholes` for an element of another shape
        std::uint8_t given = 0;  // bit k: keys[k] is given
        std::uint8_t count = 0;  // keys given, in their order in `order`
        std::array<std::uint8_t, 3> order{};
        std::array<Scalar, 3> members;
    };

    // A member as a document value (a string made from its text).
    Json value(const Scalar& scalar) const
    {
        return scalar.text < 0 ? scalar.value : Json(texts[scalar.text]);
    }

    std::string outer, inner;
    std::array<std::string, 3> keys;
    std::unordered_map<std::string, std::vector<Record>> arrays; // by NAME
    std::vector<std::string> texts;                              // each distinct string once
    std::unordered_map<std::string, std::int32_t> textIndex;
    std::deque<Json> wholes;
};

// readJson of an ordered document, the arrays `records` names read into it.
nlohmann::ordered_json readJson(std::string_view text, const std::string& source, JsonRecords& records);

} // namespace semhost
