// The mapping from the description to LV2 ports, which the generator and the bridge share.
#include "lv2_test_support.h"

#include "semhost/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace
{

using orvex_lv2::PortKind;
using semhost::PinType;

// Builds a port around a lone pin, for cases the bundle's own pins need not cover. The type and
// default bytes must be in place before portValue runs, since it reads the pin to turn those bytes
// into the port's float default.
orvex_lv2::Port portOf(PinType type, semhost::Bytes defaultValue)
{
    orvex_lv2::Port port;
    port.pin.type = type;
    port.pin.defaultValue = std::move(defaultValue);
    // The bytes are read from the pin, not from the parameter, which has been moved from by now.
    port.defaultValue = orvex_lv2::portValue(port.pin, port.pin.defaultValue.data(),
                                             static_cast<std::int32_t>(port.pin.defaultValue.size()));
    return port;
}

// Looks in the knob form, findPlugin's default, and throws where a lookup fails, so a renamed
// module or symbol shows up as a failed test with its name. The reference points into the static
// plug-in list and stays valid for the whole run.
const orvex_lv2::Port& bundlePort(std::string_view identifier, std::string_view symbol)
{
    const auto* plugin = lv2test::findPlugin(identifier);
    if (!plugin)
        throw semhost::Error("no plug-in " + std::string(identifier));
    for (const auto& port : plugin->ports)
        if (port.symbol == symbol)
            return port;
    throw semhost::Error("no port " + std::string(symbol));
}

// Feeds floats through pinValue and compares the resulting bytes with those the pin should
// receive, then checks the range and default the ports announce.
TEST(Lv2Ports, control_values_become_the_pins_bytes)
{
    // The seed's port takes the 24-bit patterns exactly; its default stands for the pack's default.
    const auto& seed = bundlePort("NoiseGen", "seed");
    const auto list = portOf(PinType::List, semhost::intBytes(1));
    const auto toggle = portOf(PinType::Bool, semhost::boolBytes(true));
    const auto level = portOf(PinType::Float, semhost::floatBytes(0.5f));
    const auto count = portOf(PinType::Int, semhost::intBytes(512));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Integers beyond the 32-bit range clamp to its ends, so 3.0e9 becomes 2147483647. NaN falls
    // back to the default for an integer pin (512 for count) but gives false for a Bool, even
    // though toggle's default is true. A Bool is true only above zero: -1 is false, 0.001 is true.
    const struct
    {
        const orvex_lv2::Port* port;
        float value;
        semhost::Bytes expected;
    } cases[] = {
        {&seed, seed.defaultValue, semhost::intBytes(123456789)},
        {&seed, 0.0f, semhost::intBytes(0)},
        {&seed, 16777215.0f, semhost::intBytes(16777215)},
        {&seed, 42.0f, semhost::intBytes(42)},
        {&seed, nan, semhost::intBytes(123456789)},
        {&count, 2.5f, semhost::intBytes(2)}, // to nearest, ties to even
        {&count, 3.5f, semhost::intBytes(4)},
        {&count, -7.4f, semhost::intBytes(-7)},
        {&count, 512.0f, semhost::intBytes(512)},
        {&count, 3.0e9f, semhost::intBytes(std::numeric_limits<std::int32_t>::max())},
        {&count, -3.0e9f, semhost::intBytes(std::numeric_limits<std::int32_t>::min())},
        {&count, -2147483648.0f, semhost::intBytes(std::numeric_limits<std::int32_t>::min())},
        {&count, nan, semhost::intBytes(512)},
        {&list, 0.0f, semhost::intBytes(0)},
        {&list, 7.0f, semhost::intBytes(7)}, // the module decides what an index beyond its items means
        {&toggle, 0.0f, semhost::boolBytes(false)},
        {&toggle, -1.0f, semhost::boolBytes(false)},
        {&toggle, 0.001f, semhost::boolBytes(true)},
        {&toggle, nan, semhost::boolBytes(false)},
        {&level, -0.0f, semhost::floatBytes(-0.0f)},
        {&level, 1.0e30f, semhost::floatBytes(1.0e30f)},
    };
    for (const auto& test : cases)
    {
        std::uint8_t bytes[4] = {};
        // The returned size picks how much of the buffer counts, so a wrong length fails as well
        // as wrong content. Comparing bytes also tells -0.0 from 0.0, which a float comparison
        // would call equal.
        const auto size = orvex_lv2::pinValue(*test.port, test.value, bytes);
        EXPECT_EQ(semhost::Bytes(bytes, bytes + size), test.expected)
            << semhost::pinTypeName(test.port->pin.type) << " " << test.value;
    }
    EXPECT_EQ(seed.minimum, 0.0f);
    EXPECT_EQ(seed.maximum, 16777215.0f);
    // A float holds integers exactly up to 24 bits, so the port shows only the low 24 bits of
    // 123456789, which are 6016277. Receiving that very value gives the pin the full 123456789
    // back, as the first case in the table checks.
    EXPECT_EQ(seed.defaultValue, static_cast<float>(123456789 & 0xFFFFFF));
    EXPECT_EQ(toggle.defaultValue, 1.0f);
    EXPECT_EQ(level.defaultValue, 0.5f);
}

// Walks each plug-in's ports alongside the listed pins of its module, then goes the other way,
// from the modules to the plug-ins they must yield.
TEST(Lv2Ports, every_listed_pin_is_a_port_with_a_unique_symbol)
{
    // Without this an empty list would let the loop below pass with nothing checked.
    ASSERT_FALSE(lv2test::bundlePlugins().empty());
    std::set<std::string> files;
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        SCOPED_TRACE(plugin.identifier);
        // Both forms of a module are in the list, so they too need file names of their own.
        EXPECT_TRUE(files.insert(plugin.fileName).second);
        const auto* module = lv2test::packDescription().find(plugin.identifier, 0);
        ASSERT_NE(module, nullptr);
        const auto pins = module->listedPins();
        // Ports and pins are compared by position below, so the counts have to agree before
        // indexing.
        ASSERT_EQ(plugin.ports.size(), pins.size());
        std::set<std::string> symbols;
        for (std::size_t i = 0; i < pins.size(); ++i)
        {
            const auto& port = plugin.ports[i];
            EXPECT_EQ(port.index, i);
            EXPECT_EQ(port.pin.index, pins[i].index);
            EXPECT_TRUE(symbols.insert(port.symbol).second) << port.symbol;
            // The empty test comes first and keeps symbol[0] from being read on an empty string.
            // The casts matter because the character functions are undefined for negative char
            // values.
            EXPECT_FALSE(port.symbol.empty() || std::isdigit(static_cast<unsigned char>(port.symbol[0])));
            for (const char c : port.symbol)
                EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                            std::isdigit(static_cast<unsigned char>(c)) || c == '_')
                    << port.symbol;
            // Knobs for control-signal inputs in the main form; CV ports for all control signals in
            // the other.
            const bool cv = plugin.form == orvex_lv2::Form::CV;
            const bool knob = !cv && pins[i].direction == semhost::PinDirection::In;
            // The order of the tests matters: a pin that isn't Audio is a Control port in both
            // forms, whatever its direction. An Audio pin with a control signal is a CV port in
            // the CV form; in the knob form it is a Control port as an input and an Audio port as
            // an output.
            const auto expected = pins[i].type != PinType::Audio ? PortKind::Control
                                  : !pins[i].controlSignal       ? PortKind::Audio
                                  : cv                           ? PortKind::CV
                                  : knob                         ? PortKind::Control
                                                                 : PortKind::Audio;
            EXPECT_EQ(port.kind, expected) << port.symbol;
            // Only a knob standing in for an Audio pin has to fill a buffer; a Control port for a
            // Float or Int pin does not.
            EXPECT_EQ(port.fillsAudioPin(), knob && pins[i].type == PinType::Audio && pins[i].controlSignal);
        }
    }
    // Both forms of every module with control signals, the CV form right after the main one.
    for (const auto& module : lv2test::packDescription().modules)
    {
        if (module.subtype != 0)
            continue;
        const auto pins = module.listedPins();
        const bool signals =
            std::any_of(pins.begin(), pins.end(), [](const auto& pin) { return pin.controlSignal; });
        const auto& all = lv2test::bundlePlugins();
        // Finds the first entry with this identifier, so the form check below also proves that the
        // knob form precedes the CV form.
        const auto main =
            std::find_if(all.begin(), all.end(),
                         [&](const auto& plugin) { return plugin.identifier == module.identifier; });
        ASSERT_NE(main, all.end()) << module.identifier;
        EXPECT_EQ(main->form, orvex_lv2::Form::Knobs);
        EXPECT_EQ(main->uri, orvex_lv2::pluginUri("OrvexDSPModules", module.identifier));
        const bool hasCv = main + 1 != all.end() && (main + 1)->identifier == module.identifier;
        // Checked both ways: a module with control signals must have the second form, and one
        // without them must not.
        EXPECT_EQ(hasCv, signals) << module.identifier;
        if (hasCv)
        {
            EXPECT_EQ((main + 1)->form, orvex_lv2::Form::CV);
            EXPECT_EQ((main + 1)->uri, main->uri + "#cv");
        }
    }
    const auto* minMaxIndex = lv2test::findPlugin("MinMaxIndex");
    ASSERT_NE(minMaxIndex, nullptr);
    EXPECT_EQ(minMaxIndex->ports.back().symbol, "input_3"); // the three inputs its description lists
    // The slash inside an identifier is escaped, so it can't be taken for a separator in the URI.
    EXPECT_EQ(orvex_lv2::pluginUri("OrvexDSPModules", "Memory/Reset"),
              "urn:orvex:OrvexDSPModules:Memory%2FReset");
}

// Covers what the mapping refuses, a text pin and two modules with one file name, and what it
// resolves by itself, two pins with the same symbol.
TEST(Lv2Ports, pins_no_port_carries_and_colliding_files_are_errors)
{
    // Takes one or more module objects separated by commas and wraps them into a whole pack
    // description.
    const auto describe = [](const std::string& modules)
    { return semhost::parseDescription(R"({"pack": "P", "modules": [)" + modules + "]}", "t.json"); };
    EXPECT_THROW(orvex_lv2::plugins(describe(
                     R"({"identifier": "T", "subtype": 0, "pins": [
                          {"index": 0, "name": "Words", "direction": "in", "type": "text"}]})")),
                 semhost::Error);
    // The identifiers differ only in case and separator, and must be refused because their files
    // would collide.
    EXPECT_THROW(orvex_lv2::plugins(describe(R"({"identifier": "A b", "subtype": 0, "pins": []},
                                               {"identifier": "a-B", "subtype": 0, "pins": []})")),
                 semhost::Error);
    // Both pin names reduce to the symbol "level". Unlike colliding files this is no error: the
    // first pin keeps the symbol and the second becomes "level_1".
    const auto plugins = orvex_lv2::plugins(describe(
        R"({"identifier": "Gui", "subtype": 2, "pins": []},
           {"identifier": "Two", "subtype": 0, "pins": [
              {"index": 0, "name": "Level", "direction": "in", "type": "float"},
              {"index": 1, "name": "level", "direction": "in", "type": "float"}]})"));
    ASSERT_EQ(plugins.size(), 1u); // GUI modules are no LV2 plug-ins
    EXPECT_EQ(plugins[0].ports[0].symbol, "level");
    EXPECT_EQ(plugins[0].ports[1].symbol, "level_1");
}

} // namespace
