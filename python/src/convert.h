// What the Python module shares between its files: pin lookup by name or index, Python values to and
// from a pin's bytes, float32 arrays in and out, and the one exception type.
#pragma once

#include "semhost/description.h"
#include "semhost/error.h"
#include "semhost/pack.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace semhost::python
{

namespace py = pybind11;

// Every failure reaches Python as semhost.Error with the host library's message; the binding's own
// checks throw the same type.
[[noreturn]] inline void fail(const std::string& message)
{
    throw Error(message);
}

// A pin given by name (or a decimal string) or by index, among `pins`; throws Error when there is none.
const PinDescription& pinOf(const std::vector<PinDescription>& pins, const py::handle& pin,
                            const std::string& module);

// A Python value as the bytes of a pin: numbers for audio, float, int and list pins (a list pin also
// takes an item's text), bool, str for text, bytes-like for blobs; a str for any other kind is read
// as the command line reads a literal ("nan", "hex:00ff"). Throws Error naming the pin otherwise.
Bytes valueBytes(const PinDescription& pin, const py::handle& value);
// For a pin no description lists: the kind follows the Python type (float, int, bool, str, bytes).
Bytes guessedValueBytes(const py::handle& value, PinType& kind);

// A pin's bytes as Python: float, int (int and list pins), bool, str, bytes; bytes whose size does
// not fit the kind come back as bytes.
py::object valueObject(PinType type, const Bytes& bytes);

// Text values keep every UTF-16 code unit, lone surrogates too.
py::str textObject(const std::u16string& text);
std::u16string textOf(const py::handle& text);

// A numpy float32 array that takes over `samples` without copying them.
py::array_t<float> ownedArray(std::vector<float>&& samples);

// A 1-D float32 view of an input: the array itself when it is one already (C-contiguous, aligned),
// else a converted copy made once. Throws Error for anything of another shape or a kind that is no
// number (complex, text, objects, dates).
py::array_t<float> samplesOf(const py::handle& samples, const std::string& what);

// Whether a Python object is a plain number (not an array, not a bool for audio purposes).
bool isNumber(const py::handle& value);

std::string directionName(PinDirection direction);

// The Python form of a pin: index, name, direction, type, default, items, range.
py::object pinObject(const PinDescription& pin);

// A shared pack: sessions and results keep it alive, and it outlives every instance made from it.
using SharedPack = std::shared_ptr<Pack>;

void bindAudio(py::module_& module);
void bindGui(py::module_& module);
void bindPatch(py::module_& module);

} // namespace semhost::python
