#include "semhost/json_reader.h"

#include "semhost/error.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace semhost
{

namespace
{

// Objects up to this many keys are searched for a repeated key; larger ones keep a set of them.
constexpr std::size_t keysSearched = 8;

std::string lineAndColumn(std::string_view text, std::size_t byte)
{
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            ++line;
            column = 1;
        }
        else
            ++column;
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Builds the document from the parser's events, as the library's own builder does, with the checks
// on top. Every container being filled has a frame; a value's slot is made when it arrives.
template <class Json>
class Builder
{
public:
    using Object = typename Json::object_t;
    using Array = typename Json::array_t;
    // nlohmann::ordered_json's objects are a vector of their items underneath.
    static constexpr bool keepsOrder = requires { typename Object::Container; };

    explicit Builder(Json& root, JsonRecords* records = nullptr) : root_(root), records_(records) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(typename Json::number_integer_t v) { return value(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return value(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) { return value(v); }
    bool string(typename Json::string_t& v)
    {
        if constexpr (readsRecords)
            if (inRecord())
            {
                auto& frame = frames_.back();
                const auto member = static_cast<std::size_t>(frame.member);
                // A member mostly repeats the text it had in the record before (the same pin).
                auto& last = lastText_[member];
                if (last < 0 || records_->texts[static_cast<std::size_t>(last)] != v)
                {
                    const auto [found, added] =
                        records_->textIndex.try_emplace(v, static_cast<std::int32_t>(records_->texts.size()));
                    if (added)
                        records_->texts.push_back(v);
                    last = found->second;
                }
                frame.record->members[member] = {nullptr, last};
                return true;
            }
        return value(std::move(v));
    }
    bool binary(typename Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(typename Json::string_t& name)
    {
        if constexpr (readsRecords)
            if (inRecord())
            {
                auto& frame = frames_.back();
                auto* record = frame.record;
                for (std::size_t k = 0; k < records_->keys.size(); ++k)
                    if (records_->keys[k] == name)
                    {
                        const auto bit = static_cast<std::uint8_t>(1u << k);
                        if (record->given & bit)
                            return refuse("the key \"" + cutValue(name) + "\" appears twice in one object",
                                          false);
                        record->given |= bit;
                        record->order[record->count++] = static_cast<std::uint8_t>(k);
                        frame.member = static_cast<int>(k);
                        frame.key = &records_->keys[k];
                        return true;
                    }
                makeWhole(false); // another key: read as any object
            }
        auto& frame = frames_.back();
        auto& object = *frame.container->template get_ptr<Object*>();
        const auto refuseRepeated = [&]
        { return refuse("the key \"" + cutValue(name) + "\" appears twice in one object", false); };
        if constexpr (keepsOrder)
        {
            if (!frame.keys && object.size() >= keysSearched)
            {
                frame.keys = std::make_unique<std::unordered_set<std::string>>();
                for (const auto& [known, ignored] : object)
                    frame.keys->insert(known);
            }
            const bool repeated = frame.keys
                                      ? !frame.keys->insert(name).second
                                      : std::any_of(object.begin(), object.end(),
                                                    [&](const auto& item) { return item.first == name; });
            if (repeated)
                return refuseRepeated();
            // Appended without the map's own search for the key, which costs the object's size.
            auto& items = static_cast<typename Object::Container&>(object);
            items.emplace_back(std::move(name), nullptr);
            frame.slot = &items.back().second;
            frame.key = &items.back().first;
        }
        else
        {
            // A sorted map finds a repeated key as it places it.
            const auto [placed, added] = object.emplace(name, nullptr);
            if (!added)
                return refuseRepeated();
            frame.slot = &placed->second;
            frame.key = &placed->first;
        }
        return true;
    }

    bool parse_error(std::size_t byte, const std::string& token, const nlohmann::detail::exception& error)
    {
        failedAt_ = byte;
        if (error.id == 406) // a number no double holds: shown where it starts
        {
            failedAt_ = byte >= token.size() ? byte - token.size() + 1 : byte;
            reason_ = "the number " + cutValue(token) + " is out of range";
        }
        else
        {
            // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
            const std::string what = error.what();
            const auto colon = what.find(": ");
            auto detail = colon == std::string::npos ? what : what.substr(colon + 2);
            // "...; last read: '<the token so far>'[; expected ...]": the token may be the whole of a long
            // string.
            constexpr std::string_view lastRead = "; last read: '";
            if (const auto at = detail.find(lastRead); at != std::string::npos)
            {
                const auto start = at + lastRead.size();
                auto end = detail.rfind("'; expected ");
                if (end == std::string::npos || end < start)
                    end = detail.back() == '\'' ? detail.size() - 1 : std::string::npos;
                if (end != std::string::npos && end >= start)
                    detail = detail.substr(0, start - 1) +
                             quoteValue(std::string_view(detail).substr(start, end - start)) +
                             detail.substr(end + 1);
            }
            reason_ = "not valid JSON (" + detail + ")";
        }
        return false;
    }

    // What went wrong, with its place; empty when nothing did.
    std::string failure(std::string_view text) const
    {
        if (reason_.empty())
            return "not valid JSON";
        return (failedAt_ ? lineAndColumn(text, *failedAt_) : path_) + ": " + reason_;
    }

private:
    // Records are read into JsonRecords, which holds ordered documents only.
    static constexpr bool readsRecords = std::is_same_v<Json, JsonRecords::Json>;

    struct Frame
    {
        Json* container;                                       // null for a record
        Json* slot = nullptr;                                  // objects: the value of the key last read
        const std::string* key = nullptr;                      // and that key
        std::unique_ptr<std::unordered_set<std::string>> keys; // of a large object
        std::vector<JsonRecords::Record>* records = nullptr;   // an array read as records
        JsonRecords::Record* record = nullptr;                 // a record being read
        int member = -1;                                       // and the index of its key last read
    };

    bool inRecord() const { return !frames_.empty() && frames_.back().record != nullptr; }
    bool inRecords() const { return !frames_.empty() && frames_.back().records != nullptr; }

    // Whether an array about to open is OUTER.NAME.INNER.
    bool atRecords() const
    {
        if (!records_ || frames_.size() != 3)
            return false;
        for (const auto& frame : frames_)
            if (!frame.container || !frame.container->is_object() || !frame.key)
                return false;
        return *frames_[0].key == records_->outer && *frames_[2].key == records_->inner;
    }

    // The record being read becomes a document of its own, read on as any object: its members so
    // far, and with `pending` the key last read, whose value is about to come.
    void makeWhole(bool pending)
    {
        if constexpr (readsRecords)
        {
            auto& frame = frames_.back();
            auto* record = frame.record;
            auto& whole = records_->wholes.emplace_back(Json::value_t::object);
            record->whole = static_cast<std::int32_t>(records_->wholes.size() - 1);
            auto& items = static_cast<typename Object::Container&>(*whole.template get_ptr<Object*>());
            items.reserve(4);
            for (std::size_t c = 0; c < record->count; ++c)
            {
                const auto k = record->order[c];
                const bool last = c + 1 == record->count;
                items.emplace_back(records_->keys[k],
                                   pending && last ? Json() : records_->value(record->members[k]));
            }
            frame.container = &whole;
            frame.record = nullptr;
            frame.slot = items.empty() ? nullptr : &items.back().second;
            frame.key = items.empty() ? nullptr : &items.back().first;
        }
    }

    // Where a new value goes: the root, the end of an array, or the slot its key made.
    Json* place()
    {
        if (frames_.empty())
            return &root_;
        auto& frame = frames_.back();
        if constexpr (readsRecords)
            if (frame.records) // an element that is not a record: kept whole
            {
                auto& whole = records_->wholes.emplace_back();
                frame.records->emplace_back().whole = static_cast<std::int32_t>(records_->wholes.size() - 1);
                return &whole;
            }
        if (frame.container->is_array())
        {
            auto& items = *frame.container->template get_ptr<Array*>();
            items.emplace_back();
            return &items.back();
        }
        return frame.slot;
    }

    template <class T>
    bool value(T&& v)
    {
        if constexpr (readsRecords)
            if (inRecord())
            {
                auto& frame = frames_.back();
                frame.record->members[static_cast<std::size_t>(frame.member)] = {Json(std::forward<T>(v)),
                                                                                 -1};
                return true;
            }
        *place() = Json(std::forward<T>(v));
        return true;
    }

    bool open(typename Json::value_t kind)
    {
        if (frames_.size() >= maximumJsonDepth)
            return refuse("nested deeper than " + std::to_string(maximumJsonDepth) + " levels", true);
        if constexpr (readsRecords)
        {
            if (kind == Json::value_t::object && inRecords())
            {
                auto& records = *frames_.back().records;
                frames_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr, &records.emplace_back(), -1});
                return true;
            }
            if (inRecord())
                makeWhole(true); // a nested value: read as any object
            else if (kind == Json::value_t::array && atRecords())
            {
                auto& records = records_->arrays[*frames_[1].key];
                records.clear();
                auto* made = place();
                *made = Json(kind);
                frames_.push_back({made, nullptr, nullptr, nullptr, &records, nullptr, -1});
                return true;
            }
        }
        auto* made = place();
        *made = Json(kind);
        if constexpr (keepsOrder)
            if (kind == Json::value_t::object) // most objects of a patch hold a few keys: one allocation
                made->template get_ptr<Object*>()->reserve(4);
        frames_.push_back({made, nullptr, nullptr, nullptr, nullptr, nullptr, -1});
        return true;
    }

    bool close()
    {
        frames_.pop_back();
        return true;
    }

    // Refuses at the place the frames lead to, written as patches name places: "modules.a.set[2]";
    // with `atNewValue`, the place of the value about to be read, else that of the innermost container.
    bool refuse(std::string reason, bool atNewValue)
    {
        std::string path;
        for (std::size_t f = 0; f < frames_.size(); ++f)
        {
            const auto& frame = frames_[f];
            const bool innermost = f + 1 == frames_.size();
            if (innermost && !atNewValue)
                break;
            if (frame.records)
                path += "[" + std::to_string(frame.records->size() - (innermost ? 0 : 1)) + "]";
            else if (frame.container && frame.container->is_array())
                path += "[" + std::to_string(frame.container->size() - (innermost ? 0 : 1)) + "]";
            else if (frame.key)
                path += (path.empty() ? "" : ".") + cutValue(*frame.key);
            if (path.size() > 200)
            {
                path += "...";
                break;
            }
        }
        path_ = path.empty() ? "top level" : path;
        reason_ = std::move(reason);
        return false;
    }

    Json& root_;
    JsonRecords* records_ = nullptr;
    std::array<std::int32_t, 3> lastText_{-1, -1, -1}; // of each member of records
    std::vector<Frame> frames_;
    std::optional<std::size_t> failedAt_;
    std::string path_;
    std::string reason_;
};

} // namespace

template <class Json>
Json readJson(std::string_view text, const std::string& source)
{
    Json root;
    Builder<Json> builder(root);
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
        throw Error(source + ": " + builder.failure(text));
    return root;
}

template nlohmann::json readJson<nlohmann::json>(std::string_view, const std::string&);
template nlohmann::ordered_json readJson<nlohmann::ordered_json>(std::string_view, const std::string&);

nlohmann::ordered_json readJson(std::string_view text, const std::string& source, JsonRecords& records)
{
    nlohmann::ordered_json root;
    Builder<nlohmann::ordered_json> builder(root, &records);
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &builder))
        throw Error(source + ": " + builder.failure(text));
    return root;
}

} // namespace semhost
