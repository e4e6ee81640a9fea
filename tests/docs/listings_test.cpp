// Every code listing of the guides shows the code as it stands. A listing is marked by a line
//   <!-- listing: PATH -->
// right before its fence, PATH relative to the checkout. Its first line is looked for in that file
// (the first line equal to it), and from there each line of the listing must be the file's next line;
// a listing line "// ..." leaves out file lines up to the one that equals the listing line after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{

const std::filesystem::path root = SEMHOST_SOURCE_DIR;

std::string trimmedRight(std::string line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::string trimmed(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : trimmedRight(line.substr(first));
}

std::vector<std::string> linesOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(trimmedRight(line));
    return lines;
}

struct Listing
{
    std::string path;
    std::size_t line = 0; // of the guide, 1-based, where the code starts
    std::vector<std::string> code;
};

std::vector<Listing> listingsOf(const std::vector<std::string>& guide)
{
    const std::string marker = "<!-- listing: ";
    std::vector<Listing> listings;
    for (std::size_t n = 0; n + 1 < guide.size(); ++n)
    {
        if (guide[n].rfind(marker, 0) != 0 || guide[n + 1].rfind("```", 0) != 0)
            continue;
        Listing listing;
        listing.path = guide[n].substr(marker.size(), guide[n].find(" -->") - marker.size());
        listing.line = n + 3;
        for (n += 2; n < guide.size() && guide[n].rfind("```", 0) != 0; ++n)
            listing.code.push_back(guide[n]);
        listings.push_back(std::move(listing));
    }
    return listings;
}

// Where the listing departs from the file; nothing when it agrees.
std::optional<std::string> departure(const Listing& listing, const std::vector<std::string>& file)
{
    if (listing.code.empty())
        return "the listing is empty";
    std::size_t at = 0;
    while (at < file.size() && file[at] != listing.code.front())
        ++at;
    for (std::size_t n = 0; n < listing.code.size(); ++n, ++at)
    {
        const auto& line = listing.code[n];
        if (trimmed(line) == "// ...")
        {
            if (n + 1 == listing.code.size())
                return std::nullopt;
            const auto& next = listing.code[n + 1];
            while (at < file.size() && file[at] != next)
                ++at;
            ++n;
        }
        else if (at >= file.size() || file[at] != line)
            return "guide line " + std::to_string(listing.line + n) + " '" + line + "' is not in the file" +
                   (at < file.size() ? " (its line " + std::to_string(at + 1) + " is '" + file[at] + "')"
                                     : " where the listing has got to");
        if (at >= file.size())
            return "guide line " + std::to_string(listing.line + n) + " '" + listing.code[n] +
                   "' is not in the file after the lines before it";
    }
    return std::nullopt;
}

TEST(Guide, every_listing_of_writing_a_module_is_the_code_of_the_file_it_names)
{
    const auto listings = listingsOf(linesOf(root / "docs" / "writing-a-module.md"));
    // The header, an audio module and a GUI module.
    ASSERT_GE(listings.size(), 3u);
    for (const auto& listing : listings)
    {
        const auto file = root / listing.path;
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << listing.path;
        const auto problem = departure(listing, linesOf(file));
        EXPECT_FALSE(problem) << listing.path << ": " << problem.value_or("");
    }
}

TEST(Guide, a_listing_that_drifted_from_its_file_is_found)
{
    const std::vector<std::string> file = {"a", "b", "c", "d", "e"};
    const struct
    {
        std::vector<std::string> code;
        bool agrees;
    } cases[] = {
        {{"b", "c"}, true},
        {{"a", "// ...", "e"}, true},
        {{"b", "    // ...", "d", "e"}, true},
        {{"b", "d"}, false},      // a line left out without saying so
        {{"b", "c", "x"}, false}, // a line the file lacks
        {{"x"}, false},           // nothing of it in the file
        {{"d", "e", "f"}, false}, // runs past the end
        {{"a", "// ...", "x"}, false},
    };
    for (const auto& c : cases)
    {
        Listing listing{"file", 1, c.code};
        EXPECT_EQ(!departure(listing, file), c.agrees) << testing::PrintToString(c.code);
    }
}

} // namespace
