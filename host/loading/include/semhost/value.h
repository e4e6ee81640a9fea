// Pin value kinds and the literal syntax users write them in (command line, GUI scripts, reports).
//
// A value travels as bytes in the form the modules exchange with the host: float and int 4 bytes,
// bool 1 byte, text 2 bytes per UTF-16 code unit without terminator, blob its bytes, list a 4-byte int.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace semhost
{

enum class PinType
{
    Audio,
    Float,
    Int,
    List,
    Bool,
    Text,
    Blob,
};

using Bytes = std::vector<std::uint8_t>;

// The description's name of a type ("audio", "float", ...); parsePinType throws Error on others.
std::string_view pinTypeName(PinType type);
PinType parsePinType(std::string_view name);

// The data-type code a pin of this type reports to a module (gmpi::PinDatatype).
std::int32_t pinDatatypeCode(PinType type);

// Parses a literal for a pin of `type` into its bytes; throws Error naming the literal when it does not
// fit. Float: decimal or exponent form, nan, inf, -inf, -0. Int: a 32-bit decimal. Bool: true/false.
// Text: a JSON string (escapes may give any UTF-16 code unit). Blob: hex:<even number of hex digits>.
// List: an item index, or an item's exact text when `items` is given. Audio: as float.
Bytes parseValue(PinType type, std::string_view literal, const std::vector<std::string>* items = nullptr);

// The kind a literal has by its own form, for pins that no description lists: a JSON string is
// text, hex: a blob, true/false a bool, a number with a point or exponent (or nan/inf) a float,
// else an int. Throws Error when it is none of these.
PinType guessPinType(std::string_view literal);

// A value read back from its bytes: float (audio and float pins), int (int and list pins), bool, text,
// or a blob's bytes themselves.
using Value = std::variant<float, std::int32_t, bool, std::u16string, Bytes>;

// The value that the bytes of a pin of `type` hold; nullopt when their size does not fit the type. A bool
// is 1 byte, or 4 read as an int (nonzero is true); a text any even number of bytes.
std::optional<Value> decodeValue(PinType type, const Bytes& bytes);

// Writes bytes of a pin of `type` as a literal: floats in shortest round-trip form (nan, inf, -inf,
// -0 as such), ints in decimal, bools true/false, texts as JSON strings, blobs as hex:..., list
// values as their index. Bytes of an unexpected size are written as hex:....
std::string formatValue(PinType type, const Bytes& bytes);

// hex:... of any bytes (lower-case digits), and its inverse (throws Error on bad digits).
std::string formatHex(const Bytes& bytes);
Bytes parseHex(std::string_view literal);

// JSON string literal <-> UTF-16 code units, exactly: \uXXXX escapes may produce lone surrogates and
// lone surrogates are written back as escapes, so no text value is altered on the way.
std::u16string parseJsonString(std::string_view literal);
std::string formatJsonString(std::u16string_view text);

// Bytes of single values, in the host's byte order (which is the modules').
// The value a pin of `type` holds before anything is stored in it: 0, 0.0, false, empty.
Bytes initialValue(PinType type);

Bytes floatBytes(float value);
Bytes intBytes(std::int32_t value);
Bytes boolBytes(bool value);
Bytes textBytes(std::u16string_view text);

} // namespace semhost
