/*
 * Turns pin values from literals into the bytes a module reads, and back into text. parseValue
 * picks a parser by pin type and packs the result with floatBytes, intBytes, boolBytes or
 * textBytes; decodeValue undoes that packing, and formatValue writes the decoded value in the same
 * notation parseValue reads. The two directions treat bad input differently: a bad literal throws
 * an Error that quotes it, while bytes of the wrong size give an empty optional, which formatValue
 * shows as hex.
 */
#include "semhost/value.h"

#include "semhost/error.h"
#include "semhost/utf.h"

#include "gmpi/mp_api.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace semhost
{

namespace
{

// std::from_chars takes no leading plus, so one is removed first, and a second one is refused. The
// whole literal must be used up, so 1.5x fails, and so does 1e99, which is out of range for a
// float. The words inf and nan are accepted.
bool parseFloat(std::string_view literal, float& value)
{
    if (!literal.empty() && literal.front() == '+')
        literal.remove_prefix(1);
    if (literal.empty() || literal.front() == '+')
        return false;
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    return result.ec == std::errc() && result.ptr == literal.data() + literal.size();
}

// Decimal only. 2147483648 fails because it overflows, and 1.0 because reading stops at the point;
// in that last case value has already been set to 1, so use it only when the result is true.
bool parseInt(std::string_view literal, std::int32_t& value)
{
    if (!literal.empty() && literal.front() == '+')
        literal.remove_prefix(1);
    if (literal.empty() || literal.front() == '+')
        return false;
    const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    return result.ec == std::errc() && result.ptr == literal.data() + literal.size();
}

// A value's bytes as they lie in memory, which is how a module reads them back.
template <typename T>
Bytes bytesOf(T value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// parsePinType compares against these names, so a new type needs a case here and a place in the
// list there.
std::string_view pinTypeName(PinType type)
{
    switch (type)
    {
    case PinType::Audio:
        return "audio";
    case PinType::Float:
        return "float";
    case PinType::Int:
        return "int";
    case PinType::List:
        return "list";
    case PinType::Bool:
        return "bool";
    case PinType::Text:
        return "text";
    case PinType::Blob:
        return "blob";
    }
    return "?";
}

PinType parsePinType(std::string_view name)
{
    for (auto type : {PinType::Audio, PinType::Float, PinType::Int, PinType::List, PinType::Bool,
                      PinType::Text, PinType::Blob})
        if (pinTypeName(type) == name)
            return type;
    throw Error("unknown pin type " + quoteValue(name) + " (audio, float, int, list, bool, text or blob)");
}

std::int32_t pinDatatypeCode(PinType type)
{
    switch (type)
    {
    case PinType::Audio:
        return gmpi::MP_AUDIO;
    case PinType::Float:
        return gmpi::MP_FLOAT32;
    case PinType::Int:
        return gmpi::MP_INT32;
    case PinType::List:
        return gmpi::MP_ENUM;
    case PinType::Bool:
        return gmpi::MP_BOOL;
    case PinType::Text:
        return gmpi::MP_STRING;
    case PinType::Blob:
        return gmpi::MP_BLOB;
    }
    return gmpi::MP_FLOAT32;
}

// The sizes match what decodeValue expects of each type: four bytes for numbers, one for a bool,
// and none for an empty text or blob.
Bytes initialValue(PinType type)
{
    switch (type)
    {
    case PinType::Audio:
    case PinType::Float:
        return floatBytes(0.0f);
    case PinType::Int:
    case PinType::List:
        return intBytes(0);
    case PinType::Bool:
        return boolBytes(false);
    case PinType::Text:
    case PinType::Blob:
        return {};
    }
    return {};
}

Bytes floatBytes(float value)
{
    return bytesOf(value);
}

Bytes intBytes(std::int32_t value)
{
    return bytesOf(value);
}

// Written as one byte that is exactly 0 or 1, whatever the size of bool on the platform.
Bytes boolBytes(bool value)
{
    return Bytes{static_cast<std::uint8_t>(value ? 1 : 0)};
}

// Two bytes for each UTF-16 unit in the machine's byte order, with no terminator: a text of two
// units gives four bytes. Empty text skips the copy, as its data pointer may be null.
Bytes textBytes(std::u16string_view text)
{
    Bytes bytes(text.size() * 2);
    if (!text.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// The prefix alone is a valid, empty blob. Each pair of digits makes one byte, the high half
// first: 7f gives 7 * 16 + 15 = 127.
Bytes parseHex(std::string_view literal)
{
    if (literal.substr(0, 4) != "hex:")
        throw Error("blob value " + quoteValue(literal) + " does not start with hex:");
    const auto digits = literal.substr(4);
    if (digits.size() % 2 != 0)
        throw Error("blob value " + quoteValue(literal) + " has an odd number of hex digits");
    Bytes bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2)
    {
        const int high = hexDigit(digits[i]);
        const int low = hexDigit(digits[i + 1]);
        if (high < 0 || low < 0)
            throw Error("blob value " + quoteValue(literal) + " has a character that is not a hex digit");
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Keeps the prefix even for no bytes, so that parseHex can read the result back.
std::string formatHex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "hex:";
    for (auto byte : bytes)
    {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    return out;
}

std::u16string parseJsonString(std::string_view literal)
{
    // The length is checked because a lone quote would pass as both the opening and the closing
    // one.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        throw Error("text value " + quoteValue(literal) + " is not a JSON string");
    std::u16string out;
    std::string run; // raw UTF-8 between escapes
    const auto flush = [&]
    {
        out += toUtf16(run);
        run.clear();
    };
    const auto body = literal.substr(1, literal.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i)
    {
        const char c = body[i];
        if (c == '"')
            throw Error("text value " + quoteValue(literal) + " has an unescaped quote inside");
        // Without the cast, the bytes of a non-ASCII character would be negative where char is
        // signed, and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            throw Error("text value " + quoteValue(literal) + " has an unescaped control character");
        if (c != '\\')
        {
            run.push_back(c);
            continue;
        }
        if (++i == body.size())
            throw Error("text value " + quoteValue(literal) + " ends inside an escape");
        char16_t unit = 0;
        switch (body[i])
        {
        case '"':
            unit = u'"';
            break;
        case '\\':
            unit = u'\\';
            break;
        case '/':
            unit = u'/';
            break;
        case 'b':
            unit = u'\b';
            break;
        case 'f':
            unit = u'\f';
            break;
        case 'n':
            unit = u'\n';
            break;
        case 'r':
            unit = u'\r';
            break;
        case 't':
            unit = u'\t';
            break;
        case 'u':
        {
            if (i + 4 >= body.size())
                throw Error("text value " + quoteValue(literal) + " has a short \\u escape");
            unsigned value = 0;
            for (std::size_t k = 1; k <= 4; ++k)
            {
                const int digit = hexDigit(body[i + k]);
                if (digit < 0)
                    throw Error("text value " + quoteValue(literal) + " has a bad \\u escape");
                value = value * 16 + static_cast<unsigned>(digit);
            }
            unit = static_cast<char16_t>(value);
            // Stops on the last digit; the loop's own step moves past it.
            i += 4;
            break;
        }
        default:
            throw Error("text value " + quoteValue(literal) + " has an unknown escape \\" +
                        std::string(1, body[i]));
        }
        // The characters before the escape must go out first, or the escaped unit would land ahead
        // of them.
        flush();
        out.push_back(unit);
    }
    flush();
    return out;
}

std::string formatJsonString(std::u16string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto escape = [](std::string& out, char16_t unit)
    {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(digits[(unit >> shift) & 0x0F]);
    };
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            // Both halves go to toUtf8 in one call, which joins them into one four-byte character.
            out += toUtf8(text.substr(i, 2));
            ++i;
        }
        else if (high || low)
            escape(out, unit);
        else if (unit == u'"')
            out += "\\\"";
        else if (unit == u'\\')
            out += "\\\\";
        else if (unit == u'\n')
            out += "\\n";
        else if (unit == u'\r')
            out += "\\r";
        else if (unit == u'\t')
            out += "\\t";
        else if (unit < 0x20 || unit == 0x7F)
            escape(out, unit);
        else
            out += toUtf8(text.substr(i, 1));
    }
    out.push_back('"');
    return out;
}

// `items` matters only for a list pin and may be null; then an index is taken without a range
// check, and an item's text cannot be matched.
Bytes parseValue(PinType type, std::string_view literal, const std::vector<std::string>* items)
{
    switch (type)
    {
    case PinType::Audio:
    case PinType::Float:
    {
        float value = 0.0f;
        if (!parseFloat(literal, value))
            throw Error("bad float value " + quoteValue(literal));
        return floatBytes(value);
    }
    case PinType::Int:
    {
        std::int32_t value = 0;
        if (!parseInt(literal, value))
            throw Error("bad int value " + quoteValue(literal) + " (a 32-bit decimal integer)");
        return intBytes(value);
    }
    case PinType::List:
    {
        std::int32_t value = 0;
        // A bare number is tried as an index before any item's text. For an item whose text is 2,
        // the literal needs its quotes: they make parseInt fail, and the JSON string is then
        // compared with the items.
        if (parseInt(literal, value))
        {
            // An index the list does not have would reach the module as a choice no user can make.
            if (items && (value < 0 || static_cast<std::size_t>(value) >= items->size()))
                throw Error(
                    "bad list value " + quoteValue(literal) + " (the items are " +
                    (items->empty() ? std::string("none") : "0 to " + std::to_string(items->size() - 1)) +
                    ")");
            return intBytes(value);
        }
        if (items)
        {
            std::string name(literal);
            if (literal.size() >= 2 && literal.front() == '"')
                name = toUtf8(parseJsonString(literal));
            // When two items have the same text, the first one's index is used.
            for (std::size_t i = 0; i < items->size(); ++i)
                if ((*items)[i] == name)
                    return intBytes(static_cast<std::int32_t>(i));
        }
        throw Error("bad list value " + quoteValue(literal) + " (an item index or an item's text)");
    }
    case PinType::Bool:
        if (literal == "true")
            return boolBytes(true);
        if (literal == "false")
            return boolBytes(false);
        throw Error("bad bool value " + quoteValue(literal) + " (true or false)");
    case PinType::Text:
        return textBytes(parseJsonString(literal));
    case PinType::Blob:
        return parseHex(literal);
    }
    throw Error("bad value " + quoteValue(literal));
}

// The order decides: 3 would also read as a float, so the integer is tried first, while 3.0 and
// 3000000000, too large for 32 bits, become floats. Audio and List are never guessed. Text and
// blobs are known by their beginning alone, so parseValue may still refuse the literal.
PinType guessPinType(std::string_view literal)
{
    if (!literal.empty() && literal.front() == '"')
        return PinType::Text;
    if (literal.substr(0, 4) == "hex:")
        return PinType::Blob;
    if (literal == "true" || literal == "false")
        return PinType::Bool;
    std::int32_t asInt = 0;
    if (parseInt(literal, asInt))
        return PinType::Int;
    float asFloat = 0.0f;
    if (parseFloat(literal, asFloat))
        return PinType::Float;
    throw Error("value " + quoteValue(literal) +
                " is neither a number, true/false, a JSON string nor hex:...");
}

std::optional<Value> decodeValue(PinType type, const Bytes& bytes)
{
    // The argument only names the type to read and gives it storage; its value is overwritten.
    // Copying the bytes avoids any demand on their alignment.
    const auto scalar = [&bytes]<class T>(T value) -> std::optional<Value>
    {
        if (bytes.size() != sizeof value)
            return std::nullopt;
        std::memcpy(&value, bytes.data(), sizeof value);
        return value;
    };
    switch (type)
    {
    case PinType::Audio:
    case PinType::Float:
        return scalar(0.0f);
    case PinType::Int:
    case PinType::List:
        return scalar(std::int32_t{0});
    case PinType::Bool:
        if (bytes.size() == 1)
            return bytes[0] != 0;
        // A bool may also come as a 32-bit integer, where any value but zero is true; other sizes
        // are refused.
        if (const auto wide = scalar(std::int32_t{0}))
            return std::get<std::int32_t>(*wide) != 0;
        return std::nullopt;
    case PinType::Text:
    {
        if (bytes.size() % 2 != 0)
            return std::nullopt;
        std::u16string text(bytes.size() / 2, u'\0');
        if (!bytes.empty())
            std::memcpy(text.data(), bytes.data(), bytes.size());
        return text;
    }
    case PinType::Blob:
        return bytes;
    }
    return std::nullopt;
}

// A float pin holding three bytes, for example, has no value to show, so its bytes are written as
// hex instead of raising an error.
std::string formatValue(PinType type, const Bytes& bytes)
{
    const auto value = decodeValue(type, bytes);
    if (!value)
        return formatHex(bytes);
    struct Format
    {
        std::string operator()(float number) const
        {
            if (std::isnan(number))
                return "nan";
            if (std::isinf(number))
                return number > 0.0f ? "inf" : "-inf";
            char buffer[64];
            // Without a precision, std::to_chars writes the shortest digits that read back as the
            // same float, so 0.1f gives 0.1; 64 characters are ample for that.
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
            return std::string(buffer, result.ptr);
        }
        std::string operator()(std::int32_t number) const { return std::to_string(number); }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(const std::u16string& text) const { return formatJsonString(text); }
        std::string operator()(const Bytes& blob) const { return formatHex(blob); }
    };
    return std::visit(Format{}, *value);
}

} // namespace semhost
