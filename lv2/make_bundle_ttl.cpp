// make_bundle_ttl: writes the Turtle files of the LV2 bundle from the pack's description, at build
// time, so that the bundle describes exactly the modules and pins the description lists.
//
//   make_bundle_ttl DESCRIPTION.json BUNDLE_DIR BINARY_FILE_NAME VERSION LICENSE_URI
//
// BUNDLE_DIR gets manifest.ttl (every plug-in, its binary, version and file) and one <module>.ttl per
// plug-in with its class, licence, maintainer, version and ports. VERSION is the project's
// MAJOR.MINOR.PATCH; LV2 has no major version (a new one is a new URI), so all three go into the
// plug-ins' minor and micro versions (parseVersion). Exit code 0 on success, 1 with a message on standard
// error otherwise.
#include "lv2_ports.h"

#include "semhost/error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{

constexpr const char* prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                                 "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n";

struct Version
{
    int minor = 0;
    int micro = 0;
};

struct Project
{
    Version version;
    std::string license; // a URI
};

// LV2 takes a minor version of 0, or an odd minor or micro version, for a development build that hosts
// may hide; a release's numbers are therefore even and grow with every release: minor 2 * (100 * MAJOR
// + MINOR), micro 2 * PATCH (1.0.0 is 200 and 0).
Version parseVersion(const std::string& text)
{
    int major = 0, minor = 0, patch = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &end) != 3 || major < 0 ||
        minor < 0 || patch < 0)
        throw semhost::Error("the version '" + text + "' is not MAJOR.MINOR.PATCH");
    if (major > 10000 || minor > 99 || patch > 10000)
        throw semhost::Error("the version '" + text +
                             "' does not fit LV2's numbers (a minor version up to 99)");
    return {2 * (100 * major + minor), 2 * patch};
}

// The LV2 class of each of the description's classes of module.
std::string pluginClass(const std::string& moduleClass)
{
    static const std::pair<const char*, const char*> classes[] = {
        {"utility", "UtilityPlugin"},     {"analyser", "AnalyserPlugin"}, {"delay", "DelayPlugin"},
        {"generator", "GeneratorPlugin"}, {"highpass", "HighpassPlugin"}, {"lowpass", "LowpassPlugin"},
        {"filter", "FilterPlugin"},
    };
    for (const auto& [name, lv2Class] : classes)
        if (moduleClass == name)
            return std::string("lv2:") + lv2Class;
    throw semhost::Error("no LV2 class for the module class '" + moduleClass + "'");
}

// A standard unit where LV2 has one; the scaled ones declared on the spot, so that a host shows
// "0.01 x 10 s" rather than a bare number.
std::string unitTurtle(const std::string& unit)
{
    if (unit == "ms")
        return "units:ms";
    if (unit == "s")
        return "units:s";
    if (unit == "Hz")
        return "units:hz";
    if (unit == "samples")
        return "units:frame";
    const struct
    {
        const char* unit;
        const char* symbol;
        const char* render;
    } scaled[] = {
        {"10 samples", "x10 smp", "%f x 10 samples"},
        {"10 s", "x10 s", "%f x 10 s"},
        {"10 octaves", "x10 oct", "%f x 10 octaves"},
    };
    for (const auto& known : scaled)
        if (unit == known.unit)
            return std::string("[\n            a units:Unit ;\n            rdfs:label \"") + known.unit +
                   "\" ;\n            units:symbol \"" + known.symbol + "\" ;\n            units:render \"" +
                   known.render + "\"\n        ]";
    throw semhost::Error("no LV2 unit for '" + unit + "'");
}

std::string turtleString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// The shortest text that reads back as the same float; integral values as integers.
std::string number(float value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// Where a plug-in has more than one audio input (or output), they form one group, so that a host
// that makes one stream of each group (GStreamer makes an element of a plug-in with one input and one
// output stream) takes them as the channels of one stream, in port order.
struct Groups
{
    std::string inputs; // the group's URI; empty when there is none
    std::string outputs;
};

Groups groupsOf(const orvex_lv2::Plugin& plugin)
{
    std::size_t inputs = 0, outputs = 0;
    for (const auto& port : plugin.ports)
        if (port.kind == orvex_lv2::PortKind::Audio)
            ++(port.input() ? inputs : outputs);
    const auto base =
        plugin.uri.substr(0, plugin.uri.find('#')) + "#" + (plugin.form == orvex_lv2::Form::CV ? "cv-" : "");
    return {inputs > 1 ? base + "inputs" : "", outputs > 1 ? base + "outputs" : ""};
}

std::string groupsTurtle(const Groups& groups)
{
    std::string out;
    if (!groups.inputs.empty())
        out += "\n<" + groups.inputs +
               ">\n    a pg:InputGroup ;\n    lv2:symbol \"inputs\" ;\n    rdfs:label \"Inputs\" .\n";
    if (!groups.outputs.empty())
        out += "\n<" + groups.outputs +
               ">\n    a pg:OutputGroup ;\n    lv2:symbol \"outputs\" ;\n    rdfs:label \"Outputs\" .\n";
    return out;
}

std::string portTurtle(const orvex_lv2::Port& port, const Groups& groups)
{
    using semhost::PinType;
    const auto& pin = port.pin;
    std::ostringstream out;
    out << "        a lv2:" << (port.input() ? "InputPort" : "OutputPort") << " , lv2:"
        << (port.kind == orvex_lv2::PortKind::Audio ? "AudioPort"
            : port.kind == orvex_lv2::PortKind::CV  ? "CVPort"
                                                    : "ControlPort")
        << " ;\n";
    out << "        lv2:index " << port.index << " ;\n";
    out << "        lv2:symbol " << turtleString(port.symbol) << " ;\n";
    out << "        lv2:name " << turtleString(pin.name);
    if (port.kind == orvex_lv2::PortKind::Audio)
    {
        const auto& group = port.input() ? groups.inputs : groups.outputs;
        if (!group.empty())
            out << " ;\n        pg:group <" << group << ">";
    }

    std::string properties;
    const auto property = [&](const char* name)
    { properties += std::string(properties.empty() ? "" : " , ") + "lv2:" + name; };
    // An unconnected CV input holds its pin's default; an unconnected CV output is not written.
    if (port.kind == orvex_lv2::PortKind::CV)
        property("connectionOptional");
    if (port.kind != orvex_lv2::PortKind::Audio && port.input())
    {
        if (std::isfinite(port.defaultValue))
            out << " ;\n        lv2:default " << number(port.defaultValue);
        if (port.minimum)
            out << " ;\n        lv2:minimum " << number(*port.minimum);
        if (port.maximum)
            out << " ;\n        lv2:maximum " << number(*port.maximum);
    }
    switch (pin.type)
    {
    case PinType::Bool:
        property("toggled");
        if (pin.enables)
            out << " ;\n        lv2:designation lv2:enabled";
        break;
    case PinType::List:
        property("integer");
        property("enumeration");
        for (std::size_t i = 0; i < pin.items.size(); ++i)
            out << " ;\n        lv2:scalePoint [ rdfs:label " << turtleString(pin.items[i]) << " ; rdf:value "
                << i << " ]";
        break;
    case PinType::Int:
        property("integer");
        break;
    case PinType::Float:
    case PinType::Audio:
    case PinType::Text:
    case PinType::Blob:
        break;
    }
    if (pin.logarithmic && port.kind != orvex_lv2::PortKind::Audio)
        properties += std::string(properties.empty() ? "" : " , ") + "pprops:logarithmic";
    if (!pin.unit.empty() && port.kind != orvex_lv2::PortKind::Audio)
        out << " ;\n        units:unit " << unitTurtle(pin.unit);
    if (!properties.empty())
        out << " ;\n        lv2:portProperty " << properties;
    out << "\n";
    return out.str();
}

std::string pluginTurtle(const orvex_lv2::Plugin& plugin, const std::string& pack, const Project& project)
{
    std::ostringstream out;
    out << prefixes << "\n";
    out << "<" << plugin.uri << ">\n";
    // A plug-in is its own project: that is what doap:maintainer and doap:license describe.
    out << "    a lv2:Plugin , " << pluginClass(plugin.moduleClass) << " , doap:Project ;\n";
    out << "    doap:name " << turtleString(plugin.name) << " ;\n";
    out << "    doap:license <" << project.license << "> ;\n";
    out << "    doap:maintainer [\n        a foaf:Person ;\n        foaf:name \"The semhost-packs "
           "developers\"\n    ] ;\n";
    out << "    lv2:minorVersion " << project.version.minor << " ;\n";
    out << "    lv2:microVersion " << project.version.micro << " ;\n";
    out << "    rdfs:comment "
        << turtleString("The module '" + plugin.identifier + "' of " + pack +
                        (plugin.form == orvex_lv2::Form::CV ? ", its settings as CV inputs." : "."))
        << " ;\n";
    out << "    lv2:optionalFeature lv2:hardRTCapable";
    const auto groups = groupsOf(plugin);
    for (std::size_t i = 0; i < plugin.ports.size(); ++i)
        out << (i == 0 ? " ;\n    lv2:port [\n" : " , [\n") << portTurtle(plugin.ports[i], groups) << "    ]";
    out << " .\n" << groupsTurtle(groups);
    return out.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file)
        throw semhost::Error("cannot write " + path.string());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf(
            stderr,
            "usage: make_bundle_ttl DESCRIPTION.json BUNDLE_DIR BINARY_FILE_NAME VERSION LICENSE_URI\n");
        return 2;
    }
    try
    {
        const auto description = semhost::loadDescription(argv[1]);
        const auto plugins = orvex_lv2::plugins(description);
        const Project project{parseVersion(argv[4]), argv[5]};
        const std::filesystem::path bundle = argv[2];
        std::filesystem::create_directories(bundle);

        std::ostringstream manifest;
        manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                 << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
        for (const auto& plugin : plugins)
        {
            manifest << "\n<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << argv[3]
                     << "> ;\n    lv2:minorVersion " << project.version.minor << " ;\n    lv2:microVersion "
                     << project.version.micro << " ;\n    rdfs:seeAlso <" << plugin.fileName << "> .\n";
            writeFile(bundle / plugin.fileName, pluginTurtle(plugin, description.pack, project));
        }
        writeFile(bundle / "manifest.ttl", manifest.str());
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "make_bundle_ttl: %s\n", error.what());
        return 1;
    }
}
