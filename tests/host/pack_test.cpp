/*
 * Checks loading a pack, looking up its modules and creating them, with the probe pack as the good
 * case and files written to scratch folders as the bad ones. Load failures pass through loadError,
 * so a test can compare the message with the text it expects. Lookup and creation failures are
 * caught in place, where a missing exception is recorded as a test failure. The tests build their
 * own Pack instead of sharing probe(), because loading is itself under test.
 */
#include "host_test_support.h"

#include "semhost/error.h"
#include "semhost/pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using hosttest::probePack;

namespace
{

// Gives the error text, or "(loaded)" when the pack was accepted, which matches none of the
// expected messages. The Pack is destroyed again before the function returns.
std::string loadError(const std::filesystem::path& path)
{
    try
    {
        semhost::Pack pack(path);
    }
    catch (const semhost::Error& error)
    {
        return error.what();
    }
    return "(loaded)";
}

TEST(PackLoading, files_that_are_no_pack_are_clear_errors)
{
    const auto dir = hosttest::scratchDir("not-packs");
    hosttest::writeFile(dir / "text.sem", "this is not a library\n");
    // With a description beside it, text.sem can only be refused for the library itself, not for a
    // missing JSON file.
    hosttest::writeFile(dir / "text.json", R"({"pack": "text", "modules": []})");
    // A folder with the right extension exists but is no file, so it must give the same message as
    // a missing path.
    std::filesystem::create_directory(dir / "folder.sem");

    const std::pair<std::filesystem::path, const char*> cases[] = {
        {dir / "missing.sem", "no pack file"},
        {dir / "folder.sem", "no pack file"},
        {dir / "text.sem", "not a valid library"},
        {hosttest::binDir() / "not_a_pack.sem", "does not export MP_GetFactory"},
    };
    for (const auto& [path, expected] : cases)
    {
        const auto message = loadError(path);
        EXPECT_NE(message.find(expected), std::string::npos) << path << ": " << message;
        // Whatever the reason, the message has to name the file that was refused.
        EXPECT_NE(message.find(path.filename().string()), std::string::npos) << message;
    }
}

// A library cut short, or with an offset that points outside it, must fail to load rather than fault
// while the loader maps it.
TEST(PackLoading, damaged_libraries_are_refused_before_the_loader_maps_them)
{
    const auto dir = hosttest::scratchDir("damaged");
    std::ifstream source(probePack(), std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // Guards the steps below: an unreadable pack would give an empty string, and the far offset is
    // written into bytes 32 to 39 or 60 to 63. The fixed cut sizes also have to stay below the
    // size of the pack, since substr returns the whole text when asked for more.
    ASSERT_GT(whole.size(), 100u);

    std::vector<std::pair<std::string, std::string>> cases;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{3}, std::size_t{60}, std::size_t{700}, std::size_t{4096},
          std::size_t{10000}, std::size_t{20000}, std::size_t{30000}, whole.size() / 2, whole.size() - 1})
        cases.push_back({"cut" + std::to_string(size), whole.substr(0, size)});
    // The offset of the program headers (ELF) or of the PE header, pointed far past the end.
    std::string farOffset = whole;
#if defined(_WIN32)
    const std::size_t offsetField = 0x3c, offsetWidth = 4;
#else
    const std::size_t offsetField = 32, offsetWidth = 8;
#endif
    // The bytes are stored lowest first, so four of them read as 0x7ff0f0f0 and eight as
    // 0x7ff0f0f0f0f0f0f0. The top byte 0x7f keeps the value positive even when it is read as
    // signed.
    for (std::size_t i = 0; i < offsetWidth; ++i)
        farOffset[offsetField + i] = static_cast<char>(i + 1 == offsetWidth ? 0x7f : 0xf0);
    cases.push_back({"far-offset", farOffset});

    for (const auto& [name, bytes] : cases)
    {
        const auto path = dir / (name + ".sem");
        hosttest::writeFile(path, bytes);
        hosttest::writeFile(dir / (name + ".json"), R"({"pack": "damaged", "modules": []})");
        const auto message = loadError(path);
        EXPECT_NE(message.find("is not a valid library"), std::string::npos) << name << ": " << message;
        EXPECT_NE(message.find(path.filename().string()), std::string::npos) << message;
    }
}

TEST(PackLoading, a_pack_without_its_description_is_an_error)
{
    const auto dir = hosttest::scratchDir("no-description");
    std::filesystem::copy_file(probePack(), dir / "lonely.sem");
    const auto message = loadError(dir / "lonely.sem");
    EXPECT_NE(message.find("lonely.json"), std::string::npos) << message;

    // ...unless it is named explicitly.
    semhost::Pack pack(dir / "lonely.sem", hosttest::binDir() / "host_probe.json");
    EXPECT_EQ(pack.description().pack, "host_probe");
}

TEST(PackLoading, lists_the_registered_modules_in_factory_order)
{
    semhost::Pack pack(probePack());
    // Failing and Unlisted belong in the list although one cannot be created and the other has no
    // description: the list follows registration alone.
    const std::vector<std::pair<std::string, int>> expected = {{"Failing", 0},      {"Probe", 0},
                                                               {"ProbeThrough", 0}, {"Unlisted", 0},
                                                               {"ProbeGuiOld", 1},  {"ProbeGui", 2}};
    ASSERT_EQ(pack.modules().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(pack.modules()[i].identifier, expected[i].first);
        EXPECT_EQ(pack.modules()[i].subtype, expected[i].second);
    }
    EXPECT_NE(pack.factory2(), nullptr);
}

TEST(PackLoading, finds_modules_only_when_registered_and_described)
{
    semhost::Pack pack(probePack());
    EXPECT_EQ(pack.module("Probe").pins.size(), 7u);
    EXPECT_EQ(pack.module("ProbeGui", 2).subtype, 2);

    // Each case has its own message, so the reason for a refusal stays distinguishable. ProbeGui
    // is registered as 2, so asking for 0 names the 2 that was found.
    const std::tuple<const char*, std::optional<std::int32_t>, const char*> cases[] = {
        {"Nope", std::nullopt, "unknown module 'Nope'"},
        {"probe", std::nullopt, "unknown module 'probe'"},  // identifiers compare exactly
        {"Ghost", std::nullopt, "unknown module 'Ghost'"},  // described, not registered
        {"Unlisted", std::nullopt, "does not describe it"}, // registered, not described
        {"ProbeGui", 0, "registered with subtype 2"},
        {"Probe", 2, "registered with subtype 0"},
    };
    for (const auto& [identifier, subtype, expected] : cases)
    {
        try
        {
            pack.module(identifier, subtype);
            // Reached only when module() did not throw. ADD_FAILURE records that and lets the
            // remaining cases run.
            ADD_FAILURE() << identifier << " was found";
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}

TEST(PackLoading, creation_results_become_errors)
{
    semhost::Pack pack(probePack());
    for (auto request : {semhost::CreationRequest::WithHost, semhost::CreationRequest::ThenSetHost})
    {
        try
        {
            // Failing is registered, so the lookup succeeds and the error must come from the
            // creation. Probe as subtype 1 further down must be stopped earlier, with a different
            // message.
            pack.create("Failing", 0, request, nullptr);
            ADD_FAILURE() << "Failing was created";
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find("failed"), std::string::npos) << error.what();
        }
        try
        {
            pack.create("Probe", 1, request, nullptr);
            ADD_FAILURE() << "Probe was created as subtype 1";
        }
        catch (const semhost::Error& error)
        {
            EXPECT_NE(std::string(error.what()).find("not registered"), std::string::npos) << error.what();
        }
    }
    auto* instance = pack.create("Probe", 0, semhost::CreationRequest::ThenSetHost, nullptr);
    ASSERT_NE(instance, nullptr);
    // The test holds a raw pointer and has to release it itself, before pack is destroyed at the
    // end of the scope.
    EXPECT_EQ(instance->release(), 0);
}

} // namespace
