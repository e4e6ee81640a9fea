/*
 * Turns JSON descriptions of packs into modules and pins and checks the result, or the message
 * when the text is refused. Valid texts are parsed and their fields compared, while malformed ones
 * go through a helper that hands back the error's text, to be searched for the words that matter.
 * One test goes through the file loader instead, with paths that are not regular files. The rest
 * look pins up by index or name, or list them with the inputs added by count. The tests share no
 * state: each parses its own text.
 */
#include "host_test_support.h"

#include "semhost/description.h"
#include "semhost/error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using semhost::PinDirection;
using semhost::PinType;

namespace
{

// Wraps pins in an otherwise valid pack P with one module M, so that a case shows only the part it
// is about. `pins` is a list of objects without the brackets and may be empty. `moduleExtra` lands
// right after the subtype and has to bring its own leading comma.
std::string describe(const std::string& pins, const std::string& moduleExtra = "")
{
    return R"({"pack": "P", "modules": [{"identifier": "M", "subtype": 0)" + moduleExtra + R"(, "pins": [)" +
           pins + "]}]}";
}

// Gives the message of the error, or "(no error)" when the text parses. That reply contains none
// of the expected texts and does not start with the source's name, so a case that is wrongly
// accepted fails and shows it.
std::string errorOf(const std::string& json)
{
    try
    {
        semhost::parseDescription(json, "test.json");
    }
    catch (const semhost::Error& error)
    {
        return error.what();
    }
    return "(no error)";
}

TEST(Description, reads_modules_pins_defaults_and_items)
{
    const auto description = semhost::parseDescription(R"({ "pack": "OrvexDSPModules",
        "modules": [
          { "identifier": "DC_Blocker", "subtype": 0, "name": "DC Blocker",
            "pins": [
              { "index": 0, "name": "Input", "direction": "in", "type": "audio", "default": 0.0 },
              { "index": 1, "name": "Coefficient", "direction": "in", "type": "float", "default": 0.995 },
              { "index": 2, "name": "Output", "direction": "out", "type": "audio" } ] },
          { "identifier": "Memory/Reset", "subtype": 0,
            "pins": [
              { "index": 0, "name": "Mode", "direction": "in", "type": "list", "items": ["A", "B"], "default": 1 },
              { "index": 1, "name": "On", "direction": "in", "type": "bool", "default": true },
              { "index": 2, "name": "Label", "direction": "in", "type": "text", "default": "\u00e9" },
              { "index": 3, "name": "Data", "direction": "in", "type": "blob", "default": "hex:0aff" },
              { "index": 4, "name": "Odd", "direction": "in", "type": "float", "default": "-inf" },
              { "index": 5, "name": "Steps", "direction": "in", "type": "int" } ] } ] })",
                                                       "d.json");
    // The sizes are asserted, not just expected, because the lines after them index into the
    // lists.
    ASSERT_EQ(description.pack, "OrvexDSPModules");
    ASSERT_EQ(description.modules.size(), 2u);
    const auto& dc = description.modules[0];
    EXPECT_EQ(dc.name, "DC Blocker");
    // The module has an audio pin, but this flag is about the "audioInputs" key, which is absent
    // here.
    EXPECT_FALSE(dc.hasAudioInputs);
    ASSERT_EQ(dc.pins.size(), 3u);
    EXPECT_EQ(dc.pins[1].name, "Coefficient");
    EXPECT_EQ(dc.pins[1].type, PinType::Float);
    // Defaults are compared as the raw bytes of the pin's type, so 0.995 has to be rounded to
    // single precision exactly as the literal 0.995f is.
    EXPECT_EQ(dc.pins[1].defaultValue, semhost::floatBytes(0.995f));
    EXPECT_EQ(dc.pins[2].direction, PinDirection::Out);
    EXPECT_EQ(dc.pins[2].defaultValue, semhost::floatBytes(0.0f)); // no default: the initial value

    // Modules are looked up by identifier and subtype. The result points at a module and is null
    // when there is none, hence the assertion before it is used.
    const auto* memory = description.find("Memory/Reset", 0);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(memory->name, "Memory/Reset"); // the identifier when no name is given
    EXPECT_EQ(memory->pins[0].items, (std::vector<std::string>{"A", "B"}));
    // The default of a list pin is an index into its items, kept as an int: 1 stands for "B".
    EXPECT_EQ(memory->pins[0].defaultValue, semhost::intBytes(1));
    EXPECT_EQ(memory->pins[1].defaultValue, semhost::boolBytes(true));
    EXPECT_EQ(memory->pins[2].defaultValue, semhost::textBytes(u"\u00e9"));
    // Two hex digits make one byte, in the order written, and lower-case digits are accepted.
    EXPECT_EQ(memory->pins[3].defaultValue, (semhost::Bytes{0x0A, 0xFF}));
    // JSON has no number for infinity, so it is written as a string, which must give the same
    // bytes as parsing that text for a float pin.
    EXPECT_EQ(memory->pins[4].defaultValue, semhost::parseValue(PinType::Float, "-inf"));
    EXPECT_EQ(memory->pins[5].defaultValue, semhost::intBytes(0));
    // The same identifier with another subtype is another module, and the lookup does not ignore
    // case.
    EXPECT_EQ(description.find("Memory/Reset", 2), nullptr);
    EXPECT_EQ(description.find("memory/reset"), nullptr);
}

TEST(Description, malformed_files_are_errors_that_say_where)
{
    // Each case pairs a text with a part of the message it must give. Some pairs sit next to a
    // limit: "audioInputs" of -1 and 65 are both outside 0 to 64. An index of 2147483646 fits in
    // 32 bits and gets the range message, while 4294967296 does not fit and is reported as out of
    // range. An int pin with "minimum" 1 and no default is refused too, since its initial value 0
    // lies below the minimum.
    const std::pair<std::string, const char*> cases[] = {
        {"{", "not valid JSON"},
        {"[]", "must be a JSON object"},
        {R"({"modules": []})", "no \"pack\""},
        {R"({"pack": "P"})", "no \"modules\""},
        {R"({"pack": "P", "version": 1, "modules": []})", "\"version\" must be a string"},
        {R"({"pack": "P", "modules": {}})", "\"modules\" must be an array"},
        {R"({"pack": "P", "modules": [{"subtype": 0, "pins": []}]})", "no \"identifier\""},
        {R"({"pack": "P", "modules": [{"identifier": "M", "pins": []}]})", "no \"subtype\""},
        {R"({"pack": "P", "modules": [{"identifier": "M", "subtype": 3, "pins": []}]})", "must be 0, 1 or 2"},
        {R"({"pack": "P", "modules": [{"identifier": "M", "subtype": "0", "pins": []}]})",
         "must be an integer"},
        {R"({"pack": "P", "modules": [{"identifier": "M", "subtype": 0}]})", "no \"pins\""},
        {R"({"pack": "P", "modules": [{"identifier": "M", "subtype": 0, "pins": []},
                                       {"identifier": "M", "subtype": 0, "pins": []}]})",
         "described twice"},
        {describe("", R"(, "audioInputs": -1)"), "must be 0 to 64"},
        {describe("", R"(, "audioInputs": 65)"), "must be 0 to 64"},
        {describe("", R"(, "audioInputs": 2147483647)"), "must be 0 to 64"},
        {describe(R"({"name": "A", "direction": "in", "type": "float"})"), "no \"index\""},
        {describe(R"({"index": -1, "name": "A", "direction": "in", "type": "float"})"), "must be 0 to 65535"},
        {describe(R"({"index": 2147483646, "name": "A", "direction": "in", "type": "float"})"),
         "must be 0 to 65535"},
        {describe(R"({"index": 4294967296, "name": "A", "direction": "in", "type": "float"})"),
         "out of range"},
        {describe(R"({"index": 0, "direction": "in", "type": "float"})"), "no \"name\""},
        {describe(R"({"index": 0, "name": "", "direction": "in", "type": "float"})"), "must not be empty"},
        {describe(R"({"index": 0, "name": "A", "direction": "sideways", "type": "float"})"),
         "\"in\" or \"out\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "double"})"), "unknown pin type"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "list"})"), "without \"items\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "int", "items": []})"),
         "not a list pin"},
        {describe(
             R"({"index": 0, "name": "A", "direction": "in", "type": "list", "items": ["x"], "default": 1})"),
         "not an index"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "default": true})"),
         "must be a number"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "int", "default": 1.5})"),
         "must be an integer"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "bool", "default": 1})"),
         "true or false"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "text", "default": 3})"),
         "must be a string"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "blob", "default": "0a"})"),
         "hex:"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float"},
                     {"index": 0, "name": "B", "direction": "in", "type": "float"})"),
         "pin index 0 twice"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float"},
                     {"index": 1, "name": "A", "direction": "in", "type": "float"})"),
         "pin name 'A' twice"},
        {describe("", R"(, "onDemandPins": [])"), "\"onDemandPins\" must be an object"},
        {describe("", R"(, "onDemandPins": {"last": 3, "name": "X", "direction": "in", "type": "text"})"),
         "no \"first\""},
        {describe(
             "",
             R"(, "onDemandPins": {"first": 4, "last": 3, "name": "X", "direction": "in", "type": "text"})"),
         "0 <= \"first\" <= \"last\""},
        {describe("", R"(, "onDemandPins": {"first": 2, "last": 3, "direction": "in", "type": "text"})"),
         "no \"name\""},
        {describe(
             "",
             R"(, "onDemandPins": {"first": 2, "last": 3, "name": "X", "direction": "in", "type": "audio"})"),
         "cannot be audio pins"},
        {describe(
             R"({"index": 3, "name": "A", "direction": "in", "type": "float"})",
             R"(, "onDemandPins": {"first": 2, "last": 5, "name": "X", "direction": "in", "type": "text"})"),
         "overlap listed pin 3"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "signal": "control"})"),
         "not an audio pin"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "audio", "signal": "cv"})"),
         "\"audio\" or \"control\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "bool", "minimum": 0})"),
         "not an audio, float or int pin"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "maximum": "1"})"),
         "must be a finite number"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "int", "maximum": 2.5})"),
         "must be a 32-bit integer"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "int", "minimum": 2147483648})"),
         "must be a 32-bit integer"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "minimum": 2, "maximum": 1,
                      "default": 1.5})"),
         "\"minimum\" is above \"maximum\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "minimum": 0, "maximum": 1,
                      "default": 1.5})"),
         "outside \"minimum\" .. \"maximum\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "int", "minimum": 1})"),
         "outside \"minimum\" .. \"maximum\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "maximum": 1,
                      "default": "nan"})"),
         "outside \"minimum\" .. \"maximum\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "unit": "furlongs"})"),
         "\"unit\" 'furlongs' is none of \"ms\", \"s\""},
        {describe(
             R"({"index": 0, "name": "A", "direction": "in", "type": "list", "items": ["x"], "unit": "ms"})"),
         "has \"unit\" but is not an audio, float or int pin"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "minimum": 0, "maximum": 9,
                      "scale": "logarithmic"})"),
         "logarithmic but has no positive \"minimum\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "scale": "cubic"})"),
         "\"linear\" or \"logarithmic\""},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float", "role": "enable"})"),
         "is not a bool input"},
        {describe(R"({"index": 0, "name": "A", "direction": "in", "type": "bool", "role": "bypass"})"),
         "\"role\" must be \"enable\""},
        {describe("", R"(, "class": "reverb")"), "\"class\" 'reverb' is none of"},
        {describe("", R"(, "note": 5)"), "\"note\" must be a string"},
        {describe("", R"(, "note": "")"), "\"note\" must be one line of text"},
        {describe("", R"(, "note": "two\nlines")"), "\"note\" must be one line of text"},
    };
    for (const auto& [json, expected] : cases)
    {
        const auto message = errorOf(json);
        // The JSON is printed on failure because the cases have no names of their own.
        EXPECT_NE(message.find(expected), std::string::npos) << json << "\n  gave: " << message;
        // Searching backwards from position 0 can match only at the very start, so this asks that
        // the message begins with the name passed to the parser, not that it appears somewhere.
        EXPECT_EQ(message.rfind("test.json", 0), 0u) << message;
    }
}

// Parses two descriptions, the first without the optional module keys and the second with them, so
// that the values assumed for a missing key can be compared with those given.
TEST(Description, signal_kind_and_range_are_optional_hints)
{
    const auto description = semhost::parseDescription(
        describe(R"({"index": 0, "name": "Time", "direction": "in", "type": "audio", "signal": "control",
                     "minimum": 0, "maximum": 1, "default": 0.5},
                    {"index": 1, "name": "Sound", "direction": "in", "type": "audio", "signal": "audio"},
                    {"index": 2, "name": "Steps", "direction": "in", "type": "int", "minimum": -3, "default": 2},
                    {"index": 3, "name": "Plain", "direction": "in", "type": "float"})"),
        "d.json");
    const auto& pins = description.modules[0].pins;
    EXPECT_TRUE(pins[0].controlSignal);
    EXPECT_EQ(pins[0].minimum, 0.0);
    EXPECT_EQ(pins[0].maximum, 1.0);
    // "audio" spelled out leaves the flag unset, the same as leaving the key away, as the last pin
    // does.
    EXPECT_FALSE(pins[1].controlSignal);
    // The bounds of an int pin are compared as floating-point numbers, like those of audio and
    // float pins.
    EXPECT_EQ(pins[2].minimum, -3.0);
    // One bound may be given without the other, and a bound that was not given tests as false.
    EXPECT_FALSE(pins[2].maximum);
    EXPECT_FALSE(pins[3].controlSignal);
    EXPECT_FALSE(pins[3].minimum || pins[3].maximum);
    // The class a module gets when its description names none.
    EXPECT_EQ(description.modules[0].moduleClass, "utility");

    const auto described = semhost::parseDescription(
        describe(R"({"index": 0, "name": "Time", "direction": "in", "type": "float", "minimum": 0.1,
                     "maximum": 100, "default": 1, "unit": "ms", "scale": "logarithmic"},
                    {"index": 1, "name": "On", "direction": "in", "type": "bool", "role": "enable"},
                    {"index": 2, "name": "Steps", "direction": "in", "type": "int", "unit": "10 samples",
                     "scale": "linear"})",
                 R"(, "class": "delay", "note": "levels: within +-1")"),
        "d.json");
    const auto& module = described.modules[0];
    EXPECT_EQ(module.moduleClass, "delay");
    EXPECT_EQ(module.note, "levels: within +-1");
    // This looks back at the first description, where no note was given: it reads as empty text
    // and is no error.
    EXPECT_EQ(description.modules[0].note, "");
    EXPECT_EQ(module.pins[0].unit, "ms");
    EXPECT_TRUE(module.pins[0].logarithmic);
    EXPECT_TRUE(module.pins[1].enables);
    EXPECT_TRUE(module.pins[1].unit.empty());
    // The number is part of the unit's name: "10 samples" is kept whole.
    EXPECT_EQ(module.pins[2].unit, "10 samples");
    // "linear" spelled out means the same as no scale at all.
    EXPECT_FALSE(module.pins[2].logarithmic);
}

TEST(Description, error_names_the_module_and_pin)
{
    // The first pin is valid and the second has the unknown type, so a message that blamed the
    // first pin would not pass.
    const auto message = errorOf(describe(R"({"index": 0, "name": "A", "direction": "in", "type": "float"},
                                               {"index": 1, "name": "B", "direction": "in", "type": "nope"})"));
    EXPECT_NE(message.find("'M'"), std::string::npos) << message;
    EXPECT_NE(message.find("pin 1"), std::string::npos) << message;
}

// Only a regular file is read: a FIFO would block for ever, a link to an endless device would fill
// memory.
TEST(Description, what_is_not_a_regular_description_file_is_an_error)
{
    // The directory must not already hold the link or the FIFO made below: creating either a
    // second time fails.
    const auto dir = hosttest::scratchDir("irregular-descriptions");
    // A path that does not exist, and the directory itself, which exists but is no file.
    std::vector<std::filesystem::path> cases = {dir / "none.json", dir};
#if !defined(_WIN32)
    // The link has an ordinary name and leads to a device that never ends, so looking at the name,
    // or at the link alone, would not reveal it.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
    cases.push_back(dir / "zero.json");
    // Nothing ever writes to this FIFO, so a loader that opened it for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    cases.push_back(dir / "fifo.json");
#endif
    for (const auto& path : cases)
    {
        try
        {
            semhost::loadDescription(path);
            // Reached only when nothing was thrown. The failure does not end the test, so the
            // other paths are still tried.
            ADD_FAILURE() << path << " was read";
        }
        catch (const semhost::Error& error)
        {
            // The message must name the path, so that whoever reads it knows which file was
            // refused.
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }
}

TEST(Description, listed_pins_add_audio_inputs_after_the_described_ones)
{
    // The indices 0 and 3 leave a gap on purpose: the added inputs must follow the highest index,
    // 3, and not the number of pins, 2.
    const auto description = semhost::parseDescription(
        describe(R"({"index": 0, "name": "Minimum", "direction": "out", "type": "audio"},
                    {"index": 3, "name": "Maximum Index", "direction": "out", "type": "audio"})",
                 R"(, "audioInputs": 2)"),
        "t.json");
    const auto& module = description.modules[0];
    EXPECT_TRUE(module.hasAudioInputs);
    EXPECT_EQ(module.audioInputs, 2);

    const auto listed = module.listedPins();
    // Two described pins and two added ones. The added pins get the indices 4 and 5, but their
    // names count from 1, so index 4 is "Input 1".
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[2].index, 4);
    EXPECT_EQ(listed[2].name, "Input 1");
    EXPECT_EQ(listed[3].index, 5);
    EXPECT_EQ(listed[3].direction, PinDirection::In);
    EXPECT_EQ(listed[3].type, PinType::Audio);

    // A count passed in replaces the described one instead of adding to it: 2 + 5 gives 7, and 0
    // leaves the two described pins alone.
    EXPECT_EQ(module.listedPins(5).size(), 7u);
    EXPECT_EQ(module.listedPins(0).size(), 2u);
}

// A single entry stands for the whole range, so each index in it gives a pin with the same name,
// type and default.
TEST(Description, pins_made_on_demand_are_a_range_of_one_kind)
{
    const auto description = semhost::parseDescription(
        describe(R"({"index": 0, "name": "textOut", "direction": "out", "type": "text"})",
                 R"(, "onDemandPins": {"first": 2, "last": 9, "name": "extraText", "direction": "in",
                                        "type": "text", "default": "x"})"),
        "t.json");
    const auto& module = description.modules[0];
    ASSERT_TRUE(module.onDemandPins);
    EXPECT_EQ(module.onDemandPins->first, 2);
    EXPECT_EQ(module.onDemandPins->last, 9);
    // Both ends belong to the range.
    for (const std::int32_t index : {2, 9})
    {
        const auto* pin = module.onDemandPin(index);
        ASSERT_NE(pin, nullptr) << index;
        EXPECT_EQ(pin->name, "extraText");
        EXPECT_EQ(pin->type, PinType::Text);
        EXPECT_EQ(pin->defaultValue, semhost::textBytes(u"x"));
    }
    // Index 0 is a listed pin, which this lookup does not return. 1 lies between the listed pin
    // and the range, 10 is just past its end, and -1 is no index at all.
    for (const std::int32_t index : {0, 1, 10, -1})
        EXPECT_EQ(module.onDemandPin(index), nullptr) << index;
    EXPECT_EQ(module.listedPins().size(), 1u); // none of them exists until it is set
}

// A pin can be asked for by its exact name or by its index written as text, and what matches
// neither is an error, not a null result.
TEST(Description, pins_are_found_by_name_or_index)
{
    const auto description = semhost::parseDescription(
        describe(R"({"index": 0, "name": "Glide Time", "direction": "in", "type": "float"},
                    {"index": 1, "name": "Output", "direction": "out", "type": "audio"})"),
        "t.json");
    // Refers into the description, which therefore has to outlive the lookups.
    const auto& pins = description.modules[0].pins;
    EXPECT_EQ(semhost::findPin(pins, "Glide Time", "M").index, 0);
    EXPECT_EQ(semhost::findPin(pins, "1", "M").name, "Output");
    // In turn: the wrong case, an index one past the last, a negative one, empty text, and a valid
    // index with something after it, which shows that the whole text has to be the number.
    for (const char* missing : {"glide time", "2", "-1", "", "1x"})
    {
        try
        {
            semhost::findPin(pins, missing, "M");
            ADD_FAILURE() << "found a pin for '" << missing << "'";
        }
        catch (const semhost::Error& error)
        {
            // The message has to list the pins there are, as index and quoted name, so that a
            // mistyped name can be put right from the message alone.
            EXPECT_NE(std::string(error.what()).find("0 'Glide Time'"), std::string::npos) << error.what();
        }
    }
}

} // namespace
