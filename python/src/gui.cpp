// GUI modules from Python: a session that sets and notifies pins as a `semhost gui` script does, and
// drawing a module into an RGBA image as `semhost render` does.
#include "convert.h"

#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/gui_host.h"
#include "semhost/script.h"
#include "semhost/value.h"

#include <nlohmann/json.hpp>
#include <pybind11/stl.h>

#include <map>
#include <mutex>
#include <sstream>

namespace semhost::python
{

namespace
{

// One value from the module, converted to Python when collect() records it. The conversion uses
// the pin kind known at that moment, so a kind guessed later does not change entries already in
// the list.
struct Sent
{
    std::int32_t pin = 0;
    std::int32_t voice = 0;
    std::string name; // "-" for a pin no description lists, as a script's line has it
    py::object value;
    std::string line; // "sent INDEX NAME VALUE", as `semhost gui` prints it
};

// Where a session's pin is: a described one (by name or index), one of the on-demand pins, or an index
// no description lists, as a script resolves it.
struct Target
{
    // The index is valid even when `pin` is null, which means that no description was found for
    // it. `pin` is borrowed from the module's description and must not be kept beyond the call
    // that resolved it.
    std::int32_t index = 0;
    const PinDescription* pin = nullptr;
};

// One live module instance with a record of what its pins hold and what it sent. An operation
// checks that the session is open, resolves the pin, calls the module under mutex_ and collects
// what the module sent before it judges the answer. A call that the module refuses therefore still
// leaves its transmissions in the list. Zero means success; any other answer becomes an Error.
class Session
{
public:
    Session(SharedPack pack, const std::string& identifier, bool defaults) : pack_(std::move(pack))
    {
        {
            // Creating the instance touches no Python object here, so other Python threads may run
            // meanwhile. The GIL is back before the defaults are stored, because collect() creates
            // Python objects.
            py::gil_scoped_release unlocked;
            session_ = std::make_unique<GuiSession>(*pack_, identifier);
        }
        if (defaults)
            for (const auto& pin : session_->description().pins)
            {
                // Audio pins hold no settable value, and set() refuses them as well.
                if (pin.type == PinType::Audio)
                    continue;
                const auto answer = store(pin.index, pin.defaultValue);
                // A single refused default makes the constructor throw, so the caller gets no
                // half-prepared session.
                if (answer != 0)
                    fail("setting the default of " + pinLabel(pin) + " answered " + std::to_string(answer));
            }
    }

    void set(const py::object& pin, const py::object& value)
    {
        auto& session = open();
        const auto target = resolve(session.description(), pin);
        Bytes bytes;
        if (target.pin)
        {
            if (target.pin->type == PinType::Audio)
                fail(pinLabel(*target.pin) + " is an audio pin");
            bytes = valueBytes(*target.pin, value);
        }
        else
        {
            // The initial kind is a placeholder: guessedValueBytes either overwrites it or throws.
            PinType kind = PinType::Float;
            bytes = guessedValueBytes(value, kind);
            // Recorded before the store, since collect() runs inside it and may need the kind to
            // convert a value the module sends on this same pin. After set(7, 1.5) on an unlisted
            // pin 7, value(7) gives the float 1.5 rather than bytes.
            unlistedKinds_[target.index] = kind;
        }
        expect(store(target.index, bytes), "set", target.index);
    }

    void setRaw(const py::object& pin, const py::bytes& value)
    {
        auto& session = open();
        const auto target = resolve(session.description(), pin);
        const std::string raw = value;
        // The bytes go in as they are, with no check against the pin's type and no guessed kind
        // recorded. value() later decodes them by the pin's kind if one is known, and returns
        // plain bytes when they do not fit it.
        expect(store(target.index, Bytes(raw.begin(), raw.end())), "set", target.index);
    }

    void notify(const py::object& pin)
    {
        auto& session = open();
        const auto target = resolve(session.description(), pin);
        std::int32_t answer = 0;
        {
            // The lock covers the handler and the collection together, so what the handler sent is
            // recorded before another call can reach the module. The answer is checked after the
            // lock ends and the values are in the list.
            std::lock_guard lock(mutex_);
            answer = session.notifyPin(target.index);
            collect();
        }
        expect(answer, "notify", target.index);
    }

    void initialize()
    {
        auto& session = open();
        std::int32_t answer = 0;
        {
            std::lock_guard lock(mutex_);
            answer = session.initialize();
            collect();
        }
        // Checked here rather than with expect(), whose message needs a pin index.
        if (answer != 0)
            fail("init answered " + std::to_string(answer));
    }

    py::object value(const py::object& pin)
    {
        auto& session = open();
        const auto target = resolve(session.description(), pin);
        // values_ keeps raw bytes, so the conversion happens at each call with the kind known now.
        // A refused set leaves the earlier value in place, and a pin never set or sent gives None.
        const auto found = values_.find(target.index);
        if (found == values_.end())
            return py::none();
        return objectOf(target, found->second);
    }

    py::list sent()
    {
        // Called for its check alone: the list is not handed out once the session is closed.
        open();
        py::list list;
        // append copies each entry into a Python object of its own, so the returned list does not
        // change when more values arrive or when sent_ is cleared.
        for (const auto& entry : sent_)
            list.append(entry);
        return list;
    }

    py::list takeSent()
    {
        // The copies must be made before the clear. On a closed session sent() throws first and
        // the entries stay.
        auto list = sent();
        sent_.clear();
        return list;
    }

    // A `semhost gui` script, line by line through the session's own operations, so that its values
    // join the list; returns the lines the command would print.
    std::vector<std::string> runScript(const std::string& script)
    {
        // An index rather than an iterator, because new entries may reallocate sent_. With 2
        // entries already present and 3 more from the script, the lines returned are those of
        // entries 2, 3 and 4.
        const auto first = sent_.size();
        std::istringstream in(script);
        forEachScriptLine(in, [&](const ScriptLine& line) { runLine(line); });
        std::vector<std::string> lines;
        for (auto entry = sent_.begin() + static_cast<std::ptrdiff_t>(first); entry != sent_.end(); ++entry)
            lines.push_back(entry->line);
        return lines;
    }

    std::string identifier() { return open().description().identifier; }
    std::vector<PinDescription> pins() { return open().description().pins; }

    void close()
    {
        // Waits for a running operation to finish before the instance is destroyed. The recorded
        // values stay in memory, but open() now bars access to them; closing a second time does
        // nothing.
        std::lock_guard lock(mutex_);
        session_.reset();
    }
    bool closed() const { return !session_; }

private:
    // The gate in front of the instance. It must not take mutex_ itself: store() and collect()
    // call it while the lock is held, and std::mutex is not recursive.
    GuiSession& open()
    {
        if (!session_)
            fail("the session is closed");
        return *session_;
    }

    void runLine(const ScriptLine& line)
    {
        switch (line.command)
        {
        case ScriptCommand::Nothing:
            return;
        case ScriptCommand::Init:
            initialize();
            return;
        case ScriptCommand::Notify:
            notify(py::str(line.pin));
            return;
        case ScriptCommand::Set:
        case ScriptCommand::SetRaw:
        {
            // Set and SetRaw share this path because scriptValue looks at the line's command
            // itself. When it had to guess a kind for a pin without a description, that kind is
            // recorded before the store, for the same reason as in set().
            const auto target = resolve(open().description(), py::str(line.pin));
            std::optional<PinType> guessed;
            const auto value = scriptValue(line, target.pin, guessed);
            if (guessed)
                unlistedKinds_[target.index] = *guessed;
            expect(store(target.index, value), "set", target.index);
            return;
        }
        }
    }

    // A string is tried as a name first and as a number second, so a pin named "3" wins over the
    // pin with index 3. Text that is neither goes to findPin for its error.
    static Target resolve(const ModuleDescription& module, const py::object& pin)
    {
        if (py::isinstance<py::str>(pin))
        {
            const auto text = pin.cast<std::string>();
            if (const auto* named = findPinByName(module.pins, text))
                return {named->index, named};
            if (const auto index = parsePinIndex(text))
                return byIndex(module, *index);
            return {0, &findPin(module.pins, text, module.identifier)}; // throws with the list of pins
        }
        // bool derives from int in Python, so without the second test True would address pin 1.
        if (py::isinstance<py::int_>(pin) && !py::isinstance<py::bool_>(pin))
        {
            const auto wide = pin.cast<long long>();
            if (wide < std::numeric_limits<std::int32_t>::min() ||
                wide > std::numeric_limits<std::int32_t>::max())
                fail("pin index " + std::to_string(wide) + " is out of range");
            return byIndex(module, static_cast<std::int32_t>(wide));
        }
        fail("a pin is named by its name or its index, not by " + std::string(py::repr(pin)));
    }

    // On-demand pins are looked up before the sign is checked, so a negative index is accepted
    // when the module knows it as one of those. An unlisted index from 0 up is no error here: it
    // comes back with a null pin, and the module's answer to the call decides.
    static Target byIndex(const ModuleDescription& module, std::int32_t index)
    {
        if (const auto* made = module.onDemandPin(index))
            return {index, made};
        if (index < 0)
            fail("pin index " + std::to_string(index) + " is negative");
        return {index, findPinByIndex(module.pins, index)};
    }

    // Picks the kind in order of certainty: the description's type, then the kind guessed from an
    // earlier value, and plain bytes when neither exists.
    py::object objectOf(const Target& target, const Bytes& bytes) const
    {
        if (target.pin)
            return valueObject(target.pin->type, bytes);
        if (const auto kind = unlistedKinds_.find(target.index); kind != unlistedKinds_.end())
            return valueObject(kind->second, bytes);
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // Stores a value and returns the module's answer instead of throwing, since the constructor
    // and expect() word the failure differently. It takes mutex_, so no caller may hold it
    // already.
    std::int32_t store(std::int32_t pin, const Bytes& bytes)
    {
        std::lock_guard lock(mutex_);
        const auto answer = open().setPin(pin, bytes);
        // Written before collect(), so that a value the module sends back on the same pin wins. If
        // 5 is set and the module answers by sending 3 on that pin, value() gives 3.
        if (answer == 0)
            values_[pin] = bytes;
        collect();
        return answer;
    }

    // Turns a nonzero answer into an Error, for example "set of pin 7 answered -1 (the module has
    // no such pin)". Call it without holding mutex_ and after collect(), so that the throw loses
    // no transmission.
    static void expect(std::int32_t answer, const char* operation, std::int32_t pin)
    {
        if (answer != 0)
            fail(std::string(operation) + " of pin " + std::to_string(pin) + " answered " +
                 std::to_string(answer) + (answer == -1 ? " (the module has no such pin)" : ""));
    }

    // Takes what the module sent since the last call into the list, the latest value of each pin kept.
    void collect()
    {
        // The caller holds mutex_ and the GIL: the loop changes the shared containers and creates
        // Python objects.
        const auto& module = open().description();
        for (auto& transmission : open().takeTransmissions())
        {
            const Target target = byIndexQuiet(module, transmission.pin);
            Sent entry;
            entry.pin = transmission.pin;
            entry.voice = transmission.voice;
            entry.name = target.pin ? target.pin->name : "-";
            entry.value = objectOf(target, transmission.value);
            entry.line = lineOf(module, transmission);
            values_[transmission.pin] = transmission.value;
            sent_.push_back(std::move(entry));
        }
    }

    // The script's line, also for a pin only this session knows the kind of.
    std::string lineOf(const ModuleDescription& module, const Transmission& transmission) const
    {
        // formatTransmission gets the module's description but not the kinds guessed here. The
        // line is therefore built by hand in just one case: the pin has no description and this
        // session has a kind for it.
        const auto kind = unlistedKinds_.find(transmission.pin);
        if (findPinByIndex(module.pins, transmission.pin) || module.onDemandPin(transmission.pin) ||
            kind == unlistedKinds_.end())
            return formatTransmission(module, transmission);
        return "sent " + std::to_string(transmission.pin) + " - " +
               formatValue(kind->second, transmission.value);
    }

    // As byIndex, but a negative index is no error. The index comes from the module, and a throw
    // inside collect() would drop the transmissions not yet recorded, as they have already been
    // taken from the session.
    static Target byIndexQuiet(const ModuleDescription& module, std::int32_t index)
    {
        if (const auto* made = module.onDemandPin(index))
            return {index, made};
        return {index, findPinByIndex(module.pins, index)};
    }

    // Declared before session_, so it is set up first and destroyed last; the instance is created
    // from *pack_ and needs it throughout its life.
    SharedPack pack_;
    // Held around calls into the module by store(), notify() and initialize(), and by close(). It
    // is not recursive, so none of these may run inside another's locked section.
    std::mutex mutex_;
    std::unique_ptr<GuiSession> session_; // null once closed; released before pack_
    // Grows with each transmission until takeSent() empties it.
    std::vector<Sent> sent_;
    std::map<std::int32_t, Bytes> values_; // the latest value each pin holds, set or sent
    // The kind last guessed for a pin without a description, from a Python value or a script
    // literal. setRaw() adds nothing here.
    std::map<std::int32_t, PinType> unlistedKinds_;
};

// Rebuilds a JSON value as Python objects, calling itself for nested members. Both ordered_json
// and Python's dict keep insertion order, so keys appear in the order in which they were written.
py::object jsonObject(const nlohmann::ordered_json& value)
{
    switch (value.type())
    {
    case nlohmann::ordered_json::value_t::object:
    {
        py::dict object;
        for (const auto& [key, item] : value.items())
            object[py::str(key)] = jsonObject(item);
        return object;
    }
    case nlohmann::ordered_json::value_t::array:
    {
        py::list list;
        for (const auto& item : value)
            list.append(jsonObject(item));
        return list;
    }
    case nlohmann::ordered_json::value_t::string:
        return py::str(value.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean:
        return py::bool_(value.get<bool>());
    // The parser stores 5 as unsigned and -5 as signed, so both kinds have to lead to a Python
    // int.
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
        return py::int_(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_float:
        return py::float_(value.get<double>());
    // JSON null ends up here and becomes None.
    default:
        return py::none();
    }
}

// The result of one drawing, complete once drawModule returns and independent of the canvas. It
// holds Python objects, so it must be created and destroyed with the GIL held.
struct Drawing
{
    py::array_t<std::uint8_t> image;
    py::list calls;
    std::vector<std::string> lines;
    std::pair<float, float> desired;
    std::size_t invalidations = 0;
    std::string json;
};

// None gives full transparency, while three channels give an opaque colour: (1, 0, 0) becomes red
// with alpha 1.
MpColor backgroundOf(const py::object& background)
{
    if (background.is_none())
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const auto channels = background.cast<std::vector<double>>();
    if (channels.size() != 3 && channels.size() != 4)
        fail("a background is (red, green, blue) or (red, green, blue, alpha), each 0.0 to 1.0");
    return {static_cast<float>(channels[0]), static_cast<float>(channels[1]), static_cast<float>(channels[2]),
            channels.size() == 4 ? static_cast<float>(channels[3]) : 1.0f};
}

// Works in three stages: Python arguments are read with the GIL held, drawing and pixel copying
// run without it, and the results become Python objects once it is held again. Keep Python objects
// out of the middle stage.
Drawing drawModule(Pack& pack, const std::string& identifier, std::int32_t width, std::int32_t height,
                   const py::object& values, const py::object& background)
{
    const auto& module = pack.module(identifier);
    if (module.subtype == gmpi::MP_SUB_TYPE_AUDIO)
        fail("module '" + module.identifier + "' is an audio module; it does not draw");
    // Both sides are checked before any buffer is sized from them.
    for (const auto side : {width, height})
        if (side < 1 || side > CairoCanvas::maximumSide)
            fail("bad size " + std::to_string(width) + "x" + std::to_string(height) + " (1 to " +
                 std::to_string(CairoCanvas::maximumSide) + " pixels each)");
    DrawRequest request;
    request.width = width;
    request.height = height;
    if (!values.is_none())
        for (const auto& [pin, value] : py::dict(values))
        {
            const auto& described = pinOf(module.pins, pin, module.identifier);
            // Keyed by index, so a pin given both by name and by number ends up with the later
            // entry of the dict.
            request.sets[described.index] = valueBytes(described, value);
        }
    const auto color = backgroundOf(background);

    // Widened before multiplying, so the product is not computed in 32 bits. An image of 200 by
    // 100 pixels takes 80000 bytes, 4 for each pixel.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    DrawResult result;
    {
        py::gil_scoped_release unlocked;
        CairoCanvas canvas(width, height);
        // Cleared before drawing, so the background lies under what the module paints.
        canvas.clear(color);
        result = draw(pack, module.identifier, request, &canvas);
        auto* pixel = pixels.data();
        // Rows form the outer loop, which gives the height x width x 4 layout of the array below.
        // At width 200, the pixel x = 3, y = 2 starts at byte (2 * 200 + 3) * 4 = 1612.
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
            {
                const auto straight = canvas.pixel(x, y);
                *pixel++ = straight.red;
                *pixel++ = straight.green;
                *pixel++ = straight.blue;
                *pixel++ = straight.alpha;
            }
    }

    Drawing drawing;
    // The same ownership scheme as in ownedArray: the capsule frees the vector when the last array
    // using it goes, so the pixels are not copied again.
    auto* owned = new std::vector<std::uint8_t>(std::move(pixels));
    py::capsule release(owned, [](void* vector) { delete static_cast<std::vector<std::uint8_t>*>(vector); });
    drawing.image = py::array_t<std::uint8_t>(
        {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width), py::ssize_t{4}}, owned->data(),
        release);
    drawing.json = drawResultJson(request, result);
    // The calls take a detour through JSON text, so Python sees the structure that
    // drawingCallsJson writes and no second conversion has to be kept in step with it.
    drawing.calls = jsonObject(nlohmann::ordered_json::parse(drawingCallsJson(result.calls)));
    for (const auto& call : result.calls)
        drawing.lines.push_back(describe(call));
    drawing.desired = {result.desired.width, result.desired.height};
    drawing.invalidations = result.invalidations;
    return drawing;
}

} // namespace

void bindGui(py::module_& module)
{
    // The repr cuts the first 5 characters, "sent ", from the line, so each line that lineOf
    // produces has to begin with that prefix.
    py::class_<Sent>(module, "Sent", "A value a GUI module sent to the host.")
        .def_readonly("pin", &Sent::pin, "The pin's index.")
        .def_readonly("voice", &Sent::voice, "The voice it was sent for.")
        .def_readonly("name", &Sent::name, "The pin's name ('-' for a pin no description lists).")
        .def_readonly("value", &Sent::value, "The value, by the pin's kind.")
        .def_readonly("line", &Sent::line, "The line `semhost gui` prints for it: 'sent INDEX NAME VALUE'.")
        .def("__repr__", [](const Sent& sent) { return "<Sent " + sent.line.substr(5) + ">"; });

    // No constructor is bound, so Python obtains a session through Pack.gui below. Leaving a
    // `with` block closes the session, and because __exit__ returns None, an exception raised
    // inside the block carries on.
    py::class_<Session>(module, "GuiSession", "One GUI module instance that the caller sets and notifies.")
        .def_property_readonly("identifier", &Session::identifier, "The module's identifier.")
        .def_property_readonly("pins", &Session::pins, "The described pins.")
        .def_property_readonly("sent", &Session::sent, "Every value the module sent so far, in order (Sent).")
        .def_property_readonly("closed", &Session::closed, "Whether close() was called.")
        .def(
            "set", &Session::set, py::arg("pin"), py::arg("value"),
            "Stores a value on a pin (by name or index), as a script's `set`; Error when the module refuses.")
        .def("set_raw", &Session::setRaw, py::arg("pin"), py::arg("value"),
             "Stores raw bytes on a pin with their own size, as a script's `setraw`.")
        .def("notify", &Session::notify, py::arg("pin"), "Runs the pin's handler, as a script's `notify`.")
        .def("init", &Session::initialize, "The initialise operation, as a script's `init`.")
        .def("value", &Session::value, py::arg("pin"),
             "The latest value the pin holds, set or sent; None when neither happened.")
        .def("take_sent", &Session::takeSent, "Hands over the values sent so far and empties the list.")
        .def("run_script", &Session::runScript, py::arg("script"),
             "Runs a `semhost gui` script and returns the lines it prints ('sent ...').")
        .def("close", &Session::close, "Destroys the module; every later call raises Error.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Session& session, const py::args&) { session.close(); });

    py::class_<Drawing>(module, "Drawing", "What drawing a module once gave.")
        .def_readonly("image", &Drawing::image, "The image: height x width x 4, uint8, straight RGBA.")
        .def_readonly("calls", &Drawing::calls,
                      "Every drawing call the module made, as `semhost render --calls` lists them.")
        .def_readonly("lines", &Drawing::lines, "The calls one line each, e.g. 'drawLine 20 20 200 20 ...'.")
        .def_readonly("desired", &Drawing::desired, "The size the module asked for when measured.")
        .def_readonly("invalidations", &Drawing::invalidations, "Redraw requests before the render.")
        .def_readonly("json", &Drawing::json, "The whole result as `semhost render --calls` writes it.");

    // The Pack class must already be registered in the module, with SharedPack as its holder: attr
    // fails when it is absent, and reinterpret_borrow does not check the type. The `gui` lambda
    // takes the pack as a shared pointer, so a session keeps it alive even after Python drops its
    // own reference.
    auto packClass = py::reinterpret_borrow<py::class_<Pack, SharedPack>>(module.attr("Pack"));
    packClass.def(
        "gui",
        [](SharedPack pack, const std::string& identifier, bool defaults)
        { return std::make_unique<Session>(std::move(pack), identifier, defaults); },
        py::arg("identifier"), py::arg("defaults") = false,
        "Creates a GUI session; defaults=True first stores each described pin's default (`semhost gui "
        "--defaults`).");
    // drawModule takes the pack by plain reference, which is enough because nothing in the
    // returned Drawing refers back to it.
    packClass.def(
        "draw", &drawModule, py::arg("identifier"), py::arg("width"), py::arg("height"),
        py::arg("values") = py::none(), py::arg("background") = py::none(),
        "Draws a module as `semhost render` does (values: pins instead of their defaults; background: "
        "RGB(A) 0..1 under it, transparent by default).");
}

} // namespace semhost::python
