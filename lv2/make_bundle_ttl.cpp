// make_bundle_ttl: writes the Turtle files of the LV2 bundle from the pack's description, at build
// time, so that the bundle describes exactly the modules and pins the description lists.
//
//   make_bundle_ttl DESCRIPTION.json BUNDLE_DIR BINARY_FILE_NAME
//
// BUNDLE_DIR gets manifest.ttl (every plug-in, its binary and its file) and one <module>.ttl per
// plug-in with its ports. Exit code 0 on success, 1 with a message on standard error otherwise.
#include "lv2_ports.h"

#include "semhost/error.h"
#include "semhost/version.h"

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
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";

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

std::string number(double bound, semhost::PinType type)
{
    if (type == semhost::PinType::Int)
        return std::to_string(static_cast<long long>(bound));
    return number(static_cast<float>(bound));
}

std::string portTurtle(const orvex_lv2::Port& port)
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

    std::string properties;
    const auto property = [&](const char* name)
    { properties += std::string(properties.empty() ? "" : " , ") + "lv2:" + name; };
    // An unconnected CV input holds its pin's default; an unconnected CV output is not written.
    if (port.kind == orvex_lv2::PortKind::CV)
        property("connectionOptional");
    if (port.kind != orvex_lv2::PortKind::Audio && port.input())
    {
        const auto value = orvex_lv2::portValue(pin, pin.defaultValue.data(),
                                                static_cast<std::int32_t>(pin.defaultValue.size()));
        if (std::isfinite(value))
            out << " ;\n        lv2:default " << number(value);
    }
    switch (pin.type)
    {
    case PinType::Bool:
        property("toggled");
        out << " ;\n        lv2:minimum 0 ;\n        lv2:maximum 1";
        break;
    case PinType::List:
        property("integer");
        property("enumeration");
        if (!pin.items.empty())
            out << " ;\n        lv2:minimum 0 ;\n        lv2:maximum " << pin.items.size() - 1;
        for (std::size_t i = 0; i < pin.items.size(); ++i)
            out << " ;\n        lv2:scalePoint [ rdfs:label " << turtleString(pin.items[i]) << " ; rdf:value "
                << i << " ]";
        break;
    case PinType::Int:
        property("integer");
        [[fallthrough]];
    case PinType::Float:
    case PinType::Audio:
        if (pin.minimum)
            out << " ;\n        lv2:minimum " << number(*pin.minimum, pin.type);
        if (pin.maximum)
            out << " ;\n        lv2:maximum " << number(*pin.maximum, pin.type);
        break;
    case PinType::Text:
    case PinType::Blob:
        break;
    }
    if (!properties.empty())
        out << " ;\n        lv2:portProperty " << properties;
    out << "\n";
    return out.str();
}

std::string pluginTurtle(const orvex_lv2::Plugin& plugin, const std::string& pack)
{
    std::ostringstream out;
    out << prefixes << "\n";
    out << "<" << plugin.uri << ">\n";
    out << "    a lv2:Plugin ;\n";
    out << "    doap:name " << turtleString(plugin.name) << " ;\n";
    out << "    rdfs:comment " << turtleString("The module '" + plugin.identifier + "' of " + pack + ".")
        << " ;\n";
    out << "    doap:license <" SEMHOST_LICENSE_URI "> ;\n";
    out << "    lv2:optionalFeature lv2:hardRTCapable";
    for (std::size_t i = 0; i < plugin.ports.size(); ++i)
        out << (i == 0 ? " ;\n    lv2:port [\n" : " , [\n") << portTurtle(plugin.ports[i]) << "    ]";
    out << " .\n";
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
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: make_bundle_ttl DESCRIPTION.json BUNDLE_DIR BINARY_FILE_NAME\n");
        return 2;
    }
    try
    {
        const auto description = semhost::loadDescription(argv[1]);
        const auto plugins = orvex_lv2::plugins(description);
        const std::filesystem::path bundle = argv[2];
        std::filesystem::create_directories(bundle);

        std::ostringstream manifest;
        manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                 << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
        for (const auto& plugin : plugins)
        {
            // The version in the manifest, where a host that finds two copies of a plug-in looks
            // before it loads either.
            manifest << "\n<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << argv[3]
                     << "> ;\n    lv2:minorVersion " << SEMHOST_LV2_MINOR_VERSION
                     << " ;\n    lv2:microVersion " << SEMHOST_LV2_MICRO_VERSION << " ;\n    rdfs:seeAlso <"
                     << plugin.fileName << "> .\n";
            writeFile(bundle / plugin.fileName, pluginTurtle(plugin, description.pack));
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
