/*
 * Turns Python objects into the bytes a pin holds and back, and passes float samples between C++
 * vectors and numpy arrays. Small type tests sort an incoming object first, then valueBytes
 * converts it by the pin's type; guessedValueBytes picks a type from the object and hands over to
 * valueBytes. valueObject goes the other way through decodeValue, with text crossing as UTF-16
 * code units. No state is kept between calls, but the functions work on Python objects, so the
 * caller must hold the GIL.
 */
#include "convert.h"

#include "semhost/value.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace semhost::python
{

namespace
{

std::string typeName(const py::handle& value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

bool isBool(const py::handle& value)
{
    // The name test admits scalar types called bool_ that do not derive from Python's bool.
    return py::isinstance<py::bool_>(value) || typeName(value) == "bool_";
}

bool isInteger(const py::handle& value)
{
    // Python's bool also has __index__, so without the first test True would pass as the integer
    // 1.
    return !isBool(value) && py::hasattr(value, "__index__") && !py::isinstance<py::float_>(value);
}

std::int32_t int32Of(const py::handle& value, const PinDescription* pin)
{
    // __index__ gives an exact int without rounding, so integer types other than Python's own work
    // too. The range is checked on the wide value before narrowing: 2147483647 passes, 2147483648
    // fails instead of wrapping to a negative number. `pin` may be null, and the message then
    // names no pin.
    const auto number = py::int_(py::reinterpret_borrow<py::object>(value).attr("__index__")());
    const auto wide = number.cast<long long>();
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        fail("bad value " + std::to_string(wide) + (pin ? " for " + pinLabel(*pin) : std::string()) +
             " (a 32-bit whole number)");
    return static_cast<std::int32_t>(wide);
}

float floatOf(const py::handle& value)
{
    // Python's float is a double: it is rounded once, to the nearest float.
    return static_cast<float>(py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>());
}

Bytes bytesOf(const py::handle& value)
{
    const auto raw = py::bytes(py::reinterpret_steal<py::object>(PyBytes_FromObject(value.ptr())));
    const std::string text = raw;
    return Bytes(text.begin(), text.end());
}

bool isBytesLike(const py::handle& value)
{
    // PyBytes_FromObject would also accept other objects, such as a list of small integers, so
    // valueBytes asks here before it calls bytesOf.
    return py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
           py::isinstance<py::memoryview>(value);
}

[[noreturn]] void wrongKind(const PinDescription& pin, const py::handle& value, const char* wanted)
{
    fail(pinLabel(pin) + " takes " + wanted + ", not " + typeName(value));
}

} // namespace

bool isNumber(const py::handle& value)
{
    // rfind with position 0 is a starts-with test, which catches numpy scalars such as float32 or
    // int64 by name. "uint" needs its own test because "uint8" does not start with "int".
    return !isBool(value) && (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value) ||
                              typeName(value).rfind("float", 0) == 0 ||
                              typeName(value).rfind("int", 0) == 0 || typeName(value).rfind("uint", 0) == 0);
}

const PinDescription& pinOf(const std::vector<PinDescription>& pins, const py::handle& pin,
                            const std::string& module)
{
    if (py::isinstance<py::str>(pin))
        return findPin(pins, pin.cast<std::string>(), module);
    // No pin is known yet, so int32Of gets a null pin for its message.
    if (isInteger(pin))
        return pinWithIndex(pins, int32Of(pin, nullptr), module);
    fail("a pin is named by its name or its index, not by " + typeName(pin));
}

Bytes valueBytes(const PinDescription& pin, const py::handle& value)
{
    // Has to come before the switch, whose other cases would refuse a str. A text pin is left out
    // because there the str is the value itself: "1.5" is parsed for a float pin but stays three
    // characters for a text pin.
    if (py::isinstance<py::str>(value) && pin.type != PinType::Text)
        return parseValue(pin.type, value.cast<std::string>(), &pin.items);
    switch (pin.type)
    {
    case PinType::Audio:
    case PinType::Float:
        if (!isNumber(value))
            wrongKind(pin, value, "a number");
        return floatBytes(floatOf(value));
    case PinType::Int:
    case PinType::List:
        if (!isInteger(value))
            wrongKind(pin, value, pin.type == PinType::List ? "an item's index or text" : "a whole number");
        return intBytes(int32Of(value, &pin));
    case PinType::Bool:
        if (!isBool(value))
            wrongKind(pin, value, "True or False");
        return boolBytes(py::bool_(py::reinterpret_borrow<py::object>(value)).cast<bool>());
    case PinType::Text:
        if (!py::isinstance<py::str>(value))
            wrongKind(pin, value, "a str");
        return textBytes(textOf(value));
    case PinType::Blob:
        if (!isBytesLike(value))
            wrongKind(pin, value, "bytes");
        return bytesOf(value);
    }
    // Reached only when pin.type holds a value outside the cases above.
    fail("unknown pin kind");
}

Bytes guessedValueBytes(const py::handle& value, PinType& kind)
{
    // Integers are tested before numbers because isNumber accepts an int as well: 3 becomes Int
    // and 3.0 becomes Float, whereas the reverse order would make both Float.
    if (isBool(value))
        kind = PinType::Bool;
    else if (py::isinstance<py::str>(value))
        kind = PinType::Text;
    else if (isBytesLike(value))
        kind = PinType::Blob;
    else if (isInteger(value))
        kind = PinType::Int;
    else if (isNumber(value))
        kind = PinType::Float;
    else
        fail("a pin that no description lists takes a float, int, bool, str or bytes, not " +
             typeName(value));
    PinDescription unlisted;
    unlisted.name = "unlisted";
    unlisted.type = kind;
    return valueBytes(unlisted, value);
}

py::str textObject(const std::u16string& text)
{
    auto* decoded = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(text.data()),
                                          static_cast<Py_ssize_t>(text.size() * sizeof(char16_t)),
                                          "surrogatepass", nullptr);
    if (!decoded)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

std::u16string textOf(const py::handle& text)
{
    // The codec with an explicit byte order writes no byte-order mark, so the first unit is the
    // text's own. A character above U+FFFF takes two units: one letter plus one emoji gives 6
    // bytes and therefore 3 units.
    auto* encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass");
    if (!encoded)
        throw py::error_already_set();
    const auto bytes = py::reinterpret_steal<py::bytes>(encoded);
    const std::string raw = bytes;
    std::u16string units(raw.size() / 2, u'\0');
    std::memcpy(units.data(), raw.data(), units.size() * sizeof(char16_t));
    return units;
}

py::object valueObject(PinType type, const Bytes& bytes)
{
    const auto value = decodeValue(type, bytes);
    if (!value)
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    struct ToPython
    {
        py::object operator()(float number) const { return py::float_(number); }
        py::object operator()(std::int32_t number) const { return py::int_(number); }
        py::object operator()(bool flag) const { return py::bool_(flag); }
        py::object operator()(const std::u16string& text) const { return textObject(text); }
        py::object operator()(const Bytes& blob) const
        {
            return py::bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
        }
    };
    return std::visit(ToPython{}, *value);
}

py::array_t<float> ownedArray(std::vector<float>&& samples)
{
    // Moving the vector to the heap keeps its sample buffer in place. The capsule becomes the
    // array's base and deletes the vector once no array refers to it; without a base, pybind11
    // would copy the data.
    auto* owned = new std::vector<float>(std::move(samples));
    py::capsule release(owned, [](void* vector) { delete static_cast<std::vector<float>*>(vector); });
    return py::array_t<float>({static_cast<py::ssize_t>(owned->size())}, {sizeof(float)}, owned->data(),
                              release);
}

py::array_t<float> samplesOf(const py::handle& samples, const std::string& what)
{
    // numpy would turn these into zero-dimensional arrays, so they are refused first with a
    // message that names the Python type.
    if (isNumber(samples) || isBool(samples) || py::isinstance<py::str>(samples) || samples.is_none())
        fail(what + " must be an array of samples or a number, not " + typeName(samples));
    py::array array;
    try
    {
        array = py::module_::import("numpy").attr("asarray")(samples);
    }
    catch (const py::error_already_set& error)
    {
        fail(what + " is no array of samples: " + std::string(error.what()));
    }
    if (array.ndim() != 1)
        fail(what + " must be 1-D samples, not an array of " + std::to_string(array.ndim()) + " dimensions");
    // The kind is checked before the cast because forcecast would accept too much: a complex array
    // would lose its imaginary part.
    const char kind = array.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        fail(what + " must be numbers (float32, or a kind that converts to it), not an array of dtype " +
             std::string(py::str(array.dtype())));
    // forcecast converts once when it must and hands back the array itself when it is float32 already.
    auto converted = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    // ensure returns an empty object and clears the Python error instead of throwing.
    if (!converted)
        fail(what + " cannot be converted to float32");
    return converted;
}

std::string directionName(PinDirection direction)
{
    return direction == PinDirection::In ? "in" : "out";
}

} // namespace semhost::python
