// The mapping from the description to LV2 ports, which the generator and the bridge share.
#include "lv2_test_support.h"

#include "semhost/error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace
{

using orvex_lv2::PortKind;
using semhost::PinType;

semhost::PinDescription pinOf(PinType type, semhost::Bytes defaultValue)
{
    semhost::PinDescription pin;
    pin.type = type;
    pin.defaultValue = std::move(defaultValue);
    return pin;
}

TEST(Lv2Ports, control_values_become_the_pins_bytes)
{
    const auto seed = pinOf(PinType::Int, semhost::intBytes(123456789));
    const auto list = pinOf(PinType::List, semhost::intBytes(1));
    const auto toggle = pinOf(PinType::Bool, semhost::boolBytes(true));
    const auto level = pinOf(PinType::Float, semhost::floatBytes(0.5f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const semhost::PinDescription* pin;
        float port;
        semhost::Bytes expected;
    } cases[] = {
        {&seed, 123456789.0f, semhost::intBytes(123456789)}, // the nearest float stands for the default
        {&seed, 123456800.0f, semhost::intBytes(123456800)},
        {&seed, 2.5f, semhost::intBytes(2)}, // to nearest, ties to even
        {&seed, 3.5f, semhost::intBytes(4)},
        {&seed, -7.4f, semhost::intBytes(-7)},
        {&seed, 3.0e9f, semhost::intBytes(std::numeric_limits<std::int32_t>::max())},
        {&seed, -3.0e9f, semhost::intBytes(std::numeric_limits<std::int32_t>::min())},
        {&seed, -2147483648.0f, semhost::intBytes(std::numeric_limits<std::int32_t>::min())},
        {&seed, nan, semhost::intBytes(123456789)},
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
        const auto size = orvex_lv2::pinValue(*test.pin, test.port, bytes);
        EXPECT_EQ(semhost::Bytes(bytes, bytes + size), test.expected)
            << semhost::pinTypeName(test.pin->type) << " " << test.port;
    }
    EXPECT_EQ(orvex_lv2::portValue(seed, seed.defaultValue.data(), 4), 123456789.0f);
    EXPECT_EQ(orvex_lv2::portValue(toggle, toggle.defaultValue.data(), 1), 1.0f);
    EXPECT_EQ(orvex_lv2::portValue(level, level.defaultValue.data(), 4), 0.5f);
}

TEST(Lv2Ports, every_listed_pin_is_a_port_with_a_unique_symbol)
{
    ASSERT_FALSE(lv2test::bundlePlugins().empty());
    std::set<std::string> files;
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        SCOPED_TRACE(plugin.identifier);
        EXPECT_TRUE(files.insert(plugin.fileName).second);
        const auto* module = lv2test::packDescription().find(plugin.identifier, 0);
        ASSERT_NE(module, nullptr);
        const auto pins = module->listedPins();
        ASSERT_EQ(plugin.ports.size(), pins.size());
        std::set<std::string> symbols;
        for (std::size_t i = 0; i < pins.size(); ++i)
        {
            const auto& port = plugin.ports[i];
            EXPECT_EQ(port.index, i);
            EXPECT_EQ(port.pin.index, pins[i].index);
            EXPECT_TRUE(symbols.insert(port.symbol).second) << port.symbol;
            EXPECT_FALSE(port.symbol.empty() || std::isdigit(static_cast<unsigned char>(port.symbol[0])));
            for (const char c : port.symbol)
                EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                            std::isdigit(static_cast<unsigned char>(c)) || c == '_')
                    << port.symbol;
            const auto expected = pins[i].type != PinType::Audio ? PortKind::Control
                                  : pins[i].controlSignal        ? PortKind::CV
                                                                 : PortKind::Audio;
            EXPECT_EQ(port.kind, expected) << port.symbol;
        }
    }
    const auto* minMaxIndex = lv2test::findPlugin("MinMaxIndex");
    ASSERT_NE(minMaxIndex, nullptr);
    EXPECT_EQ(minMaxIndex->ports.back().symbol, "input_3"); // the three inputs its description lists
    EXPECT_EQ(orvex_lv2::pluginUri("OrvexDSPModules", "Memory/Reset"),
              "urn:orvex:OrvexDSPModules:Memory%2FReset");
}

TEST(Lv2Ports, pins_no_port_carries_and_colliding_files_are_errors)
{
    const auto describe = [](const std::string& modules)
    { return semhost::parseDescription(R"({"pack": "P", "modules": [)" + modules + "]}", "t.json"); };
    EXPECT_THROW(orvex_lv2::plugins(describe(
                     R"({"identifier": "T", "subtype": 0, "pins": [
                          {"index": 0, "name": "Words", "direction": "in", "type": "text"}]})")),
                 semhost::Error);
    EXPECT_THROW(orvex_lv2::plugins(describe(R"({"identifier": "A b", "subtype": 0, "pins": []},
                                               {"identifier": "a-B", "subtype": 0, "pins": []})")),
                 semhost::Error);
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
