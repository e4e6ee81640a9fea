// The build's tool that renders the plot's glyph table (plot_glyph_table.h): every character of the
// table at every size, by the same FreeType code as a glyph outside it, written as a C++ source file.
// Usage: plot_glyph_table OUTPUT.cpp
#include "plot_glyph_table.h"
#include "plot_freetype.h"

#include "semhost/error.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

using semhost::plotfont::Rendered;

// Taking the value as 64 bits lets the limits of each type used here be compared without wrapping,
// so a glyph that does not fit stops the build instead of being cut short.
template <class Narrow>
Narrow narrowed(std::int64_t value, const char* what)
{
    if (value < std::numeric_limits<Narrow>::min() || value > std::numeric_limits<Narrow>::max())
        throw semhost::Error(std::string("a glyph's ") + what + " of " + std::to_string(value) +
                             " does not fit the glyph table");
    return static_cast<Narrow>(value);
}

// Builds the table in two strings side by side: entries holds the metrics and offset per size and
// character, coverage the shared bytes those offsets point into. The nesting of the loops must
// match the array's declaration, size first and then character.
void write(const std::filesystem::path& path)
{
    namespace plotfont = semhost::plotfont;
    plotfont::FreeTypeFont font;
    std::string entries, coverage;
    std::uint64_t offset = 0;
    // Maps a glyph's coverage bytes to the offset where they were first stored.
    std::map<std::string, std::uint64_t> offsets;
    for (const double size : plotfont::tableSizes)
    {
        entries += "    {\n";
        for (char32_t character = 0; character < plotfont::tableCharacters; ++character)
        {
            const Rendered glyph = font.render(plotfont::fixedSize(size), character);
            // Glyphs drawn alike (the controls' missing-glyph box) share their coverage.
            const std::string bytes(glyph.coverage.begin(), glyph.coverage.end());
            // emplace keeps an existing entry, so known->second is the first offset for these
            // bytes. With two different glyphs of 40 bytes each, the first gets 0 and the second
            // 40; a repeat of the first gets 0 again, and offset stays at 80.
            const auto [known, added] = offsets.emplace(bytes, offset);
            entries +=
                "        {" + std::to_string(narrowed<std::int16_t>(glyph.left, "left")) + ", " +
                std::to_string(narrowed<std::int16_t>(glyph.top, "top")) + ", " +
                std::to_string(narrowed<std::uint16_t>(glyph.width, "width")) + ", " +
                std::to_string(narrowed<std::uint16_t>(glyph.rows, "height")) + ", " +
                std::to_string(narrowed<std::uint16_t>(glyph.advance, "advance")) + ", " +
                std::to_string(narrowed<std::uint32_t>(static_cast<std::int64_t>(known->second), "offset")) +
                "},\n";
            if (!added)
                continue;
            // Breaks the line after every 24 bytes of the whole array, not of each glyph: a glyph
            // starting at offset 20 breaks after its fourth byte, as 20 + 3 = 23.
            for (std::size_t b = 0; b < glyph.coverage.size(); ++b)
                coverage += std::to_string(glyph.coverage[b]) + ((offset + b) % 24 == 23 ? ",\n" : ",");
            offset += glyph.coverage.size();
        }
        entries += "    },\n";
    }
    const auto temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // C++ has no empty arrays, so a lone 0 stands in when no glyph has coverage.
        out << "// Made by plot_glyph_table while building: the glyphs of the plot's font.\n"
               "#include \"plot_glyph_table.h\"\n\n"
               "namespace semhost::plotfont::table\n{\n\n"
               "const Entry glyphs[tableSizes.size()][tableCharacters] = {\n"
            << entries << "};\n\n"
            << "const std::uint8_t coverage[] = {\n"
            << (offset == 0 ? std::string("0") : coverage)
            << "\n};\n\n} // namespace semhost::plotfont::table\n";
        // Closing flushes what is still buffered, so the check after it also sees a write that
        // fails only then.
        out.close();
        if (!out)
            throw semhost::Error("cannot write " + temporary);
    }
    // The output appears under its real name only once complete; a failure before this leaves any
    // earlier one in place.
    std::filesystem::rename(temporary, path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: plot_glyph_table OUTPUT.cpp\n");
        return 2;
    }
    try
    {
        // Any failure becomes exit code 1, which tells the build that the table was not made.
        write(argv[1]);
        return 0;
    }
    catch (const std::exception& failure)
    {
        std::fprintf(stderr, "plot_glyph_table: %s\n", failure.what());
        return 1;
    }
}
