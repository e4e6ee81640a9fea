// semhost patch end to end: the examples render, and a broken patch writes nothing.
#include "host_test_support.h"

#include "semhost/audio_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace
{

namespace fs = std::filesystem;

// What one run of the program left behind. The status is its exit code, or 128 plus the signal
// number if a signal ended it; -1 stands until the run is over.
struct Run
{
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps an argument in single quotes so that the shell takes it literally. A quote inside closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& argument)
{
    std::string quoted = "'";
    for (char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Reads in binary so that images compare byte for byte. A file that cannot be opened reads as an
// empty string, which then fails a signature check instead of throwing.
std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// `environment`: NAME=VALUE words to run it with, or nothing.
Run semhost(const std::vector<std::string>& arguments, const std::string& environment = {})
{
    // The folder is emptied only on the first call, because scratchDir removes what it finds. The
    // counter then gives each run its own pair of files, 1.out and 1.err, 2.out and 2.err.
    static int counter = 0;
    static const auto dir = hosttest::scratchDir("patch-cli-io");
    const auto stem = (dir / std::to_string(++counter)).string();
    // The environment words are not quoted, so that several of them stay separate words for env.
    // They must therefore hold no spaces or shell characters of their own.
    std::string command = (environment.empty() ? "" : "env " + environment + " ") + quote(SEMHOST_PROGRAM);
    for (const auto& argument : arguments)
        command += " " + quote(argument);
    // Both streams go to files because std::system returns only a status. It also means that the
    // program sees no terminal, which the check for an empty standard error in the examples test
    // relies on.
    command += " </dev/null >" + quote(stem + ".out") + " 2>" + quote(stem + ".err");
    Run run;
    const int raw = std::system(command.c_str());
    // An exit code of 1 stays 1, while an end by signal 11 becomes 139, as shells report it. A
    // crash therefore cannot pass for the ordinary error status 1.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readText(stem + ".out");
    run.err = readText(stem + ".err");
    return run;
}

// Counts regular files at any depth and leaves folders out, so a file left in a subfolder is
// noticed too. The folder must exist, or the iterator throws.
std::size_t filesIn(const fs::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(SemhostPatch, every_example_renders)
{
    std::size_t examples = 0;
    for (const auto& entry : fs::directory_iterator(SEMHOST_EXAMPLES_DIR))
    {
        if (entry.path().extension() != ".json")
            continue;
        ++examples;
        const auto out = hosttest::scratchDir("example-" + entry.path().stem().string());
        const auto run = semhost({"patch", entry.path().string(), "--output-dir", out.string()});
        EXPECT_EQ(run.status, 0) << entry.path() << ": " << run.err;
        // Not a terminal: no progress bar, nothing on standard error.
        EXPECT_EQ(run.err, "") << entry.path();
        EXPECT_FALSE(run.out.empty()) << entry.path();
    }
    // Without this count, an empty examples folder would pass the test with nothing rendered.
    EXPECT_GE(examples, 2u);
}

TEST(SemhostPatch, the_demo_writes_its_sound_its_plot_and_its_statistics)
{
    const auto out = hosttest::scratchDir("demo");
    const auto run =
        semhost({"patch", std::string(SEMHOST_EXAMPLES_DIR) + "/demo.json", "--output-dir", out.string(),
                 "--stats", "--plot", "extra.png", "--signal", "noise.Output", "--signal", "gate"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto sound = semhost::readAudioFile(out / "demo.wav");
    // These numbers describe demo.json, so a change of its length or sample rate has to be
    // repeated here.
    EXPECT_EQ(sound.samples.size(), 115200u);
    EXPECT_EQ(sound.sampleRate, 48000);
    // The first eight bytes of a PNG file are its signature. None of them is zero, so the
    // comparison with a C string covers all eight.
    for (const auto* png : {"demo.png", "extra.png"})
        EXPECT_EQ(readText(out / png).substr(0, 8), "\x89PNG\r\n\x1a\n") << png;
    // The three are demo.wav, demo.png and the extra.png asked for on the command line.
    EXPECT_EQ(filesIn(out), 3u); // nothing left half-written beside them
    for (const auto* line :
         {"noise (NoiseGen)", "echo (Special Delay)", "peaks (MinMax)", "processed", "slept"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    EXPECT_NE(run.out.find("s of audio per second"), std::string::npos) << run.out;
}

// A plot labelled in ASCII is drawn from the glyphs rendered while building: FreeType, and the libraries
// it brings (libpng, brotli and more), are loaded only for a name with another character.
TEST(SemhostPatch, a_plot_loads_freetype_only_for_a_character_outside_ascii)
{
    const auto dir = hosttest::scratchDir("plot-font");
    // The second name is "d" followed by the two UTF-8 bytes of an accented e. The name is used as
    // the module's key and in the plotted signal, so it is what decides whether a character
    // outside ASCII has to be drawn.
    const struct
    {
        const char* module;
        bool loads;
    } cases[] = {{"dc", false}, {"d\xC3\xA9", true}};
    for (const auto& [module, loads] : cases)
    {
        const auto patch = dir / (std::string(loads ? "other" : "ascii") + ".json");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before semhost reads it.
        std::ofstream(patch) << R"({ "pack": "OrvexDSPModules", "length": 4800,
            "sources": { "ramp": { "steps": [[0, 0], [2400, 1]] } },
            "modules": { ")" << module
                             << R"(": { "module": "DC_Blocker" } },
            "connections": [ { "from": "ramp", "to": ")"
                             << module << R"(.Input" } ],
            "plots": [ { "file": "out.png", "signals": [")"
                             << module << R"(.Output"] } ] })";
        const auto out = dir / (loads ? "other" : "ascii");
        // The dynamic linker names every library it loads on standard error.
        const auto run = semhost({"patch", patch.string(), "--output-dir", out.string()}, "LD_DEBUG=files");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readText(out / "out.png").substr(0, 8), "\x89PNG\r\n\x1a\n") << module;
        // Shows that the linker's log is there and the plot library was loaded. Without it, the
        // ASCII case could pass merely because nothing was logged.
        EXPECT_NE(run.err.find("semhost-plot.so"), std::string::npos) << "no plot drawn: " << run.err;
        EXPECT_EQ(run.err.find("file=libfreetype.so.6") != std::string::npos, loads) << module;
    }
}

// The table of --stats, without the lines before it (how long the render took, where files went).
std::string statsTable(const std::string& out)
{
    // The leading newline ties the match to the start of a line, so the word inside another line
    // is not taken for the heading. With no table the result is empty, which the caller rules out
    // first, since two empty tables would compare equal.
    const auto table = out.find("\nmodule ");
    return table == std::string::npos ? "" : out.substr(table);
}

TEST(SemhostPatch, every_thread_count_writes_the_same_files_and_statistics)
{
    const auto demo = std::string(SEMHOST_EXAMPLES_DIR) + "/demo.json";
    const auto alone = hosttest::scratchDir("jobs-1");
    // The run with one thread is the reference for the files and the table of the other runs.
    const auto one = semhost({"patch", demo, "--output-dir", alone.string(), "--stats", "--jobs", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_NE(statsTable(one.out), "");
    for (const auto* jobs : {"3", "8"})
    {
        const auto out = hosttest::scratchDir(std::string("jobs-") + jobs);
        const auto run = semhost({"patch", demo, "--output-dir", out.string(), "--stats", "--jobs", jobs});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto* file : {"demo.wav", "demo.png"})
            EXPECT_EQ(readText(out / file), readText(alone / file)) << file << " on " << jobs << " threads";
        EXPECT_EQ(statsTable(run.out), statsTable(one.out));
    }
}

TEST(SemhostPatch, a_broken_patch_writes_nothing)
{
    const auto dir = hosttest::scratchDir("broken");
    const auto out = dir / "out";
    // Created up front because filesIn needs a folder to walk, even when the program writes
    // nothing. All cases share it, so one stray file also fails the cases after it.
    fs::create_directories(out);
    // The name also becomes the patch's file name, which is why messages about the patch begin
    // with it. The message is only the start of the expected text.
    struct Case
    {
        const char* name;
        std::string json;
        std::vector<std::string> options;
        const char* message;
    };
    // Each patch is head, a middle part and sink joined together. The sink starts with a comma and
    // refers to dc.Output, so each middle part must define a module named dc and must not end in a
    // comma.
    const std::string head = R"({ "pack": "OrvexDSPModules", )";
    const std::string sink = R"(, "outputs": [ { "file": "out.wav", "from": "dc.Output" } ],
                              "plots": [ { "file": "out.png", "signals": ["dc.Output"] } ] })";
    // In the cycle case, connection 0 leads from dc to m and connection 1 back to dc, so the error
    // names index 1. In the last three cases the patch stays the same plain one and the fault is
    // in the options.
    const std::vector<Case> cases{
        {"missing input file",
         head +
             R"("sources": { "voice": { "file": "no-such.wav" } }, "modules": { "dc": { "module": "DC_Blocker" } },
                   "connections": [ { "from": "voice", "to": "dc.Input" } ])" +
             sink,
         {},
         "semhost: missing input file.json: sources.voice: cannot read the audio file"},
        {"cycle",
         head + R"("modules": { "dc": { "module": "DC_Blocker" }, "m": { "module": "Memory/Reset" } },
                   "connections": [ { "from": "dc.Output", "to": "m.Input A" }, { "from": "m.Output", "to": "dc.Input" } ])" +
             sink,
         {},
         "semhost: cycle.json: connections[1]: closes a cycle without a delay"},
        {"unknown plotted signal",
         head + R"("modules": { "dc": { "module": "DC_Blocker" } })" + sink,
         {"--plot", "more.png", "--signal", "dc.Outptu"},
         "semhost: --signal dc.Outptu: module 'dc' (DC_Blocker) has no pin 'Outptu'"},
        {"no threads",
         head + R"("modules": { "dc": { "module": "DC_Blocker" } })" + sink,
         {"--jobs", "0"},
         "semhost: bad --jobs '0' (a whole number from 1 to 1024 threads)"},
        {"threads not a number",
         head + R"("modules": { "dc": { "module": "DC_Blocker" } })" + sink,
         {"--jobs", "all"},
         "semhost: bad --jobs 'all' (a whole number from 1 to 1024 threads)"},
    };
    for (const auto& broken : cases)
    {
        const auto file = dir / (std::string(broken.name) + ".json");
        hosttest::writeFile(file, broken.json);
        std::vector<std::string> arguments{"patch", file.string(), "--output-dir", out.string()};
        arguments.insert(arguments.end(), broken.options.begin(), broken.options.end());
        const auto run = semhost(arguments);
        EXPECT_EQ(run.status, 1) << broken.name;
        // Searching backwards from position 0 can only match at the very start, so this is a test
        // for a prefix; more text may follow the message.
        EXPECT_EQ(run.err.rfind(broken.message, 0), 0u) << broken.name << ": " << run.err;
        EXPECT_EQ(filesIn(out), 0u) << broken.name;
    }
}

} // namespace
