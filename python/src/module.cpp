// The extension module _semhost: packs and their modules; the audio, GUI and patch parts are bound
// in their own files. The package's __init__.py re-exports everything under `semhost`.
#include "convert.h"

#include "semhost/value.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>

namespace semhost::python
{

namespace
{

// What `semhost list` shows of one registered module.
struct ModuleInfo
{
    // Together with subtype this is the key under which modulesOf looks a module up in the pack's
    // description.
    std::string identifier;
    std::int32_t subtype = 0;
    // While this is false, description stays default-constructed, so the bindings that read it
    // must cope with an empty one.
    bool described = false;
    ModuleDescription description;

    // Any subtype other than 0 reads as "gui", so 1 and 2 give the same kind.
    std::string kind() const { return subtype == 0 ? "audio" : "gui"; }
};

// Walks the registered modules rather than the description, so a module the description leaves out
// still appears, with described false. The entries are copies, and the Python property `modules`
// builds a new list at each access.
std::vector<ModuleInfo> modulesOf(const Pack& pack)
{
    std::vector<ModuleInfo> modules;
    for (const auto& registered : pack.modules())
    {
        ModuleInfo info{registered.identifier, registered.subtype, false, {}};
        // Both the identifier and the subtype must match. A null result is no error here; the
        // entry just stays undescribed.
        if (const auto* described = pack.description().find(registered.identifier, registered.subtype))
        {
            info.described = true;
            info.description = *described;
        }
        modules.push_back(std::move(info));
    }
    return modules;
}

} // namespace

// The cast copies the pin, so the Python object does not depend on the caller's description
// staying alive. It needs the Pin class that the module initialiser registers.
py::object pinObject(const PinDescription& pin)
{
    return py::cast(pin);
}

PYBIND11_MODULE(_semhost, module)
{
    module.doc() = "The semhost host library: load module packs, render their audio modules, drive "
                   "their GUI modules, draw, render patches and validate packs.";

    // One exception type for every failure, with the host library's message as it is.
    static py::exception<Error> error(module, "Error", PyExc_Exception);
    error.doc() = "Every failure of loading, describing, creating or driving a module, and every bad "
                  "argument, with the message the semhost command line prints for it.";
    // pybind11 stores a translator as a plain function pointer, so the lambda cannot capture
    // anything; it reaches `error` because that is static. An exception of another type leaves the
    // lambda and goes on to the next translator.
    py::register_exception_translator(
        [](std::exception_ptr failure)
        {
            try
            {
                // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
                if (failure)
                    std::rethrow_exception(failure);
            }
            catch (const Error& caught)
            {
                PyErr_SetString(error.ptr(), caught.what());
            }
            catch (const std::filesystem::filesystem_error& caught)
            {
                // The text of a filesystem_error usually contains paths, and a file name may hold
                // bytes that are not UTF-8, while PyErr_SetString decodes its message as UTF-8.
                // The text therefore passes through printableMessage first.
                PyErr_SetString(error.ptr(), printableMessage(caught.what()).c_str());
            }
        });

    // Registered before Module because pybind11 writes a signature when a method is defined: the
    // `pins` property can then show Pin instead of the C++ type name.
    py::class_<PinDescription>(module, "Pin", "A pin of a module as its description lists it.")
        .def_readonly("index", &PinDescription::index, "The pin's index, as the module numbers it.")
        .def_readonly("name", &PinDescription::name, "The pin's name.")
        .def_property_readonly(
            "direction", [](const PinDescription& pin) { return directionName(pin.direction); },
            "'in' or 'out'.")
        .def_property_readonly(
            "type", [](const PinDescription& pin) { return std::string(pinTypeName(pin.type)); },
            "'audio', 'float', 'int', 'list', 'bool', 'text' or 'blob'.")
        .def_property_readonly(
            "default", [](const PinDescription& pin) { return valueObject(pin.type, pin.defaultValue); },
            "The value a render gives the pin when nothing sets it (an audio pin's is its float).")
        .def_readonly("items", &PinDescription::items, "A list pin's items: item i is value i.")
        .def_readonly("minimum", &PinDescription::minimum, "The lowest value a control offers, or None.")
        .def_readonly("maximum", &PinDescription::maximum, "The highest value a control offers, or None.")
        .def_readonly("control_signal", &PinDescription::controlSignal,
                      "An audio pin that carries a level, time or gate rather than sound.")
        .def("__repr__",
             [](const PinDescription& pin)
             {
                 // A pin with index 0, name Input, direction in and type audio reads <Pin 0
                 // 'Input' in audio>.
                 return "<Pin " + std::to_string(pin.index) + " '" + pin.name + "' " +
                        directionName(pin.direction) + " " + std::string(pinTypeName(pin.type)) + ">";
             });

    py::class_<ModuleInfo>(module, "Module", "A module a pack registers, as `semhost list` shows it.")
        .def_readonly("identifier", &ModuleInfo::identifier, "The module's identifier.")
        .def_readonly("subtype", &ModuleInfo::subtype, "0 for an audio module, 1 or 2 for a GUI module.")
        .def_property_readonly("kind", &ModuleInfo::kind, "'audio' or 'gui'.")
        .def_readonly("described", &ModuleInfo::described,
                      "Whether the pack's description describes it (else it has no pins here).")
        .def_property_readonly(
            "name", [](const ModuleInfo& info) { return info.description.name; }, "The described name.")
        .def_property_readonly(
            "pins",
            [](const ModuleInfo& info)
            { return info.described ? info.description.listedPins() : std::vector<PinDescription>{}; },
            "The pins the module is told about, in index order of the listing.")
        .def_property_readonly(
            "on_demand_pins",
            [](const ModuleInfo& info) -> py::object
            {
                // The lambda declares py::object as its result so that None and the tuple can
                // leave through the same return type.
                if (!info.description.onDemandPins)
                    return py::none();
                const auto& made = *info.description.onDemandPins;
                return py::make_tuple(made.first, made.last, made.pin);
            },
            "(first, last, pin) for pins made only when first set, or None.")
        .def_property_readonly(
            "audio_inputs",
            [](const ModuleInfo& info) -> py::object
            {
                // The flag keeps "no count" apart from a count of zero: a module that has the flag
                // and 0 inputs gives 0, not None.
                if (!info.description.hasAudioInputs)
                    return py::none();
                return py::int_(info.description.audioInputs);
            },
            "How many audio inputs it lists by default when a render may ask for another count, else None.")
        .def_property_readonly(
            "note", [](const ModuleInfo& info) { return info.description.note; },
            "What a user should know that the pins do not say (a generator's level), or ''.")
        .def(
            "pin",
            [](const ModuleInfo& info, const py::object& pin)
            { return pinOf(info.description.listedPins(), pin, info.identifier); },
            py::arg("pin"), "The pin with this name or index; Error when there is none.")
        .def("__repr__",
             [](const ModuleInfo& info) { return "<Module '" + info.identifier + "' " + info.kind() + ">"; });

    // SharedPack is the holder type, which must fit the shared pointer load_pack returns; Python
    // then shares ownership of the pack instead of owning it alone.
    py::class_<Pack, SharedPack>(module, "Pack", "A loaded pack: its library, factory and description.")
        .def_property_readonly(
            "path", [](const Pack& pack) { return pack.path(); }, "The library's path.")
        .def_property_readonly(
            "name", [](const Pack& pack) { return pack.description().pack; }, "The pack's name.")
        .def_property_readonly("modules", &modulesOf, "The registered modules in the factory's order.")
        .def(
            "module",
            [](const Pack& pack, const std::string& identifier)
            {
                // Unlike modulesOf, this asks by identifier alone and takes its answer from a
                // description, which is why described is set to true without a further lookup.
                const auto& described = pack.module(identifier);
                return ModuleInfo{described.identifier, described.subtype, true, described};
            },
            py::arg("identifier"), "The module with this identifier; Error when there is none.")
        .def("__repr__", [](const Pack& pack) { return "<Pack " + pack.path().string() + ">"; });

    module.def(
        "load_pack",
        [](const std::filesystem::path& path, std::optional<std::filesystem::path> description)
        {
            // Loading needs no Python objects, since pybind11 has already converted the arguments,
            // so other Python threads may run meanwhile. The lock is taken back when `unlocked` is
            // destroyed, on return or on an exception, before pybind11 converts the result or the
            // failure.
            py::gil_scoped_release unlocked;
            return std::make_shared<Pack>(path, std::move(description));
        },
        py::arg("path"), py::arg("description") = py::none(),
        "Loads the pack at `path` (a .sem) with its description (by default <stem>.json beside it).");

    // These run after Error, Pin, Module and Pack are registered, so signatures that mention those
    // classes can show their Python names.
    bindAudio(module);
    bindGui(module);
    bindPatch(module);
}

} // namespace semhost::python
