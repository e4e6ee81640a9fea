// The Turtle files the build generated, read as a host reads them: per module its class, licence,
// maintainer and version, and per port its kind, unit and a range that holds its default as a float.
#include "lv2_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace
{

using orvex_lv2::Form;
using orvex_lv2::PortKind;

// Reads the file in binary, so line ends stay as written and the multi-line searches below can
// match them. A file that cannot be opened gives an empty string and no error, which is why the
// test asserts that a plug-in's text is not empty before searching it.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text of one port's block in a plug-in file, found by its symbol.
std::string portBlock(const std::string& turtle, const std::string& symbol)
{
    // The closing quote belongs to the search, so a symbol that merely begins with the wanted one
    // does not match.
    const auto at = turtle.find("lv2:symbol \"" + symbol + "\"");
    if (at == std::string::npos)
        return {};
    // The block opens before its symbol, so the search runs backwards from there. The first port
    // follows "lv2:port [" and a later one follows ", [", and the nearer of the two openers wins.
    std::size_t begin = 0;
    for (const char* opener : {"lv2:port [", ", ["})
        if (const auto found = turtle.rfind(opener, at); found != std::string::npos)
            begin = std::max(begin, found);
    // Only a bracket after exactly four spaces ends the block. A nested one, such as that of a
    // unit declared in place, is indented deeper and stays inside. With no such bracket, end is
    // npos and substr clips the block to the rest of the text.
    const auto end = turtle.find("\n    ]", at);
    return turtle.substr(begin, end - begin);
}

// The number after `key` in a port block, as a float; none when the key is missing.
std::optional<float> numberAfter(const std::string& block, const std::string& key)
{
    // The space after the key keeps a longer name with the same beginning from matching, and it is
    // the extra 1 skipped to reach the number.
    const auto at = block.find(key + " ");
    if (at == std::string::npos)
        return std::nullopt;
    const auto start = block.data() + at + key.size() + 1;
    double value = 0.0;
    // from_chars ignores the locale, needs no terminating null and stops at the first character
    // that is not part of the number, so the text after it does no harm.
    const auto result = std::from_chars(start, block.data() + block.size(), value);
    if (result.ec != std::errc())
        return std::nullopt;
    return static_cast<float>(value);
}

// What one module's files must say, in the knob form and the CV form alike. The lists are
// exhaustive: a port that states a unit or a logarithmic scale not listed here fails the test too.
struct ModuleCase
{
    const char* identifier;
    const char* lv2Class;
    std::map<std::string, std::string> units; // symbol -> what follows units:unit (first line)
    std::vector<std::string> logarithmic;
    // Null when the module has no such port; the test then expects the designation on none of its
    // ports.
    const char* enabled = nullptr; // the symbol designated lv2:enabled
};

// A unit of "[" means one declared in place rather than a standard one; its label is looked up in
// scaledUnits.
const ModuleCase modules[] = {
    {"AudioBuffer2",
     "UtilityPlugin",
     {{"pitch", "["},
      {"start_offset", "units:frame"},
      {"fade_length", "units:frame"},
      {"recorded_length", "units:frame"}},
     {}},
    {"AudioBuffer", "UtilityPlugin", {{"pitch", "["}, {"fade_length", "units:frame"}}, {}},
    {"DC_Blocker", "HighpassPlugin", {}, {}},
    {"Derivator", "HighpassPlugin", {}, {}},
    {"Freezer", "UtilityPlugin", {}, {}},
    {"Glider", "UtilityPlugin", {{"glide_time", "["}}, {"glide_time"}},
    {"Glider2", "UtilityPlugin", {{"rise_time", "["}, {"fall_time", "["}}, {"rise_time", "fall_time"}},
    {"Integrator", "LowpassPlugin", {}, {}},
    {"Memory/Reset", "UtilityPlugin", {}, {}},
    {"MinMax", "AnalyserPlugin", {}, {}},
    {"MinMaxIndex", "UtilityPlugin", {}, {}},
    {"NoiseGen", "GeneratorPlugin", {}, {}, "enable"},
    {"OFF Delay", "DelayPlugin", {{"delay_time", "units:ms"}}, {"delay_time"}},
    {"Special Delay", "DelayPlugin", {{"delay", "["}, {"crossfade_length", "units:frame"}}, {}},
};

// The scaled units, declared in place: their label.
const std::map<std::pair<std::string, std::string>, std::string> scaledUnits = {
    {{"AudioBuffer2", "pitch"}, "10 octaves"}, {{"AudioBuffer", "pitch"}, "10 octaves"},
    {{"Glider", "glide_time"}, "10 s"},        {{"Glider2", "rise_time"}, "10 s"},
    {{"Glider2", "fall_time"}, "10 s"},        {{"Special Delay", "delay"}, "10 samples"},
};

TEST(Lv2Turtle, every_plugin_file_states_class_licence_maintainer_version_units_and_ranges)
{
    int major = 0, projectMinor = 0, patch = 0;
    // The port checks and version numbers rest on all three parts being read, so anything but
    // three conversions ends the test here.
    ASSERT_EQ(std::sscanf(ORVEX_LV2_VERSION, "%d.%d.%d", &major, &projectMinor, &patch), 3);
    // Even and above 0, so that no host takes a release for a development build.
    const int minor = 2 * (100 * major + projectMinor), micro = 2 * patch;
    const auto manifest = fileText(lv2test::bundleDir() / "manifest.ttl");
    std::size_t checked = 0;
    for (const auto& test : modules)
        for (const auto form : {Form::Knobs, Form::CV})
        {
            const auto* plugin = lv2test::findPlugin(test.identifier, form);
            if (form == Form::Knobs)
            {
                // The knob form is required of each module in the table. The CV form may be absent
                // and is then skipped without being counted.
                ASSERT_NE(plugin, nullptr) << test.identifier;
            }
            if (!plugin)
                continue;
            SCOPED_TRACE(plugin->uri);
            ++checked;
            const auto turtle = fileText(lv2test::bundleDir() / plugin->fileName);
            ASSERT_FALSE(turtle.empty());
            EXPECT_NE(turtle.find("a lv2:Plugin , lv2:" + std::string(test.lv2Class) + " , doap:Project ;"),
                      std::string::npos);
            EXPECT_NE(turtle.find("doap:license <" ORVEX_LV2_LICENSE "> ;"), std::string::npos);
            EXPECT_NE(turtle.find("doap:maintainer [\n        a foaf:Person ;\n        foaf:name "),
                      std::string::npos);
            // Project version 1.2.3 gives minor 2 * (100 * 1 + 2) = 204 and micro 2 * 3 = 6.
            EXPECT_NE(turtle.find("lv2:minorVersion " + std::to_string(minor) + " ;"), std::string::npos);
            EXPECT_NE(turtle.find("lv2:microVersion " + std::to_string(micro) + " ;"), std::string::npos);
            EXPECT_NE(turtle.find("lv2:optionalFeature lv2:hardRTCapable"), std::string::npos);
            // One unbroken string, so the URI, the binary and the minor version are matched within
            // the same manifest entry.
            EXPECT_NE(manifest.find("<" + plugin->uri +
                                    ">\n    a lv2:Plugin ;\n    lv2:binary <orvex-dsp.so> ;\n"
                                    "    lv2:minorVersion " +
                                    std::to_string(minor)),
                      std::string::npos);

            for (const auto& port : plugin->ports)
            {
                SCOPED_TRACE(port.symbol);
                const auto block = portBlock(turtle, port.symbol);
                ASSERT_FALSE(block.empty());
                const char* type = port.kind == PortKind::Audio ? "lv2:AudioPort"
                                   : port.kind == PortKind::CV  ? "lv2:CVPort"
                                                                : "lv2:ControlPort";
                EXPECT_NE(block.find(type), std::string::npos);
                // A control signal is a knob in the main form, a CV port in the other.
                if (port.pin.controlSignal && port.input())
                {
                    EXPECT_EQ(port.kind, form == Form::Knobs ? PortKind::Control : PortKind::CV);
                }

                const auto unit = test.units.find(port.symbol);
                // Audio ports are expected to have no unit, even if the table names their symbol.
                const bool hasUnit = unit != test.units.end() && port.kind != PortKind::Audio;
                EXPECT_EQ(block.find("units:unit") != std::string::npos, hasUnit);
                if (hasUnit)
                {
                    // For glide_time this finds only "units:unit [", which does not tell one
                    // scaled unit from another; the label check below does, with "10 s".
                    EXPECT_NE(block.find("units:unit " + unit->second), std::string::npos);
                    if (const auto scaled = scaledUnits.find({test.identifier, port.symbol});
                        scaled != scaledUnits.end())
                    {
                        EXPECT_NE(block.find("rdfs:label \"" + scaled->second + "\""), std::string::npos);
                    }
                }
                const bool logarithmic = std::find(test.logarithmic.begin(), test.logarithmic.end(),
                                                   port.symbol) != test.logarithmic.end();
                // Comparing two booleans catches a missing property as well as one that should not
                // be there.
                EXPECT_EQ(block.find("pprops:logarithmic") != std::string::npos, logarithmic);
                EXPECT_EQ(block.find("lv2:designation lv2:enabled") != std::string::npos,
                          test.enabled && port.symbol == test.enabled);

                // Outputs and audio ports must state no default, and the range checks below do not
                // apply to them.
                if (!port.input() || port.kind == PortKind::Audio)
                {
                    EXPECT_EQ(block.find("lv2:default"), std::string::npos);
                    continue;
                }
                // Every knob has a range; the default lies in it as the floats a host reads.
                const auto low = numberAfter(block, "lv2:minimum");
                const auto high = numberAfter(block, "lv2:maximum");
                const auto value = numberAfter(block, "lv2:default");
                ASSERT_TRUE(value.has_value());
                // Exact equality is intended: the file must write enough digits for the number to
                // come back as the same float.
                EXPECT_EQ(*value, port.defaultValue);
                // A knob needs both bounds. A CV port may lack them, and the range checks are then
                // skipped.
                if (port.kind == PortKind::Control)
                {
                    ASSERT_TRUE(low && high);
                }
                if (low && high)
                {
                    EXPECT_LE(*low, *value);
                    EXPECT_LE(*value, *high);
                    EXPECT_EQ(*low, port.minimum.value_or(-1.0f));
                    EXPECT_EQ(*high, port.maximum.value_or(-1.0f));
                    if (logarithmic)
                    {
                        EXPECT_GT(*low, 0.0f); // a ratio scale cannot reach zero
                    }
                }
                // A 32-bit float holds 16777216 but not 16777217, so a large whole number could
                // change on its way through a port. Bounds that are not stated are passed over.
                if (port.pin.type == semhost::PinType::Int || port.pin.type == semhost::PinType::List)
                    for (const auto bound : {low, high, value})
                        if (bound)
                        {
                            EXPECT_LE(std::abs(*bound), orvex_lv2::exactIntegerLimit)
                                << "a float skips integers there";
                        }
            }
        }
    // A bundled plug-in without a table row leaves the count short.
    EXPECT_EQ(checked, lv2test::bundlePlugins().size()); // every plug-in is in the table
}

} // namespace
