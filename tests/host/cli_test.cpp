// semhost end to end: the program as a user runs it, on the probe pack and on the real packs.
#include "host_test_support.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/render.h"
#include "semhost/version.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX asks the program to declare this itself; spawn() passes it to posix_spawn so that the
// child gets the same environment as the tests, as a child of std::system does.
extern char** environ;

namespace
{

namespace fs = std::filesystem;

// What one finished command left behind. semhostAt() and runIn() fill it from the wait status and
// from the two files that the shell redirected the command's output into.
struct Run
{
    // The exit code from 0 to 255, or 128 plus the signal number when a signal ended the process,
    // so SIGSEGV (11) reads as 139. It stays -1 only until the command has been run.
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text without NUL bytes. Inside single quotes the shell treats
// nothing as special, so only a single quote needs care: it closes the word, adds an escaped quote
// and opens the word again. For example it's becomes 'it'\''s'. An empty argument becomes '',
// which still reaches the program as an argument of its own; the tests of empty option values
// depend on that.
std::string quote(const std::string& argument)
{
    std::string quoted = "'";
    for (char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Reads the bytes unchanged, so it serves for WAV and PNG files as well as for text. A file that
// cannot be opened gives an empty string and no error; the test that polls for a child's message
// relies on this, as the file may not be there yet, and other callers see a missing file as empty
// content.
std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// `program` run with `arguments`: semhost as built unless another copy is named.
Run semhostAt(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& input = "")
{
    // Numbers the calls within this test process, so every run has its own .in, .out and .err
    // files and the output of an earlier run stays on disk when a later one fails.
    static int counter = 0;
    static const auto dir = hosttest::scratchDir("cli-io");
    const auto stem = dir / std::to_string(++counter);
    // Standard input comes from a file even when there is nothing to say: with an empty input the
    // program meets end of file at once and cannot wait for a terminal.
    hosttest::writeFile(stem.string() + ".in", input);
    std::string command = quote(program);
    for (const auto& argument : arguments)
        command += " " + quote(argument);
    // Output and errors go to separate files, since many tests demand that one of them is empty or
    // holds exactly one line. The file names are quoted as well, because the scratch path may hold
    // characters the shell would act on.
    command += " <" + quote(stem.string() + ".in") + " >" + quote(stem.string() + ".out") + " 2>" +
               quote(stem.string() + ".err");
    Run run;
    // The command goes through the shell, which may replace itself with the program or stay as its
    // parent. A program ended by signal N therefore shows up either as a signal or as the shell's
    // own exit code 128 + N. The next line maps both to the same number, so the callers can treat
    // 128 and above as a crash.
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readText(stem.string() + ".out");
    run.err = readText(stem.string() + ".err");
    return run;
}

// The usual way to run the program in these tests: the built program, waited for to its end, with
// `input` on its standard input. Tests that need a copy in another place use semhostAt() or
// runIn(), and those that send signals use spawn().
Run semhost(const std::vector<std::string>& arguments, const std::string& input = "")
{
    return semhostAt(SEMHOST_PROGRAM, arguments, input);
}

std::string probe()
{
    return hosttest::probePack().string();
}

// The common shape of a refusal: a nonzero exit code below 128, so no signal, and an error text
// that starts with the program's name and holds `message` somewhere. The checks are EXPECTs, so a
// table of cases runs on after one fails, and `context` tells which case it was. It does not ask
// for a particular exit code or for a single line; the tests that need those check them
// themselves.
void expectFailure(const Run& run, const std::string& message, const std::string& context)
{
    EXPECT_NE(run.status, 0) << context;
    EXPECT_LT(run.status, 128) << context << ": crashed";
    // rfind with position 0 can match at the start of the text only, so this is a prefix test: 0
    // means the prefix is there, and npos means it is not.
    EXPECT_EQ(run.err.rfind("semhost: ", 0), 0u) << context << ": " << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << context << ": " << run.err;
}

// The expected texts spell out the tabs and newlines, so they pin the layout of the list as well
// as its content: a module line with identifier and subtype, then one indented line per pin with
// index, name, direction and type. Lines joined in one literal must follow each other directly.
TEST(SemhostList, lists_every_registered_module_with_its_pins)
{
    const auto run = semhost({"list", probe()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Probe\t0\n"
                           "\t0\tInput\tin\taudio\n"
                           "\t1\tLevel\tin\tfloat\n"),
              std::string::npos)
        << run.out;
    // Without the option two audio inputs are listed. They take the indices after the declared
    // pins, which end at 6, so Input 1 is pin 7 and Input 2 is pin 8, and the footer comes right
    // after the last of them.
    EXPECT_NE(run.out.find("\t8\tInput 2\tin\taudio\n"
                           "\t(2 audio inputs listed; --audio-inputs N lists N instead, in list and run)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("(0 audio inputs"), std::string::npos)
        << "only where the description gives a count";
    EXPECT_NE(run.out.find("Unlisted\t0\n\t(not described)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ProbeGui\t2\n\t0\tnumber\tin\tfloat\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Ghost"), std::string::npos) << "only registered modules are listed";
}

// The footer's advice works in list itself: the pins a run with that count would be told about.
TEST(SemhostList, lists_as_many_audio_inputs_as_asked_where_the_description_counts_them)
{
    // Each case gives the value of the option, text that must appear in this order, and text that
    // must not appear. Audio input N sits at index 6 + N: with a count of 4 the last lines are pin
    // 9 for Input 3 and pin 10 for Input 4. With 0 the footer follows directly on pin 6, the last
    // declared one.
    const struct
    {
        const char* count;
        std::vector<std::string> lines; // in order, after the declared pins
        const char* absent;
    } cases[] = {
        {"0", {"\t6\tCount\tout\tint\n\t(0 audio inputs listed;"}, "\tInput 1\t"},
        {"1", {"\t7\tInput 1\tin\taudio\n\t(1 audio inputs listed;"}, "\tInput 2\t"},
        {"4",
         {"\t9\tInput 3\tin\taudio\n", "\t10\tInput 4\tin\taudio\n\t(4 audio inputs listed;"},
         "Input 5"},
    };
    for (const auto& c : cases)
    {
        const auto run = semhost({"list", probe(), "--audio-inputs", c.count});
        ASSERT_EQ(run.status, 0) << c.count << ": " << run.err;
        // The search position moves along with each match, so the expected lines must come after
        // the header of the Probe module and in the order given. Once a text is missing, the
        // position is npos and the later searches fail as well.
        std::size_t at = run.out.find("Probe\t0\n");
        for (const auto& line : c.lines)
        {
            at = run.out.find(line, at);
            EXPECT_NE(at, std::string::npos) << c.count << ": no '" << line << "' in\n" << run.out;
        }
        EXPECT_EQ(run.out.find(c.absent), std::string::npos) << c.count << ":\n" << run.out;
        // A module with a fixed set of pins lists them as ever.
        EXPECT_NE(run.out.find("Failing\t0\n"), std::string::npos) << run.out;
    }
    // One above the upper limit, one below the lower, and an empty value, which must be refused
    // like a bad number and not be taken as if the option had been left out.
    const std::pair<const char*, const char*> refused[] = {
        {"65", "bad --audio-inputs '65' (a whole number from 0 to 64)"},
        {"-1", "bad --audio-inputs '-1'"},
        {"", "bad --audio-inputs ''"},
    };
    for (const auto& [count, message] : refused)
        expectFailure(semhost({"list", probe(), "--audio-inputs", count}), message, count);
}

TEST(SemhostList, bad_pack_files_exit_with_a_message)
{
    const auto dir = hosttest::scratchDir("cli-bad-packs");
    hosttest::writeFile(dir / "text.sem", "not a library");
    // Two kinds of mistake end in the same form of message: a pack file that is missing, is no
    // library, or is a library without the factory function, and a command line without its pack,
    // with an unknown command, or with nothing at all.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"list", (dir / "missing.sem").string()}, "no pack file"},
        {{"list", (dir / "text.sem").string()}, "not a valid library"},
        {{"list", (hosttest::binDir() / "not_a_pack.sem").string()}, "does not export MP_GetFactory"},
        {{"list"}, "PACK"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{}, "subcommand"},
    };
    for (const auto& [arguments, message] : cases)
        expectFailure(semhost(arguments), message, arguments.empty() ? "(none)" : arguments.back());
}

TEST(SemhostRun, renders_inputs_to_wav_and_writes_the_report)
{
    const auto dir = hosttest::scratchDir("cli-run");
    // Three samples against a render of seven: the input runs out in the middle of the render,
    // which the expected events below show as a change of pin 0 at sample 3.
    semhost::writeWavFile(dir / "in.wav", {0.5f, -0.5f, 0.25f}, 48000);
    // Seven samples in blocks of two make the calls 2, 2, 2 and 1 samples long. The options mix
    // the ways to name a pin and give it a value: a file or a constant for an audio input, a pin
    // by name or by index, and a value with or without @ and the sample where it takes effect.
    const auto run = semhost({"run",
                              probe(),
                              "Probe",
                              "--block",
                              "2",
                              "--length",
                              "7",
                              "--in",
                              "Input=" + (dir / "in.wav").string(),
                              "--in",
                              "Input 1=0.5",
                              "--set",
                              "Level=0.75",
                              "--set",
                              "1=inf@3",
                              "--set",
                              "Text=\"x\"@6",
                              "--out",
                              "Output=" + (dir / "out.wav").string(),
                              "--report",
                              (dir / "report.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");

    const auto output = semhost::readAudioFile(dir / "out.wav");
    EXPECT_EQ(output.sampleRate, 48000);
    // Each call fills its block with the number of the call. Seven samples give three full blocks
    // and one of a single sample, so 1, 1, 2, 2, 3, 3, 4. The event at sample 3 falls inside the
    // second block and does not split it, or the numbers would rise sooner.
    EXPECT_EQ(output.samples, (std::vector<float>{1, 1, 2, 2, 3, 3, 4})); // the probe's call count

    const auto report = nlohmann::json::parse(readText(dir / "report.json"));
    // Pin 4 is the probe's Output. It is reported as streaming once, at sample 0, and there is no
    // later entry, so it never turns static during this render.
    EXPECT_EQ(report["streaming"], nlohmann::json::parse(R"([{"sample": 0, "pin": 4, "streaming": true}])"));
    EXPECT_EQ(report["sleep"], nlohmann::json::array());
    // The probe echoes each event as a control output: value hex = kind, extraData flag, bytes.
    std::vector<std::pair<std::int64_t, std::int32_t>> echoed;
    // Pin 2000 is left out, so the comparison below covers the remaining entries. The values are
    // not compared, only the sample and the pin of each.
    for (const auto& control : report["controls"])
        if (control["pin"] != 2000)
            echoed.emplace_back(control["sample"], control["pin"]);
    // The order counts as well as the content. After the entries at sample 0 come pin 0 at sample
    // 3, where the three-sample file ends, then pin 1 at sample 3 from --set 1=inf@3, and pin 5 at
    // sample 6 from the text set there.
    const std::vector<std::pair<std::int64_t, std::int32_t>> expected = {
        {0, -1}, {0, 0}, {0, 7}, {0, 8}, {0, 2}, {0, 3}, {0, 5}, {0, 1}, {3, 0}, {3, 1}, {6, 5}};
    EXPECT_EQ(echoed, expected) << report["controls"].dump();
}

// An input file longer than the pieces it is read in reaches the module sample for sample, then 0.0,
// and turns static at the sample after its last; written over by the output, it is read to the end
// first.
TEST(SemhostRun, an_input_file_reaches_the_module_sample_for_sample)
{
    const auto dir = hosttest::scratchDir("cli-run-file");
    // 131109 samples. The 37 over a multiple of 65536 also leave a partial last block for both
    // small block sizes: 131109 is 37 past a multiple of 64 and 9 past a multiple of 100.
    std::vector<float> samples(2 * 65536 + 37);
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = n % 7 == 0 ? -0.0f : static_cast<float>(n % 1000) / 1000.0f - 0.5f;
    // Copies the floats into integers of the same size, so that two vectors are equal only when
    // every bit is. memcpy is the permitted way to look at a float's bits.
    const auto bits = [](const std::vector<float>& values)
    {
        std::vector<std::uint32_t> all(values.size());
        std::memcpy(all.data(), values.data(), values.size() * sizeof(float));
        return all;
    };
    const auto in = dir / "in.wav";
    const std::int64_t fileLength = static_cast<std::int64_t>(samples.size());
    // The cases vary the block size and where the render ends: at the end of the file, 50 samples
    // past it, and 3 samples before it in a single block larger than the whole render. The last
    // one names the input file as its own output.
    const struct
    {
        std::string block;
        std::optional<std::int64_t> length; // default: the file's
        fs::path out;
    } cases[] = {
        {"64", {}, dir / "out.wav"},
        {"100", fileLength + 50, dir / "out.wav"},
        {"1048576", fileLength - 3, dir / "out.wav"},
        {"64", {}, in},
    };
    for (const auto& c : cases)
    {
        // The input is written afresh for each case, so no case depends on what an earlier one did
        // to that file; the last case replaces it with the output.
        semhost::writeWavFile(in, samples, 48000);
        std::vector<std::string> arguments = {"run",
                                              probe(),
                                              "ProbeThrough",
                                              "--in",
                                              "Input=" + in.string(),
                                              "--block",
                                              c.block,
                                              "--out",
                                              "Output=" + c.out.string(),
                                              "--report",
                                              (dir / "report.json").string()};
        if (c.length)
            arguments.insert(arguments.end(), {"--length", std::to_string(*c.length)});
        // A length of -1 in the context stands for a case that leaves --length out.
        const auto context = "block " + c.block + ", length " + std::to_string(c.length.value_or(-1)) +
                             ", to " + c.out.filename().string();
        const auto run = semhost(arguments);
        ASSERT_EQ(run.status, 0) << context << ": " << run.err;

        const auto length = c.length.value_or(fileLength);
        // What the module should have been given: resize cuts the samples off when the render is
        // shorter than the file and adds 0.0 when it is longer. The 50 samples past the end must
        // therefore be positive zeros.
        auto expected = samples;
        expected.resize(static_cast<std::size_t>(length), 0.0f);
        EXPECT_EQ(bits(semhost::readAudioFile(c.out).samples), bits(expected)) << context;
        std::vector<std::int64_t> inputEvents;
        const auto report = nlohmann::json::parse(readText(dir / "report.json"));
        // Entries for pin 0 in the controls mark the input's changes between streaming and static,
        // so their sample numbers tell where the program announced them.
        for (const auto& control : report["controls"])
            if (control["pin"] == 0)
                inputEvents.push_back(control["sample"]);
        // Streaming from 0 and, when the render outlasts the file, static from the sample after it.
        auto expectedEvents = std::vector<std::int64_t>{0};
        // When the render stops at the last sample of the file or before it, the change to static
        // would fall outside the render and is not expected. With fileLength + 50 it is expected
        // at sample 131109, the first one without file data.
        if (length > fileLength)
            expectedEvents.push_back(fileLength);
        EXPECT_EQ(inputEvents, expectedEvents) << context;
    }
    // The three are in.wav, out.wav and report.json. A temporary left behind by any of the four
    // runs would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << "stray files left";
}

TEST(SemhostRun, bad_input_exits_with_a_message_and_no_crash)
{
    const auto dir = hosttest::scratchDir("cli-run-bad");
    semhost::writeWavFile(dir / "in.wav", {0.5f}, 48000);
    // Starts with the right four letters and has no valid structure after them, so it gets past a
    // check of the first bytes alone.
    hosttest::writeFile(dir / "noise.wav", "RIFF, but not really");
    const auto stereoPath = dir / "stereo.wav";
    {
        // Written by hand: writeWavFile only writes mono.
        std::ofstream file(stereoPath, std::ios::binary);
        // Writes the integer's bytes as they lie in memory. WAV fields are little-endian, so this
        // holds on a little-endian machine only. The block around these lines closes the file, and
        // so flushes it, before the program is asked to read it.
        const auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
        const auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
        file.write("RIFF", 4);
        // The size field counts what follows it: 36 bytes of headers up to the data, and 8 bytes
        // of samples.
        put32(36 + 8);
        file.write("WAVEfmt ", 8);
        put32(16);
        // Format 1 is plain PCM, followed by 2 channels. The later fields must agree with that: a
        // frame is 2 channels of 2 bytes, so 4 bytes, which gives 48000 * 4 bytes a second. The 8
        // data bytes are two silent frames. The header is thus consistent, and the channel count
        // is the reason for the refusal.
        put16(1);
        put16(2);
        put32(48000);
        put32(48000 * 4);
        put16(4);
        put16(16);
        file.write("data", 4);
        put32(8);
        put32(0);
        put32(0);
    }
    const std::string in = (dir / "in.wav").string();
    // Each case has one mistake, and the message must name it: an unknown module or pin, a value
    // that does not fit the pin's type, a pin used in the wrong direction, unreadable input, an
    // output that cannot be made, or a number out of range. The cases with --length 4 have to
    // reach the writing of a file. The last one asks for 1099511627776 samples, so it ends in
    // reasonable time only when the refusal comes before the render.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"run", probe(), "Nope"}, "unknown module 'Nope'"},
        {{"run", probe(), "ProbeGui"}, "subtype 2"},
        {{"run", probe(), "Probe", "--set", "Levl=1"}, "has no pin 'Levl'"},
        {{"run", probe(), "Probe", "--set", "99=1"}, "has no pin '99'"},
        {{"run", probe(), "Probe", "--set", "Level=loud"}, "bad float value 'loud'"},
        {{"run", probe(), "Probe", "--set", "Level"}, "PIN="},
        {{"run", probe(), "Probe", "--set", "Level=1@x"}, "bad sample"},
        {{"run", probe(), "Probe", "--set", "Level=1@-4"}, "bad sample"},
        {{"run", probe(), "Probe", "--set", "Sleep=1"}, "bad bool value"},
        {{"run", probe(), "Probe", "--set", "Output=1"}, "is an output"},
        {{"run", probe(), "Probe", "--set", "Input=1"}, "audio input"},
        {{"run", probe(), "Probe", "--in", "Level=1"}, "not an audio input"},
        {{"run", probe(), "Probe", "--in", "Input=" + (dir / "missing.wav").string()}, "cannot read"},
        {{"run", probe(), "Probe", "--in", "Input=" + (dir / "noise.wav").string()}, "cannot read"},
        {{"run", probe(), "Probe", "--in", "Input=" + stereoPath.string()}, "2 channels"},
        {{"run", probe(), "Probe", "--out", "Input=" + (dir / "o.wav").string()}, "not an audio output"},
        {{"run", probe(), "Probe", "--out", "Output=" + (dir / "no-such-dir" / "o.wav").string(), "--length",
          "4"},
         "cannot write"},
        {{"run", probe(), "Probe", "--rate", "0"}, "bad --rate '0'"},
        {{"run", probe(), "Probe", "--rate", "fast"}, "bad --rate 'fast'"},
        {{"run", probe(), "Probe", "--rate", "nan"}, "bad --rate 'nan'"},
        {{"run", probe(), "Probe", "--block", "0"}, "bad --block '0'"},
        {{"run", probe(), "Probe", "--block", "1.5"}, "bad --block '1.5'"},
        {{"run", probe(), "Probe", "--length", "-1"}, "bad --length '-1'"},
        {{"run", probe(), "Probe", "--length", "ten"}, "bad --length 'ten'"},
        {{"run", probe(), "Probe", "--report", (dir / "no-such-dir" / "r.json").string(), "--length", "4"},
         "cannot write the report"},
        {{"run", probe(), "Probe", "--audio-inputs", "65"},
         "bad --audio-inputs '65' (a whole number from 0 to 64)"},
        {{"run", probe(), "Probe", "--audio-inputs", "-1"}, "bad --audio-inputs '-1'"},
        {{"run", probe(), "Probe", "--audio-inputs", "two"}, "bad --audio-inputs 'two'"},
        {{"run", probe(), "Probe", "--audio-inputs", ""}, "bad --audio-inputs ''"},
        {{"run", probe(), "Probe", "--audio-inputs", "99999999999999999999"}, "bad --audio-inputs"},
        {{"run", probe(), "Probe", "--audio-inputs"}, "--audio-inputs"},
        {{"run", probe(), "Probe", "--audio-inputs", "1", "--in", "Input 2=1"}, "has no pin 'Input 2'"},
        {{"run", probe(), "Failing", "--audio-inputs", "1"},
         "--audio-inputs: module 'Failing' has a fixed set of pins"},
        {{"run", probe(), "Probe", "--bogus"}, "bogus"},
        {{"run", probe()}, "IDENTIFIER"},
        // A run that would write nothing says so before it renders, naming what it could write.
        {{"run", probe(), "Probe"},
         "nothing to write: give --out PIN=FILE.wav (Probe's audio outputs: 'Output') or --report FILE.json"},
        {{"run", probe(), "Probe", "--in", "Input=0.5", "--set", "Level=2", "--length", "1099511627776"},
         "nothing to write"},
    };
    for (const auto& [arguments, message] : cases)
    {
        std::string context;
        // The first two arguments are the command and the pack, which are the same throughout this
        // table, so the context begins after them.
        for (std::size_t i = 2; i < arguments.size(); ++i)
            context += arguments[i] + " ";
        expectFailure(semhost(arguments), message, context);
    }
}

// What a module reports may be all a run is for: a report alone is something to write.
TEST(SemhostRun, a_report_without_audio_files_is_a_run_of_its_own)
{
    const auto dir = hosttest::scratchDir("cli-report-only");
    const auto report = dir / "r.json";
    const auto run = semhost({"run", probe(), "Probe", "--length", "4", "--report", report.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful run is silent on standard error too: rendering without an audio output is not
    // worth a warning when a report was asked for.
    EXPECT_EQ(run.err, "");
    const auto json = nlohmann::json::parse(readText(report));
    EXPECT_TRUE(json.contains("streaming")) << json.dump();
    // The folder listing is built in place and must equal a list with the one name in it, so
    // neither an audio file nor a temporary may lie beside the report.
    EXPECT_EQ(std::vector<std::string>(1, "r.json"),
              [&]
              {
                  std::vector<std::string> names;
                  for (const auto& entry : std::filesystem::directory_iterator(dir))
                      names.push_back(entry.path().filename().string());
                  return names;
              }())
        << "the report and nothing else";
}

TEST(SemhostGui, runs_a_script_from_a_file_or_standard_input)
{
    const auto dir = hosttest::scratchDir("cli-gui");
    const std::string script = "set number 2.5\nnotify number\nset words \"\\u00e9\"\nnotify words\ninit\n";
    hosttest::writeFile(dir / "s.txt", script);
    // One line for each message sent: pin index, pin name and value. The setting lines print
    // nothing by themselves; the two notifies cause the first two lines, and init causes the last,
    // which has no pin name and shows its bytes in hex.
    const std::string expected = "sent 0 number 2.5\nsent 1 words \"\xC3\xA9\"\nsent 99 - hex:01\n";

    const auto fromFile = semhost({"gui", probe(), "ProbeGui", "--script", (dir / "s.txt").string()});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, expected);
    // Without --script the same text is read from standard input, and the output must be the same.
    const auto fromStdin = semhost({"gui", probe(), "ProbeGui"}, script);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, expected);

    // With --defaults the pins start at the values from the description, so a notify without a set
    // before it sends the default text.
    const auto defaults = semhost({"gui", probe(), "ProbeGui", "--defaults"}, "notify words\n");
    EXPECT_EQ(defaults.out, "sent 1 words \"hi\"\n");
}

TEST(SemhostGui, a_bad_line_stops_the_session_with_its_line_number)
{
    const auto run =
        semhost({"gui", probe(), "ProbeGui"}, "set number 1\nnotify number\nset number one\nnotify number\n");
    expectFailure(run, "semhost: script line 3: bad float value 'one'", "bad float");
    EXPECT_EQ(run.out, "sent 0 number 1\n");

    // These fail before any script line is run. Standard input is empty, so a session that did
    // start would end at once and show up as a missing failure.
    expectFailure(semhost({"gui", probe(), "ProbeGui", "--script", "/nonexistent/script"}, ""),
                  "cannot read the script", "missing script");
    expectFailure(semhost({"gui", probe(), "Probe"}, ""), "audio module", "audio module");
    expectFailure(semhost({"gui", probe(), "Nope"}, ""), "unknown module", "unknown module");
}

// --- packs by bare name, the version ---------------------------------------------------------------

// `program` with `arguments`, run in the folder `folder`.
Run runIn(const fs::path& folder, const fs::path& program, const std::vector<std::string>& arguments)
{
    // The change of folder comes first, so `program` must be an absolute path, while relative
    // names among the arguments are looked up in `folder`. If the change fails, && keeps the
    // program from running elsewhere. The output files lie in that folder too and are overwritten
    // by each later run there.
    std::string command = "cd " + quote(folder.string()) + " && " + quote(program.string());
    for (const auto& argument : arguments)
        command += " " + quote(argument);
    command += " >out.txt 2>err.txt </dev/null";
    Run run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readText(folder / "out.txt");
    run.err = readText(folder / "err.txt");
    return run;
}

TEST(SemhostPacks, a_bare_name_is_found_beside_semhost_and_in_the_installed_pack_folder)
{
    // An installed tree of its own: semhost in bin, the probe pack in the installed pack folder only.
    const auto dir = hosttest::scratchDir("cli-bare-names");
    const auto prefix = dir / "prefix";
    // The build gives the pack folder relative to bin. The path is normalised as text, so that no
    // .. is left in it: the folder can then be created before bin exists, and its text can be
    // compared with the one in the program's message.
    const auto installedPacks = (prefix / "bin" / SEMHOST_PACKDIR_FROM_BINDIR).lexically_normal();
    fs::create_directories(installedPacks);
    fs::create_directories(prefix / "bin");
    // A copy, not a link, so that the program finds its own folder inside the installed tree and
    // cannot see the packs that lie beside the built one.
    fs::copy_file(SEMHOST_PROGRAM, prefix / "bin" / "semhost");
    for (const char* file : {"host_probe.sem", "host_probe.json"})
        fs::copy_file(hosttest::binDir() / file, installedPacks / file);
    // A file in the current folder wins over the pack folders, as any path does.
    const auto work = dir / "work";
    fs::create_directories(work);
    // The file has the bare name without an extension, and its description is named after it with
    // .json added. This shows that an existing file is taken under exactly the name given.
    fs::copy_file(hosttest::binDir() / "host_probe.sem", work / "localprobe");
    fs::copy_file(hosttest::binDir() / "host_probe.json", work / "localprobe.json");

    const fs::path built = SEMHOST_PROGRAM;
    const fs::path installed = prefix / "bin" / "semhost";
    // `program` decides which folders are searched, and `pack` is looked up from the work folder.
    struct Case
    {
        const char* what;
        fs::path program;
        std::string pack;
        std::string expected; // in the output, or in the error when the run fails
        bool succeeds;
    };
    // The first two rows ask for the same name from two programs: the built one has the pack
    // beside it, the installed one has to look in the pack folder. The fourth row adds the
    // extension, which makes the name a path; the same file is in the pack folder, and it must
    // still not be found. The last row also pins the order of the folders in the message: bin
    // first.
    const Case cases[] = {
        {"beside the built program", built, "host_probe", "Probe\t0\n", true},
        {"in the installed pack folder", installed, "host_probe", "Probe\t0\n", true},
        {"a file of that name here", installed, "localprobe", "Probe\t0\n", true},
        {"a path is never searched for", installed, "host_probe.sem", "no pack file host_probe.sem", false},
        {"an unknown name names the folders searched", installed, "Nope",
         "no pack 'Nope' (Nope.sem) in " + (prefix / "bin").string() + ", " + installedPacks.string(), false},
    };
    for (const auto& c : cases)
    {
        const auto run = runIn(work, c.program, {"list", c.pack});
        if (c.succeeds)
        {
            EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
            EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.what << ": " << run.out;
        }
        else
            expectFailure(run, c.expected, c.what);
    }

    // A patch's packs are found in the same folders.
    hosttest::writeFile(
        work / "probe-patch.json",
        R"({ "pack": "host_probe", "length": 4, "modules": { "p": { "module": "Probe" } } })");
    // The patch gives the pack by its bare name and no --packs option, and runs the installed
    // program, so the pack can come only from the installed pack folder. The patch file itself is
    // found through the current folder.
    const auto patch = runIn(work, installed, {"patch", "probe-patch.json"});
    EXPECT_EQ(patch.status, 0) << patch.err;
}

TEST(SemhostVersion, both_programs_print_the_project_version)
{
    const auto run = semhost({"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The macro is a string literal, so the compiler joins it with the texts around it, and the
    // comparison covers the whole output including the final newline.
    EXPECT_EQ(run.out, "semhost " SEMHOST_VERSION "\n");
    const auto validate =
        runIn(hosttest::scratchDir("cli-version"), hosttest::binDir() / "semhost-validate", {"--version"});
    EXPECT_EQ(validate.status, 0) << validate.err;
    EXPECT_EQ(validate.out, "semhost-validate " SEMHOST_VERSION "\n");
}

// --- the real packs ------------------------------------------------------------------------------

fs::path realPack(const char* name)
{
    // The packs lie beside the test's other build products. They may not have been built, so most
    // tests that use one check that it exists and skip themselves otherwise.
    return hosttest::binDir() / name;
}

TEST(SemhostOnPacks, lists_the_dsp_pack_and_renders_a_dc_blocker_until_it_settles)
{
    const auto pack = realPack("OrvexDSPModules.sem");
    if (!fs::exists(pack))
        GTEST_SKIP() << pack << " is not built";
    const auto list = semhost({"list", pack.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("DC_Blocker\t0\n\t0\tInput\tin\taudio\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("Derivator\t0\n"), std::string::npos) << list.out;
    // A generator's level is what a user of it must know first.
    EXPECT_NE(list.out.find("\t3\tOutput\tout\taudio\n\t(levels: white noise uniform in -0.5 .. 0.5, pink "
                            "noise within about +-2.5 (+8 dBFS peak))\nOFF Delay\t0\n"),
              std::string::npos)
        << list.out;

    // A static 1.0 through R = 0.5 from rest: 1, 0.5, 0.25, ... exactly, down to the smallest denormal
    // and then 0.0 at sample 150, where the output settles. With denormals flushed, 2^-127 is already 0.
    const auto dir = hosttest::scratchDir("cli-dc");
    // The output at sample n is 2^-n. The smallest denormal float is 2^-149; half of that lies
    // midway between it and 0 and rounds to the even neighbour, 0, so sample 150 is the first
    // zero. The smallest normal float is 2^-126, so with flushing the zero comes at sample 127.
    for (const auto& [flush, settlesAt] : {std::pair{false, 150}, std::pair{true, 127}})
    {
        std::vector<std::string> arguments = {"run",
                                              pack.string(),
                                              "DC_Blocker",
                                              "--in",
                                              "Input=1",
                                              "--set",
                                              "Coefficient=0.5",
                                              "--length",
                                              "400",
                                              "--block",
                                              "64",
                                              "--out",
                                              "Output=" + (dir / "out.wav").string(),
                                              "--report",
                                              (dir / "report.json").string()};
        if (flush)
            arguments.push_back("--flush-denormals");
        const auto run = semhost(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto output = semhost::readAudioFile(dir / "out.wav").samples;
        ASSERT_EQ(output.size(), 400u);
        for (int n = 0; n < 400; ++n)
        {
            // ldexp gives the power of two exactly, denormals included, so the samples can be
            // compared for equality and no tolerance is needed. The first wrong sample ends the
            // test, as those after it would only repeat the failure.
            const float expected = n < settlesAt ? std::ldexp(1.0f, -n) : 0.0f;
            ASSERT_EQ(output[static_cast<std::size_t>(n)], expected) << "sample " << n << " flush " << flush;
        }
        const auto report = nlohmann::json::parse(readText(dir / "report.json"));
        // Pin 2 is the output. The report must say that it turned static at exactly the first zero
        // sample, not at the start or the end of the block which holds it.
        const auto settled = nlohmann::json{{"sample", settlesAt}, {"pin", 2}, {"streaming", false}};
        EXPECT_NE(std::find(report["streaming"].begin(), report["streaming"].end(), settled),
                  report["streaming"].end())
            << report["streaming"].dump();
        ASSERT_FALSE(report["sleep"].empty()) << "flush " << flush;
        // The module may go to sleep in the block where its output settled, but not in an earlier
        // one. Integer division finds that block's start: 150 / 64 * 64 is 128, and 127 / 64 * 64
        // is 64.
        EXPECT_GE(report["sleep"][0].get<int>(), settlesAt / 64 * 64);
    }

    // The derivator of a step read from a file: the step, then 0.0; static from the sample after the file.
    semhost::writeWavFile(dir / "step.wav", {0.0f, 0.0f, 1.0f, 1.0f}, 48000);
    const auto derivator = semhost(
        {"run", pack.string(), "Derivator", "--in", "0=" + (dir / "step.wav").string(), "--length", "9",
         "--block", "4", "--out", "1=" + (dir / "d.wav").string(), "--report", (dir / "d.json").string()});
    ASSERT_EQ(derivator.status, 0) << derivator.err;
    // Each output is the input less the one before it. The step from 0 to 1 gives 1 at sample 2.
    // At sample 4 the file is over and the input falls from 1 to 0.0, which gives -1. From sample
    // 5 on nothing changes any more.
    EXPECT_EQ(semhost::readAudioFile(dir / "d.wav").samples,
              (std::vector<float>{0, 0, 1, 0, -1, 0, 0, 0, 0}));
    const auto report = nlohmann::json::parse(readText(dir / "d.json"));
    // The last streaming entry must be the output, pin 1, turning static at sample 5: one sample
    // after the fall at the end of the file, once the difference is 0 for good.
    const auto settled = nlohmann::json{{"sample", 5}, {"pin", 1}, {"streaming", false}};
    EXPECT_EQ(report["streaming"].back(), settled) << report["streaming"].dump();

    // MinMaxIndex lists 3 inputs; asked for 8, the eighth holds the maximum.
    EXPECT_NE(list.out.find("MinMaxIndex\t0\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\t6\tInput 3\tin\taudio\n\t(3 audio inputs listed"), std::string::npos)
        << list.out;
    // The outputs give the position of an input, counted from 0, in steps of 0.1. Input 8 holds
    // the maximum and has position 7, so 7 * 0.1; Input 1 holds the minimum and has position 0.
    // All 100 samples must have the value, so the answer is there from the first sample on.
    const auto eight =
        semhost({"run", pack.string(), "MinMaxIndex", "--audio-inputs", "8", "--in", "Input 8=0.7", "--in",
                 "Input 1=-0.5", "--length", "100", "--out", "Maximum Index=" + (dir / "max.wav").string(),
                 "--out", "Minimum Index=" + (dir / "min.wav").string()});
    ASSERT_EQ(eight.status, 0) << eight.err;
    EXPECT_EQ(semhost::readAudioFile(dir / "max.wav").samples, std::vector<float>(100, 7.0f * 0.1f));
    EXPECT_EQ(semhost::readAudioFile(dir / "min.wav").samples, std::vector<float>(100, 0.0f));
    // The same module without --audio-inputs has the three inputs of its description, so a fourth
    // does not exist. This shows that the extra ones above came from the option.
    expectFailure(semhost({"run", pack.string(), "MinMaxIndex", "--in", "Input 4=1"}), "has no pin 'Input 4'",
                  "three inputs by default");

    expectFailure(semhost({"run", pack.string(), "DC_Blocker", "--set", "Coef=1"}), "has no pin 'Coef'",
                  "bad pin");
    expectFailure(semhost({"run", pack.string(), "DC_Blocker", "--in", "Output=1"}), "not an audio input",
                  "output as input");
}

TEST(SemhostOnPacks, drives_a_float_switch_from_a_script)
{
    const auto pack = realPack("WQ-GUI.sem");
    if (!fs::exists(pack))
        GTEST_SKIP() << pack << " is not built";
    // While selector is false a notify passes inputA on, and while it is true inputB. The script
    // then notifies the same selector value again and sets the output to nan, and neither gives a
    // line. A value put on the output goes back to the selected input, here inputB, and -0 must
    // keep its sign on the way.
    const auto run = semhost({"gui", pack.string(), "WQ-Switch-Float"}, "set inputA 1.5\n"
                                                                        "set inputB 2.5\n"
                                                                        "set selector false\n"
                                                                        "notify selector\n"
                                                                        "set selector true\n"
                                                                        "notify selector\n"
                                                                        "notify selector\n"
                                                                        "set output nan\n"
                                                                        "notify output\n"
                                                                        "set output -0\n"
                                                                        "notify output\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "sent 3 output 1.5\nsent 3 output 2.5\nsent 1 inputB -0\n");

    // A bool is written as true or false in a script. A number is refused, even 1, and the message
    // names the script line.
    const auto bad = semhost({"gui", pack.string(), "WQ-Switch-Float"}, "set selector 1\n");
    expectFailure(bad, "script line 1: bad bool value '1'", "bool literal");
}

TEST(SemhostOnPacks, drives_text_append_on_the_older_interface_with_extra_texts_made_on_demand)
{
    const auto pack = realPack("WQ-GUI.sem");
    if (!fs::exists(pack))
        GTEST_SKIP() << pack << " is not built";
    const auto list = semhost({"list", pack.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    // The made-on-demand pins are shown as one range and not one by one: 2 to 16385 are 16384
    // texts. The start of the next module follows directly, so nothing more is listed for this
    // one.
    EXPECT_NE(list.out.find("WQ-Text-Append\t1\n"
                            "\t0\ttextOut\tout\ttext\n"
                            "\t1\tfirstText\tin\ttext\n"
                            "\t2..16385\textraText\tin\ttext\t(created on demand, when first set)\n"
                            "WQ-"),
              std::string::npos)
        << list.out;

    // Pin 7 is not listed, but the description says it is a text made by the set, with 2 to 6.
    const auto run = semhost({"gui", pack.string(), "WQ-Text-Append"}, "set firstText \"A\"\n"
                                                                       "notify firstText\n"
                                                                       "set 7 \"word\"\n"
                                                                       "set 3 \"B\"\n"
                                                                       "notify 3\n"
                                                                       "set textOut \"hello big world\"\n"
                                                                       "notify textOut\n"
                                                                       "init\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Each extra text is joined with one blank before and one after it, even when it is empty.
    // With pin 7 set to word, the empty pins 2 to 6 give ten blanks, and one more stands before
    // word: eleven after A. With B on pin 3 there are three blanks before it and eight after. The
    // line with the eleven blanks has no notify of its own: the set of pin 7, which makes the
    // texts, sends it. A text put on textOut gives back its first word.
    EXPECT_EQ(run.out, "sent 0 textOut \"A\"\n"
                       "sent 0 textOut \"A           word \"\n"
                       "sent 0 textOut \"A   B        word \"\n"
                       "sent 1 firstText \"hello\"\n"
                       "sent 0 textOut \"hello   B        word \"\n");

    // One past the last index in the listed range, so the module itself refuses the set and the
    // program reports its answer.
    expectFailure(semhost({"gui", pack.string(), "WQ-Text-Append"}, "set 16386 \"x\"\n"),
                  "script line 1: set of pin 16386 answered -1", "beyond the bound");
    // Pin 8 lies inside the range, but a notify does not create a pin as a set does. Nothing has
    // set it, so there is nothing to notify.
    expectFailure(semhost({"gui", pack.string(), "WQ-Text-Append"}, "notify 8\n"),
                  "script line 1: notify of pin 8 answered -1", "not made yet");
}

// ------------------------------------------------------------------------------------------------
// semhost render

TEST(SemhostRender, paints_the_hatch_into_a_png_and_writes_its_calls)
{
    const auto pack = realPack("WQ-GUI.sem");
    const auto dir = hosttest::scratchDir("cli-render");
    // One value is set by the pin's name and one by its index, 11. The picture and the list of
    // drawing calls come from the same run, so the checks on the calls below describe the picture
    // as well.
    const auto run =
        semhost({"render", pack.string(), "WQ-Hatch2b", "--size", "200x100", "--set", "backAlpha=1", "--set",
                 "11=0.5", "--out", (dir / "hatch.png").string(), "--calls", (dir / "calls.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The eight bytes with which every PNG file begins. The picture's content is not compared
    // here; the calls stand for it.
    EXPECT_EQ(readText(dir / "hatch.png").rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "stray files left";

    const auto calls = nlohmann::json::parse(readText(dir / "calls.json"));
    EXPECT_EQ(calls["size"], nlohmann::json::parse("[200, 100]"));
    EXPECT_EQ(calls["desired"], nlohmann::json::parse("[200.0, 100.0]"));
    // Every pin notified, then initialise copying all thirteen again, then the first arrange.
    EXPECT_EQ(calls["invalidations"], 13 + 13 + 1);
    const auto& render = calls["render"];
    // The number of calls is checked with ASSERT, because the checks below use fixed positions.
    // The first call sets the clip to the whole 200 by 100 area, and the last, at index 46, takes
    // it away again, so the drawing is enclosed by the pair.
    ASSERT_EQ(render.size(), 47u);
    EXPECT_EQ(render[0],
              nlohmann::json::parse(R"({"call":"pushAxisAlignedClip","rect":[0.0,0.0,200.0,100.0]})"));
    EXPECT_EQ(render[5], nlohmann::json::parse(
                             R"({"call":"createSolidColorBrush","color":[0.415,0.0,0.5,1.0],"brush":2})"));
    EXPECT_EQ(render[45]["text"], "H 80");
    EXPECT_EQ(render[46]["call"], "popAxisAlignedClip");
}

// The drawing is in modules of the tool beside it, opened only to draw: a copy of semhost without
// them renders audio as ever, and a command that draws says which one is missing and writes nothing.
TEST(SemhostRender, without_the_drawing_modules_only_drawing_fails)
{
    const auto dir = hosttest::scratchDir("cli-no-drawing");
    const auto program = dir / "semhost";
    fs::copy_file(SEMHOST_PROGRAM, program);
    // Checks the set-up before anything is tried: both modules lie beside the built program and
    // neither beside the copy. Without this, a renamed module would make the test pass or fail for
    // the wrong reason.
    for (const auto* module : {"semhost-draw.so", "semhost-plot.so"})
    {
        ASSERT_TRUE(fs::exists(fs::path(SEMHOST_PROGRAM).parent_path() / module)) << module;
        ASSERT_FALSE(fs::exists(dir / module)) << module;
    }
    // A folder apart from the one that holds the copied program, so that a failed command can be
    // checked simply by the folder being empty.
    const auto out = dir / "out";
    fs::create_directory(out);

    const auto run = semhostAt(program.string(),
                               {"run", realPack("OrvexDSPModules.sem").string(), "DC_Blocker", "--length",
                                "64", "--in", "Input=0.25", "--out", "Output=" + (out / "dc.wav").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(semhost::readAudioFile(out / "dc.wav").samples.size(), 64u);
    // The audio file has served its purpose, and it must go: the checks after the failing commands
    // require the folder to be empty.
    fs::remove(out / "dc.wav");

    const struct
    {
        std::vector<std::string> arguments;
        const char* module;
    } drawing[] = {
        {{"render", realPack("WQ-GUI.sem").string(), "WQ-Hatch2b", "--size", "20x10", "--out",
          (out / "hatch.png").string()},
         "semhost-draw.so"},
        {{"patch", (fs::path(SEMHOST_EXAMPLES_DIR) / "demo.json").string(), "--packs",
          realPack("OrvexDSPModules.sem").parent_path().string(), "--output-dir", out.string()},
         "semhost-plot.so"},
    };
    for (const auto& [arguments, module] : drawing)
    {
        const auto failed = semhostAt(program.string(), arguments);
        EXPECT_EQ(failed.status, 1) << arguments[0];
        // The message must give the full path beside the copy that was run, so the modules are
        // looked for next to the running program and not where it was built.
        expectFailure(failed, "cannot load the drawing module " + (dir / module).string(), arguments[0]);
        EXPECT_NE(failed.err.find("it comes with semhost and draws the plots and PNG images"),
                  std::string::npos)
            << failed.err;
        EXPECT_TRUE(fs::is_empty(out)) << arguments[0] << ": nothing written";
    }
}

TEST(SemhostRender, bad_requests_exit_with_a_message_and_write_nothing)
{
    const auto pack = realPack("WQ-GUI.sem").string();
    const auto dir = hosttest::scratchDir("cli-render-bad");
    const auto png = (dir / "out.png").string();
    const auto json = (dir / "calls.json").string();
    // Each case has one thing wrong. Several name two output files of which only one is impossible
    // or badly named, so that a half-finished command would show as a file in the folder. The last
    // pair gives both outputs one file, once by the same text and once through a dot in the path,
    // so the comparison must go by the file and not by its spelling. 16385 is one above the
    // largest side.
    const struct
    {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"render", pack, "WQ-Nothing", "--size", "10x10", "--out", png}, "unknown module"},
        {{"render", pack, "WQ-Switch-Float", "--size", "10x10", "--out", png, "--calls", json},
         "module 'WQ-Switch-Float' does not draw"},
        {{"render", realPack("OrvexDSPModules.sem").string(), "DC_Blocker", "--size", "10x10", "--out", png},
         "is an audio module; it does not draw"},
        {{"render", pack, "WQ-Hatch2b", "--size", "0x10", "--out", png}, "bad --size '0x10'"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10", "--out", png}, "bad --size '10'"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x", "--out", png}, "bad --size"},
        {{"render", pack, "WQ-Hatch2b", "--size", "-5x10", "--out", png}, "bad --size"},
        {{"render", pack, "WQ-Hatch2b", "--size", "16385x10", "--out", png}, "1 to 16384 pixels each"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x99999999999999999999", "--out", png}, "bad --size"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--set", "showSize=yes", "--out", png},
         "--set showSize=yes"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--set", "gloss=1", "--out", png},
         "no pin 'gloss'"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--background", "12345", "--out", png},
         "bad --background"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--out", (dir / "missing" / "out.png").string(),
          "--calls", json},
         "cannot write"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--out", png, "--calls",
          (dir / "missing" / "c.json").string()},
         "cannot write"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--out", png, "--calls", png}, "the same file"},
        {{"render", pack, "WQ-Hatch2b", "--size", "10x10", "--out", png, "--calls",
          (dir / "." / "out.png").string()},
         "the same file"},
        {{"render", pack, "WQ-Hatch2b", "--out", png}, "--size is required"},
    };
    for (const auto& c : cases)
    {
        std::string context;
        for (const auto& argument : c.arguments)
            context += argument + " ";
        expectFailure(semhost(c.arguments), c.message, context);
        // Counted after each case, so the folder starts empty for the next one and a leftover is
        // reported with the command that made it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << context;
    }
}

// --- hostile input -------------------------------------------------------------------------------

// The names of everything in `dir`, to see that a refused run leaves it as it was.
std::vector<std::string> listing(const fs::path& dir)
{
    // Goes down into folders but not through links to folders. A path is made relative as text
    // alone, without resolving links, so a link shows under its own name and not as what it points
    // to.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).string()); // links as themselves
    // The order in which a folder is read is not specified, so two listings can be compared only
    // after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

// A copy of the DSP pack in its own folder, with its description changed by `edit`.
std::string editedDspPack(const fs::path& dir, const std::string& name,
                          const std::function<void(nlohmann::json& dcBlocker, nlohmann::json& all)>& edit)
{
    const auto folder = dir / name;
    fs::create_directories(folder);
    fs::copy_file(realPack("OrvexDSPModules.sem"), folder / "OrvexDSPModules.sem");
    // The description is read afresh for each copy, so the edits do not add up. `edit` gets the
    // DC_Blocker entry and the whole description; the rest of the text stays as it was apart from
    // its formatting, and the library is an exact copy. A refusal can therefore come only from the
    // edit.
    auto description = nlohmann::json::parse(readText(realPack("OrvexDSPModules.json")));
    for (auto& module : description["modules"])
        if (module["identifier"] == "DC_Blocker")
            edit(module, description);
    hosttest::writeFile(folder / "OrvexDSPModules.json", description.dump());
    return (folder / "OrvexDSPModules.sem").string();
}

// Every case a hostile user tried: one clear "semhost: " line naming what is wrong, an exit code below
// 128 (no signal), no hang, and the folder the outputs would go to left exactly as it was.
TEST(SemhostHostile, every_case_gets_one_clear_error_and_writes_nothing)
{
    const auto pack = realPack("OrvexDSPModules.sem");
    if (!fs::exists(pack))
        GTEST_SKIP() << pack << " is not built";
    const auto dir = hosttest::scratchDir("cli-hostile");
    const auto out = dir / "out";
    // A folder where some cases want to put a file. It is part of the listing taken before the
    // runs, so its removal would be noticed too.
    fs::create_directories(out / "a-directory");
    const std::string p = pack.string();
    const auto at = [&](const char* file) { return (out / file).string(); };

    // Libraries cut short: the headers promise more than the file holds.
    const auto whole = readText(pack);
    std::vector<std::string> cut;
    // Each length keeps the start of the library, so a check of the first bytes alone would accept
    // it. The description beside it is whole, which leaves the library as the one thing that is
    // wrong.
    for (const std::size_t size : {4096, 10000, 20000, 30000})
    {
        const auto folder = dir / ("cut-" + std::to_string(size));
        fs::create_directories(folder);
        hosttest::writeFile(folder / "OrvexDSPModules.sem", whole.substr(0, size));
        fs::copy_file(realPack("OrvexDSPModules.json"), folder / "OrvexDSPModules.json");
        cut.push_back((folder / "OrvexDSPModules.sem").string());
    }
    // Here the library and its description contradict each other: the module itself declares pin 0
    // as audio. The message must name the description file, as that is where the user can look.
    const auto floatInput =
        editedDspPack(dir, "float-input", [](auto& module, auto&) { module["pins"][0]["type"] = "float"; });
    // Position 2 in the list is the Output pin, so the library has an audio output that its
    // description does not mention.
    const auto noOutput =
        editedDspPack(dir, "no-output", [](auto& module, auto&) { module["pins"].erase(2); });
    // The largest 32-bit signed integer. Taken at its word, it would ask for more than two billion
    // pins to be listed.
    const auto hugeInputs =
        editedDspPack(dir, "huge-inputs", [](auto& module, auto&) { module["audioInputs"] = 2147483647; });
    // 2147483646 is one below the largest 32-bit signed integer. Audio inputs get the indices
    // after the declared pins, so adding two here would run past what the type can hold. The limit
    // on the index stops it before any such sum.
    const auto farIndex = editedDspPack(dir, "far-index",
                                        [](auto& module, auto&)
                                        {
                                            module["audioInputs"] = 2;
                                            module["pins"][1]["index"] = 2147483646;
                                        });
    // 1e39 is an ordinary number in JSON and in a double, but the largest float is about 3.4e38,
    // so it cannot become the default of a float pin.
    const auto hugeDefault =
        editedDspPack(dir, "huge-default", [](auto& module, auto&) { module["pins"][1]["default"] = 1e39; });
    // The length must be given, because the name holds a NUL byte at which a plain C string would
    // end. It has seven bytes: five for the letters and the NUL, and two that are the UTF-8 form
    // of the control character U+0085.
    const auto hiddenName = editedDspPack(dir, "hidden-name",
                                          [](auto& module, auto&)
                                          { module["pins"][1]["name"] = std::string("Co\0ef\xC2\x85", 7); });
    const auto fifoPack = editedDspPack(dir, "fifo", [](auto&, auto&) {});
    fs::remove(dir / "fifo" / "OrvexDSPModules.json");
    // Opening a FIFO for reading waits until somebody writes to it, and nobody does here. The
    // command must find out what the file is before it opens it in the ordinary way, or it hangs.
    ASSERT_EQ(mkfifo((dir / "fifo" / "OrvexDSPModules.json").c_str(), 0600), 0);
    const auto zeroPack = editedDspPack(dir, "zero", [](auto&, auto&) {});
    fs::remove(dir / "zero" / "OrvexDSPModules.json");
    // This file can be read without end, so reading it whole would fill the memory. It is reached
    // through a link, so the check must look at what the link leads to.
    fs::create_symlink("/dev/zero", dir / "zero" / "OrvexDSPModules.json");
    const auto script = dir / "a-script-folder";
    fs::create_directories(script);
    // A null device of the test's own (a FIFO without root), so that no system file is at stake.
    const auto device = dir / "null";
    // Making a device node needs privileges that an ordinary user does not have. The FIFO serves
    // as well, since the refusal expected below is the same for both: not a regular file.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    {
        ASSERT_EQ(mkfifo(device.c_str(), 0600), 0);
    }

    const std::vector<std::string> dc = {"run", p, "DC_Blocker", "--length", "100"};
    // Takes the base by value, so `dc` itself stays as it is and each case extends a copy.
    const auto with = [&](std::vector<std::string> base, const std::vector<std::string>& more)
    {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // The messages name the option as it was typed and the reason. A WAV file holds the rate as a
    // whole number, so 0.4 is too small; 3e9 is above 2147483647, and 4294967296 is 2^32, which
    // would become 0 if cut to 32 bits. Two names for one pin, such as Output and 2, count as the
    // same pin, and a path with .. in it counts as the file it leads to.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"list", cut[0]}, "is not a valid library"},
        {{"list", cut[1]}, "is not a valid library"},
        {{"list", cut[2]}, "is not a valid library"},
        {{"list", cut[3]}, "is not a valid library"},
        {{"run", floatInput, "DC_Blocker", "--length", "100", "--report", at("r.json")},
         "declares pin 0 as an audio input, but its description " + (dir / "float-input").string() +
             "/OrvexDSPModules.json lists pin 0 'Input' as float"},
        {{"run", noOutput, "DC_Blocker", "--length", "100", "--report", at("r.json")},
         "declares pin 2 as an audio output, which its description"},
        {with(dc, {"--out", "Output=" + at("a.wav"), "--out", "2=" + at("b.wav")}),
         "--out 2=" + at("b.wav") + ": pin 2 'Output' is already written by --out Output=" + at("a.wav")},
        {{"run", p, "MinMaxIndex", "--length", "100", "--out", "Minimum=" + at("a.wav"), "--out",
          "Maximum=" + (out / "a-directory" / ".." / "a.wav").string()},
         "is already written by --out Minimum=" + at("a.wav") + "; one output per file"},
        {with(dc, {"--out", "Output=" + at("x"), "--report", at("x")}), "the report needs a file of its own"},
        {with(dc, {"--rate", "1e12", "--out", "Output=" + at("r.wav")}), "bad --rate '1e12' for --out"},
        {with(dc, {"--rate", "3e9", "--out", "Output=" + at("r.wav")}), "bad --rate '3e9' for --out"},
        {with(dc, {"--rate", "4294967296", "--out", "Output=" + at("r.wav")}), "bad --rate '4294967296'"},
        {with(dc, {"--rate", "0.4", "--out", "Output=" + at("r.wav")}),
         "a WAV file holds a whole number of Hz from 1 to 2147483647"},
        {{"run", p, "DC_Blocker", "--length", "9223372036854775807"},
         "bad --length '9223372036854775807' (a whole number from 0 to 1099511627776 samples)"},
        {{"run", p, "DC_Blocker", "--length", "9223372036854775807", "--out", "Output=" + at("r.wav")},
         "bad --length"},
        {{"list", hugeInputs}, "\"audioInputs\" must be 0 to 64"},
        {{"list", farIndex}, "\"index\" must be 0 to 65535"},
        {{"list", fifoPack}, "not a regular file"},
        {{"list", zeroPack}, "not a regular file"},
        // Where the files cannot go, and why.
        {with(dc, {"--out", "Output=" + at("a-directory")}), "it is a directory"},
        {with(dc, {"--out", "Output=" + at("missing/r.wav")}), "there is no directory " + at("missing")},
        {with(dc, {"--out", "Output=" + device.string()}), device.string() + ": it is not a regular file"},
        {with(dc, {"--out", "Output=" + at("r.wav"), "--report", at("a-directory")}),
         "--report " + at("a-directory") + ": cannot write the report " + at("a-directory") +
             ": it is a directory"},
        // A value refused on the command line is refused as a description default too.
        {with(dc, {"--set", "Coefficient=1e39"}), "--set Coefficient=1e39: bad float value '1e39'"},
        {{"list", hugeDefault}, "bad float value '1e+39'"},
        {{"run", p, "NoiseGen", "--length", "10", "--set", "Noise Type=7"},
         "--set Noise Type=7: bad list value '7' (the items are 0 to 1)"},
        {with(dc, {"--set", "Coefficient=0.5@100"}),
         "--set Coefficient=0.5@100: sample 100 is past the end of the render (100 samples: 0 to 99)"},
        {with(dc, {"--in", "Input=1", "--in", "0=2"}),
         "--in 0=2: pin 0 'Input' is already fed by --in Input=1"},
        // An input file is opened, and refused, before any output file is made.
        {with(dc, {"--in", "Input=" + at("missing.wav"), "--out", "Output=" + at("r.wav"), "--report",
                   at("r.json")}),
         "--in Input=" + at("missing.wav") + ": cannot read the audio file " + at("missing.wav") + ": "},
        // Given but empty is not the same as not given.
        {with(dc, {"--report", ""}), "bad --report ''"},
        {{"run", p, "DC_Blocker", "--length", ""}, "bad --length ''"},
        {{"gui", probe(), "ProbeGui", "--script", ""}, "bad --script ''"},
        {{"gui", probe(), "ProbeGui", "--script", script.string()}, "it is a directory"},
        // Bytes a terminal would hide or choke on are shown as escapes.
        {with(dc, {"--set", "Co\x01"
                            "ef\xEF\xBB\xBF"
                            "f\xFF=1"}),
         "no pin 'Co\\x01ef\\u{feff}f\\xff'"},
        {{"run", hiddenName, "DC_Blocker", "--set", "Nope=1"}, "1 'Co\\x00ef\\u{0085}'"},
    };
    // Taken once for the whole table: every run must leave the folder like this, so it also holds
    // as the starting state of the next one.
    const auto before = listing(out);
    for (const auto& [arguments, message] : cases)
    {
        std::string context;
        for (std::size_t i = 2; i < arguments.size(); ++i)
            context += arguments[i] + " ";
        const auto run = semhost(arguments);
        expectFailure(run, message, context);
        // A single newline means a single line. It also proves that the control characters in the
        // last cases did not break the message into several.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << ": one line";
        EXPECT_EQ(listing(out), before) << context << ": nothing written";
    }
}

// A copy of the DSP pack in its own folder, beside a description given as text.
std::string dspPackDescribedBy(const fs::path& dir, const std::string& name, const std::string& description)
{
    const auto folder = dir / name;
    fs::create_directories(folder);
    fs::copy_file(realPack("OrvexDSPModules.sem"), folder / "OrvexDSPModules.sem");
    hosttest::writeFile(folder / "OrvexDSPModules.json", description);
    return (folder / "OrvexDSPModules.sem").string();
}

// JSON files built to hurt the reader, descriptions and patches alike: nesting deep enough to exhaust
// a recursive walk, numbers no double holds, keys given twice, and files so large that a reader slower
// than linear would take minutes. Each is refused with its file and place, and nothing is written.
TEST(SemhostHostile, huge_deep_and_strange_json_is_refused_with_its_place)
{
    const auto pack = realPack("OrvexDSPModules.sem");
    if (!fs::exists(pack))
        GTEST_SKIP() << pack << " is not built";
    const auto dir = hosttest::scratchDir("cli-hostile-json");
    const auto out = dir / "out";
    fs::create_directories(out);
    const auto packs = pack.parent_path().string();
    // The size is reserved first, so building a text of a million parts costs one allocation and
    // time in proportion to its length.
    const auto repeat = [](const std::string& part, std::size_t times)
    {
        std::string text;
        text.reserve(part.size() * times);
        for (std::size_t i = 0; i < times; ++i)
            text += part;
        return text;
    };
    // Valid JSON with nothing in it but depth: two levels give [[]]. A million of them make two
    // million bytes.
    const auto deep = [&](std::size_t levels) { return repeat("[", levels) + repeat("]", levels); };

    const auto description = readText(realPack("OrvexDSPModules.json"));
    // The last module listed again, after 100 000 others.
    std::string manyModules = R"({"pack": "OrvexDSPModules", "modules": [)";
    // The names run from M0 to M99999, and the line after the loop gives the last one again. A
    // search through all earlier modules for each new one would take billions of comparisons
    // before it found the pair.
    for (int m = 0; m < 100000; ++m)
        manyModules += R"({"identifier": "M)" + std::to_string(m) + R"(", "subtype": 0, "pins": []}, )";
    manyModules += R"({"identifier": "M99999", "subtype": 0, "pins": []}]})";

    const auto patchFile = [&](const std::string& name, const std::string& text)
    {
        const auto file = dir / (name + ".json");
        hosttest::writeFile(file, text);
        return file.string();
    };
    // The object is left open on purpose: the texts that use it add a set or an events list and
    // then close it with a brace of their own.
    const std::string dcModule = R"("dc": {"module": "DC_Blocker", "pack": "OrvexDSPModules")";
    // 150 000 keys in one object, the last one given again.
    std::string manyKeys = R"({"modules": {)" + dcModule + R"(, "set": {"Coefficient": 0.5}}}, "plots": {)";
    // The keys run from k0 to k149999, and the last one is then given once more. The patch is
    // refused for the repeated key, although the values are no plots either.
    for (int k = 0; k < 150000; ++k)
        manyKeys += "\"k" + std::to_string(k) + "\": 0, ";
    manyKeys += R"("k149999": 1}})";
    // 60 000 events, the last two on one sample.
    std::string manyEvents = R"({"length": 480000, "modules": {)" + dcModule + R"(, "events": [)";
    // The events stand on samples 0 to 59999, one each. The extra one gets position 60000 in the
    // list and falls on sample 59999 again, with another value, which is the place and the sample
    // that the message must name.
    for (int e = 0; e < 60000; ++e)
        manyEvents += R"({"at": )" + std::to_string(e) + R"(, "pin": "Coefficient", "value": 0.5}, )";
    manyEvents += R"({"at": 59999, "pin": "Coefficient", "value": 0.25}]}}})";

    // The expected places can be counted in the texts. In the second line of the overflow
    // description the number starts after one blank, the quoted key, a colon, a blank and a
    // bracket, so in column 14. In the patch, -1e400 starts in column 10. The repeated key of a
    // whole description is made by cutting off its last brace and adding a second pack entry.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        // Descriptions.
        {{"list", dspPackDescribedBy(dir, "deep",
                                     R"({"pack": "OrvexDSPModules", "modules": [{"identifier": "X",
              "subtype": 1, "pins": [], "onDemandPins": {"first": 0, "last": 1, "x": )" +
                                         deep(1000000) + "}}]}")},
         "OrvexDSPModules.json: modules[0].onDemandPins.x[0][0]"},
        {{"list", dspPackDescribedBy(dir, "deep-modules", R"({"pack": "x", "modules": )" + deep(65) + "}")},
         "nested deeper than 64 levels"},
        {{"list", dspPackDescribedBy(dir, "overflow", "{\"pack\": \"x\",\n \"modules\": [1e400]}")},
         "OrvexDSPModules.json: line 2, column 14: the number 1e400 is out of range"},
        {{"list", dspPackDescribedBy(dir, "long-integer",
                                     R"({"pack": "x", "modules": [{"identifier": "X", "subtype": )" +
                                         repeat("9", 400) + R"(, "pins": []}]})")},
         "the number 9999"},
        {{"list",
          dspPackDescribedBy(dir, "repeated-key",
                             description.substr(0, description.rfind('}')) + ", \"pack\": \"again\"}")},
         "OrvexDSPModules.json: top level: the key \"pack\" appears twice in one object"},
        {{"list", dspPackDescribedBy(dir, "repeated-pin-key",
                                     R"({"pack": "x", "modules": [{"identifier": "X", "subtype": 0,
                                         "pins": [{"index": 0, "index": 1}]}]})")},
         "modules[0].pins[0]: the key \"index\" appears twice in one object"},
        {{"list", dspPackDescribedBy(dir, "many-modules", manyModules)},
         "module 'M99999' (subtype 0) is described twice"},
        // Patches.
        {{"patch",
          patchFile("deep",
                    R"({"modules": {)" + dcModule + R"(, "set": {"Coefficient": )" + deep(1000000) + "}}}}"),
          "--packs", packs, "--output-dir", out.string()},
         "deep.json: modules.dc.set.Coefficient[0][0]"},
        {{"patch", patchFile("overflow", "{\"rate\": -1e400, \"modules\": {}}"), "--packs", packs,
          "--output-dir", out.string()},
         "overflow.json: line 1, column 10: the number -1e400 is out of range"},
        {{"patch", patchFile("many-keys", manyKeys), "--packs", packs, "--output-dir", out.string()},
         "many-keys.json: plots: the key \"k149999\" appears twice in one object"},
        {{"patch", patchFile("many-events", manyEvents), "--packs", packs, "--output-dir", out.string()},
         "many-events.json: modules.dc.events[60000].value: 'Coefficient' already has a value at sample "
         "59999"},
    };
    const auto before = listing(out);
    for (const auto& [arguments, message] : cases)
    {
        // Names the last folder and the file only. The descriptions all have the same file name
        // and differ in their folder, while the patches differ in the file name.
        const auto context = arguments[0] + " " + fs::path(arguments[1]).parent_path().filename().string() +
                             "/" + fs::path(arguments[1]).filename().string();
        const auto run = semhost(arguments);
        // Exactly 1, which is stricter than expectFailure(): running out of stack would end the
        // program by a signal instead.
        EXPECT_EQ(run.status, 1) << context;
        expectFailure(run, message, context);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << context << ": one line";
        EXPECT_EQ(listing(out), before) << context << ": nothing written";
    }
}

// A link is followed, dangling or not: the file it names is written, the link stays, no .partial is left.
TEST(SemhostHostile, files_named_through_a_link_are_written_where_it_points)
{
    const auto dir = hosttest::scratchDir("cli-links");
    // Both links point to files that do not exist yet. The first target is relative and counts
    // from the link's own folder, the second is absolute.
    fs::create_symlink("real.wav", dir / "link.wav");
    fs::create_symlink(dir / "real.json", dir / "link.json");
    const auto run =
        semhost({"run", probe(), "Probe", "--length", "3", "--out", "Output=" + (dir / "link.wav").string(),
                 "--report", (dir / "link.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(semhost::readAudioFile(dir / "real.wav").samples.size(), 3u);
    EXPECT_NE(readText(dir / "real.json").find("\"streaming\""), std::string::npos);
    // Two links and two files, and nothing else. A writer that replaced the link would leave no
    // real.wav, and one that left its temporary would add a fifth name.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.json", "link.wav", "real.json", "real.wav"}));
}

// The library's side of one capture per output: render() refuses a pin asked for twice.
TEST(SemhostHostile, render_refuses_an_output_captured_twice_and_a_length_past_its_limit)
{
    // This test calls the library and not the program, since the program checks the same things
    // earlier, while reading its options.
    semhost::Pack pack(hosttest::probePack());
    semhost::RenderRequest twice;
    twice.length = 4;
    twice.outputs = {4};
    // Pin 4 is asked for in both ways a request offers: collected into the result through
    // `outputs`, and handed over block by block to a function through `streams`. The function does
    // nothing, because the render must be refused before it is called.
    twice.streams[4] = [](const float*, std::int32_t) {};
    EXPECT_THROW(semhost::render(pack, "Probe", twice), semhost::Error);

    semhost::RenderRequest endless;
    endless.length = semhost::maximumRenderLength + 1;
    // A try block in place of EXPECT_THROW, because the text of the error is checked too. If the
    // length were accepted the render would practically never come back, so a failure here may
    // look like a hang.
    try
    {
        semhost::render(pack, "Probe", endless);
        ADD_FAILURE() << "rendered past the limit";
    }
    catch (const semhost::Error& error)
    {
        EXPECT_NE(std::string(error.what()).find("bad length"), std::string::npos) << error.what();
    }
}

// Code no check can see into (a pack's own initialiser, a module's process call, a finaliser it
// leaves for the program's exit) that crashes ends every command that loads the pack with one line
// naming the pack and what was being done, and exit code 1, never with a bare signal; nothing it was
// writing is left behind, and what the command printed before the crash reaches its file.
TEST(SemhostCrash, a_pack_that_crashes_ends_the_command_with_one_line_naming_it)
{
    // Commands that crash half way write into `dir`, which must look untouched at the end.
    // Commands whose work is finished when the crash comes write into `done`, where their files
    // must be kept.
    const auto dir = hosttest::scratchDir("crash");
    const auto done = dir / "done";
    fs::create_directories(done);
    const auto initialiser = (hosttest::binDir() / "crash_in_initialiser.sem").string();
    const auto process = (hosttest::binDir() / "crash_in_process.sem").string();
    const auto atExit = (hosttest::binDir() / "crash_at_exit.sem").string();
    const auto scribbling = (hosttest::binDir() / "crash_scribbling.sem").string();
    // The patches come with a length of 256 and the runs with 64, which lets the check at the end
    // tell their files apart. The three patch files themselves are part of the final listing.
    hosttest::writeFile(dir / "crash.json", R"({"pack": "crash_in_process", "length": 256,
        "modules": {"crash": {"module": "CrashesInProcess"}},
        "outputs": [{"file": "out.wav", "from": "crash.Output"}]})");
    hosttest::writeFile(dir / "scribble.json", R"({"pack": "crash_scribbling", "length": 256,
        "modules": {"crash": {"module": "CrashesInProcess"}},
        "outputs": [{"file": "out.wav", "from": "crash.Output"}]})");
    hosttest::writeFile(dir / "exit.json", R"({"pack": "crash_at_exit", "length": 256,
        "modules": {"copy": {"module": "CrashesInProcess"}},
        "outputs": [{"file": "patch.wav", "from": "copy.Output"}]})");
    // Middle parts of the message. Each stops after the signal's name with the bracket still open;
    // the comparison below puts the pack's path in front and the rest of the bracket behind.
    const std::string loading = " crashed while loading the pack (SIGSEGV";
    const std::string processing = " crashed while processing module 'CrashesInProcess' (SIGSEGV";
    const std::string ending =
        " crashed as the program ended, in code or data it left behind when it was unloaded (SIGSEGV";
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps run's session on a stack of its own, out of the module's reach.
    const std::string overRecord = processing;
#else
    const std::string overRecord =
        " crashed, after writing over the host's record of what it was doing (SIGSEGV";
#endif
    const std::string listed = "CrashesInProcess\t0\n\t0\tInput\tin\taudio\n\t1\tOutput\tout\taudio\n";
    // `pack` is the file the message must name. In the patch cases it does not stand in the
    // command: the patch gives the bare name and --packs the folder.
    struct Case
    {
        std::vector<std::string> arguments;
        std::string pack, doing;
        std::string printed; // on standard output before the crash
    };
    const Case cases[] = {
        {{"list", initialiser}, initialiser, loading, ""},
        {{"run", initialiser, "CrashesInProcess"}, initialiser, loading, ""},
        {{"gui", initialiser, "CrashesInProcess"}, initialiser, loading, ""},
        {{"render", initialiser, "CrashesInProcess", "--size", "8x8", "--out", (dir / "x.png").string()},
         initialiser,
         loading,
         ""},
        {{"run", process, "CrashesInProcess", "--length", "64", "--out",
          "Output=" + (dir / "x.wav").string()},
         process,
         processing,
         ""},
        {{"patch", (dir / "crash.json").string(), "--packs", hosttest::binDir().string(), "--output-dir",
          dir.string()},
         process,
         processing,
         ""},
        // What the host knew of the call is written over first (run keeps its session on the stack,
        // patch its modules' on the heap): the pack is named by where it crashed.
        {{"run", scribbling, "CrashesInProcess", "--length", "64", "--out",
          "Output=" + (dir / "x.wav").string()},
         scribbling,
         overRecord,
         ""},
        {{"patch", (dir / "scribble.json").string(), "--packs", hosttest::binDir().string(), "--output-dir",
          dir.string()},
         scribbling,
         processing,
         ""},
        // The command's work is done when the finaliser crashes: its lines and files are kept.
        {{"list", atExit}, atExit, ending, listed},
        {{"run", atExit, "CrashesInProcess", "--length", "64", "--out",
          "Output=" + (done / "run.wav").string()},
         atExit,
         ending,
         ""},
        {{"patch", (dir / "exit.json").string(), "--packs", hosttest::binDir().string(), "--output-dir",
          done.string()},
         atExit,
         ending,
         "wrote " + (done / "patch.wav").string() + "\n"},
    };
    for (const auto& c : cases)
    {
        const auto run = semhost(c.arguments);
        const std::string context = c.arguments[0] + " " + c.arguments[1];
        EXPECT_EQ(run.status, 1) << context << ": " << run.err;
        // The whole error text is compared, not a part of it, so neither a second line nor a
        // message from a library or the shell may come with it.
        EXPECT_EQ(run.err, "semhost: the pack " + c.pack + c.doing + ", an invalid memory access)\n")
            << context;
        // patch prints its timing first, and the time differs from run to run, so the comparison
        // starts after the first newline. If the crash came before anything was printed there is
        // no newline: find gives npos, adding 1 wraps it to 0, and the empty text is compared as
        // it stands.
        if (c.arguments[0] == "patch")
            EXPECT_EQ(run.out.substr(run.out.find('\n') + 1), c.printed) << context; // after the timing line
        else
            EXPECT_EQ(run.out, c.printed) << context;
    }
    // Nothing was left in the folder, not even a temporary; the finished commands' files are whole.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The three patch files and the folder for finished work are what the test made itself. x.wav,
    // x.png and out.wav, which the crashing commands were to write, must not be there.
    EXPECT_EQ(left, (std::vector<std::string>{"crash.json", "done", "exit.json", "scribble.json"}));
    for (const char* file : {"run.wav", "patch.wav"})
        EXPECT_EQ(semhost::readAudioFile(done / file).samples.size(),
                  file == std::string("run.wav") ? 64u : 256u)
            << file;
}

// Damaged pack code can leave the host something to trip over in its own code (a pointer it frees,
// a block whose bookkeeping was written over), where neither the fault's code nor its memory names
// the pack: the command still ends with one line that names the pack it ran, and exit code 1. The
// fixture's bad pointer is freed as the program ends, when the command's work is done and kept.
TEST(SemhostCrash, a_crash_in_the_host_after_a_pack_ran_names_the_pack)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reports the bad free itself";
#else
    const auto dir = hosttest::scratchDir("crash-host");
    const auto pack = (hosttest::binDir() / "crash_in_host.sem").string();
    hosttest::writeFile(dir / "host.json", R"({"pack": "crash_in_host", "length": 256,
        "modules": {"copy": {"module": "CrashesInProcess"}},
        "outputs": [{"file": "patch.wav", "from": "copy.Output"}]})");
    // One command that prints and two that write files. The crash comes from the same pack each
    // time and after the work, so the same line is expected from all three.
    const std::vector<std::vector<std::string>> commands = {
        {"list", pack},
        {"run", pack, "CrashesInProcess", "--length", "64", "--out", "Output=" + (dir / "run.wav").string()},
        {"patch", (dir / "host.json").string(), "--packs", hosttest::binDir().string(), "--output-dir",
         dir.string()},
    };
    const std::string line =
        "semhost: crashed in its own code, after running the pack " + pack +
        ", which may have damaged the host's memory (SIGSEGV, an invalid memory access)\n";
    for (const auto& arguments : commands)
    {
        const auto run = semhost(arguments);
        EXPECT_EQ(run.status, 1) << arguments[0] << ": " << run.err;
        EXPECT_EQ(run.err, line) << arguments[0];
    }
    // The exit code is 1 although the files are complete: the crash at the end is reported and the
    // finished work stays.
    EXPECT_EQ(semhost::readAudioFile(dir / "run.wav").samples.size(), 64u);
    EXPECT_EQ(semhost::readAudioFile(dir / "patch.wav").samples.size(), 256u);
#endif
}

// --- what a command writes ----------------------------------------------------------------------

// Everything under `dir`, byte for byte: files with their contents, links with their targets, folders,
// and anything else by kind, so that a refused command is seen to leave it exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    // A map from relative name to content, so two snapshots compare without sorting, whatever
    // order the folder was read in.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
        const auto name = entry.path().lexically_relative(dir).string();
        // Links must be asked about first, because the questions after this one look through a
        // link at its target: a link to a file would be recorded as the file, and a change of the
        // link would go unseen.
        if (entry.is_symlink())
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[name] = "folder";
        else if (entry.is_regular_file())
        {
            // Short files as they are, for a readable failure; long ones by size and hash.
            const auto text = readText(entry.path());
            // The hash only has to agree within one run of the tests, since both snapshots are
            // taken by the same process. FIFOs and devices get a fixed word in the last branch and
            // are not opened, as reading them could wait for ever.
            entries[name] =
                "file " + (text.size() <= 100 ? text
                                              : std::to_string(text.size()) + " bytes, hash " +
                                                    std::to_string(std::hash<std::string>{}(text)));
        }
        else
            entries[name] = "special";
    }
    return entries;
}

// `body` goes in after the modules and must be one or more JSON members without a comma at the
// end. The patch renders 1000 samples from a DC_Blocker called dc, so the cases can refer to
// dc.Output and dc.Input.
std::string dspPatch(const std::string& body)
{
    return R"({ "pack": "OrvexDSPModules", "length": 1000, "modules": { "dc": { "module": "DC_Blocker" } }, )" +
           body + " }";
}

const std::string oneOutput = R"("outputs": [ { "file": "a.wav", "from": "dc.Output" } ])";

// A folder for one case: out/ (where it writes), secret/victim.wav (what no case may touch), and the
// patch, if any, at p.json.
struct Scene
{
    fs::path root;
    fs::path out;
    fs::path victim;
    // Writes the patch into the scene's root, beside out/ and not in it. A second call with the
    // same name replaces the first file, so tests with several patches give names of their own.
    std::string patch(const std::string& json, const std::string& name = "p.json") const
    {
        hosttest::writeFile(root / name, json);
        return (root / name).string();
    }
};

// Builds the folders and the file that must survive. `name` becomes part of the scratch folder's
// name, so cases with different names do not share a folder.
Scene scene(const std::string& name)
{
    Scene made;
    made.root = hosttest::scratchDir("policy-" + name);
    made.out = made.root / "out";
    fs::create_directories(made.out);
    fs::create_directories(made.root / "secret");
    made.victim = made.root / "secret" / "victim.wav";
    hosttest::writeFile(made.victim, "precious");
    return made;
}

// Every way a command could be made to write where it must not, or to lose what was there: one
// "semhost:" line, exit code 1, and the whole folder exactly as it was.
TEST(SemhostHostile, every_output_refusal_leaves_the_folder_exactly_as_it_was)
{
    if (!fs::exists(realPack("OrvexDSPModules.sem")) || !fs::exists(realPack("WQ-GUI.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto dsp = realPack("OrvexDSPModules.sem").string();
    const auto gui = realPack("WQ-GUI.sem").string();
    // 65 times the same signal, one more than a plot takes. The limit counts the entries, not the
    // different signals.
    std::string manySignals;
    for (int n = 0; n < 65; ++n)
        manySignals += std::string(n ? "," : "") + "\"dc.Output\"";
    // The set-up is a function because the paths are known only once the scene exists. It makes
    // the links and files a case needs and returns the command; the loop below calls it before it
    // takes the first snapshot.
    struct Case
    {
        const char* name;
        std::function<std::vector<std::string>(const Scene&)> setup; // makes the files, gives the command
        std::string message;
    };
    const auto patchInto = [](const Scene& at, const std::string& json, std::vector<std::string> more = {})
    {
        std::vector<std::string> command{"patch", at.patch(json), "--output-dir", at.out.string()};
        command.insert(command.end(), more.begin(), more.end());
        return command;
    };
    const std::vector<Case> cases{
        {"a link in the output folder to a file outside",
         [&](const Scene& at)
         {
             fs::create_symlink(at.victim, at.out / "a.wav");
             return patchInto(at, dspPatch(oneOutput));
         },
         "a.wav is a link to "},
        {"a folder link in the output folder to a folder outside",
         [&](const Scene& at)
         {
             // The target counts from the folder the link is in, out/, so ../secret is the scene's
             // secret folder. The output's own text has no .. in it: only the link leads out.
             fs::create_symlink("../secret", at.out / "sub");
             return patchInto(
                 at, dspPatch(R"("outputs": [ { "file": "sub/victim.wav", "from": "dc.Output" } ])"));
         },
         "sub is a link to ../secret, outside the folder"},
        {"an output and a plot of one file",
         [&](const Scene& at)
         {
             return patchInto(
                 at,
                 dspPatch(oneOutput + R"(, "plots": [ { "file": "./a.wav", "signals": ["dc.Output"] } ])"));
         },
         "it is the same file as the audio file"},
        {"--plot on an output through a link inside the folder",
         [&](const Scene& at)
         {
             // b.png leads to a.wav, which is the patch's audio output. Both names lie inside the
             // folder, so the reason for the refusal is that two outputs would meet in one file.
             fs::create_symlink("a.wav", at.out / "b.png");
             return patchInto(at, dspPatch(oneOutput), {"--plot", "b.png"});
         },
         "--plot: cannot write the plot"},
        {"an output name with a control byte",
         [&](const Scene& at) {
             return patchInto(
                 at, dspPatch(R"("outputs": [ { "file": "a\u001b[2J.wav", "from": "dc.Output" } ])"));
         },
         "holds a control character"},
        {"a plot of more signals than one image holds",
         [&](const Scene& at) {
             return patchInto(
                 at, dspPatch(R"("plots": [ { "file": "p.png", "signals": [)" + manySignals + "] } ]"));
         },
         "plots[0].signals: names 65 signals; one plot draws at most 64"},
        {"--plot with more signals than one image holds",
         [&](const Scene& at)
         {
             auto command = patchInto(at, dspPatch(oneOutput), {"--plot", "p.png"});
             for (int n = 0; n < 65; ++n)
                 command.insert(command.end(), {"--signal", "dc.Output"});
             return command;
         },
         "--plot: 65 signals; one plot draws at most 64"},
        {"render into a FIFO",
         [&](const Scene& at)
         {
             // EXPECT and not ASSERT, since an ASSERT leaves its function with a plain return,
             // which a function that returns a value does not allow.
             EXPECT_EQ(mkfifo((at.out / "fifo").c_str(), 0600), 0);
             return std::vector<std::string>{
                 "render", gui, "WQ-Hatch2b", "--size", "8x8", "--out", (at.out / "fifo").string()};
         },
         "it is not a regular file (a device, a FIFO or a socket is never replaced)"},
        {"render with its calls into a directory",
         [&](const Scene& at)
         {
             // The picture could be written without trouble, but the calls cannot, as their name
             // is taken by a folder. Neither may appear.
             fs::create_directories(at.out / "d");
             return std::vector<std::string>{"render",
                                             gui,
                                             "WQ-Hatch2b",
                                             "--size",
                                             "8x8",
                                             "--out",
                                             (at.out / "x.png").string(),
                                             "--calls",
                                             (at.out / "d").string()};
         },
         "cannot write the calls file " + std::string("")},
        {"a GUI patch that does not settle, with a log there already",
         [&](const Scene& at)
         {
             // The module turns 0 to 1 into 1 to 0, and its output is joined to its own input:
             // 0.25 gives 0.75, that gives 0.25 again, and so on without end. The earlier log must
             // keep its text although the command was told to write there.
             hosttest::writeFile(at.out / "gui.log", "the earlier log\n");
             return std::vector<std::string>{
                 "patch", at.patch(R"({ "pack": "WQ-GUI", "modules": { "flip": { "module": "WQ-Rescale2",
                     "set": { "inStart": 0, "inEnd": 1, "outStart": 1, "outEnd": 0 } } },
                     "connections": [ { "from": "flip.valueOut", "to": "flip.valueIn" } ],
                     "actions": [ { "set": "flip.valueIn", "value": 0.25 } ] })"),
                 "--log", (at.out / "gui.log").string()};
         },
         "the values did not settle"},
        {"a patch that fails after its render, into folders it made",
         [&](const Scene& at)
         {
             // The audio part of this patch can be rendered, and the failure comes from the same
             // endless exchange of values as above. By then the command may have made new/folder
             // and made/deeper, so it has to remove the folders as well as the files.
             hosttest::writeFile(at.out / "a.wav", "the earlier render");
             return std::vector<std::string>{"patch",
                                             at.patch(R"({ "pack": "OrvexDSPModules", "length": 1000,
                     "modules": { "dc": { "module": "DC_Blocker" },
                                  "flip": { "module": "WQ-Rescale2", "pack": "WQ-GUI",
                                            "set": { "inStart": 0, "inEnd": 1, "outStart": 1, "outEnd": 0 } } },
                     "connections": [ { "from": "flip.valueOut", "to": "flip.valueIn" } ],
                     "outputs": [ { "file": "made/deeper/a.wav", "from": "dc.Output" } ],
                     "actions": [ { "set": "flip.valueIn", "value": 0.25 } ] })"),
                                             "--output-dir",
                                             (at.out / "new" / "folder").string(),
                                             "--plot",
                                             "made/p.png"};
         },
         "the values did not settle"},
        {"an output folder under a regular file",
         [&](const Scene& at)
         {
             hosttest::writeFile(at.out / "file", "a file");
             return std::vector<std::string>{"patch", at.patch(dspPatch(oneOutput)), "--output-dir",
                                             (at.out / "file" / "sub").string()};
         },
         ": Not a directory"},
        {"a source outside the patch's folder",
         [&](const Scene& at)
         {
             semhost::writeWavFile(at.root / "secret" / "s.wav", {1.0f, 2.0f}, 48000);
             fs::create_directories(at.root / "patch");
             // The source is a readable WAV file given by its absolute path. The patch lies in a
             // folder of its own, so that secret/ is outside the folder that sources may come
             // from.
             hosttest::writeFile(
                 at.root / "patch" / "p.json",
                 dspPatch(R"("sources": { "v": { "file": ")" + (at.root / "secret" / "s.wav").string() +
                          R"(" } }, "connections": [ { "from": "v", "to": "dc.Input" } ], )" + oneOutput));
             return std::vector<std::string>{"patch", (at.root / "patch" / "p.json").string(), "--output-dir",
                                             at.out.string()};
         },
         "is outside the folder"},
        {"a source through a link out of the patch's folder",
         [&](const Scene& at)
         {
             semhost::writeWavFile(at.root / "secret" / "s.wav", {1.0f, 2.0f}, 48000);
             fs::create_directories(at.root / "patch");
             // Here the text of the source is a plain name in the patch's own folder, and only the
             // link behind it leads out. The check must look at where the name ends up.
             fs::create_symlink("../secret/s.wav", at.root / "patch" / "voice.wav");
             hosttest::writeFile(
                 at.root / "patch" / "p.json",
                 dspPatch(
                     R"("sources": { "v": { "file": "voice.wav" } }, "connections": [ { "from": "v", "to": "dc.Input" } ], )" +
                     oneOutput));
             return std::vector<std::string>{"patch", (at.root / "patch" / "p.json").string(), "--output-dir",
                                             at.out.string()};
         },
         "is outside the folder"},
        {"a rate no WAV header holds",
         [&](const Scene& at)
         {
             return patchInto(at, R"({ "pack": "OrvexDSPModules", "rate": 44100.5, "length": 100,
                 "modules": { "dc": { "module": "DC_Blocker" } }, )" +
                                      oneOutput + "}");
         },
         "rate: 44100.5 Hz cannot be written to the outputs: a WAV file holds a whole number of Hz"},
        {"block buffers past the limit",
         [&](const Scene& at)
         {
             std::string modules;
             // 130 modules with two buffers each are 260 buffers. One buffer of 1048576 floats
             // takes 4 MB, so they need 1040 MB, a little over the limit of 1024 MB. The length is
             // only 10 samples, so the size of the block is what counts.
             for (int n = 0; n < 130; ++n)
                 modules += std::string(n ? ", " : "") + "\"dc" + std::to_string(n) +
                            "\": { \"module\": \"DC_Blocker\" }";
             return patchInto(
                 at, R"({ "pack": "OrvexDSPModules", "block": 1048576, "length": 10, "modules": { )" +
                         modules + " }, " + R"("outputs": [ { "file": "a.wav", "from": "dc0.Output" } ] })");
         },
         "the block buffers would take 1040 MB (260 buffers of 1048576 samples); a patch may take at most "
         "1024 MB"},
        {"run into a device",
         [&](const Scene& at)
         {
             // A null device of the test's own, so that no system file is at stake if the refusal fails.
             if (mknod((at.out / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
             {
                 EXPECT_EQ(mkfifo((at.out / "null").c_str(), 0600), 0) << "mknod needs root: a FIFO instead";
             }
             return std::vector<std::string>{
                 "run", dsp, "DC_Blocker", "--length", "10", "--out", "Output=" + (at.out / "null").string()};
         },
         "it is not a regular file"},
        {"render into a device",
         [&](const Scene& at)
         {
             if (mknod((at.out / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
             {
                 EXPECT_EQ(mkfifo((at.out / "null").c_str(), 0600), 0);
             }
             return std::vector<std::string>{
                 "render", gui, "WQ-Hatch2b", "--size", "8x8", "--out", (at.out / "null").string()};
         },
         "it is not a regular file"},
    };
    for (const auto& c : cases)
    {
        // The position in the table names the scene's folder. This needs `c` to be a reference
        // into `cases`; a copy would have an address of its own and give no usable number.
        const auto at = scene(std::to_string(&c - cases.data()));
        const auto command = c.setup(at);
        // The order matters: the set-up makes the files that belong to the case, the snapshot
        // records them, and only then does the command run. The comparison covers the whole root,
        // so it includes the patch and the victim as well as out/.
        const auto before = snapshot(at.root);
        const auto run = semhost(command);
        expectFailure(run, c.message, c.name);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ(snapshot(at.root), before) << c.name << ": " << run.err;
    }
}

// A name someone planted where the old temporaries were made is never written through, and a link the
// user names on the command line is followed by every writer alike: the link stays, its file is written.
TEST(SemhostHostile, planted_temporaries_are_never_written_and_named_links_are_followed_alike)
{
    if (!fs::exists(realPack("OrvexDSPModules.sem")) || !fs::exists(realPack("WQ-GUI.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto dsp = realPack("OrvexDSPModules.sem").string();
    const auto gui = realPack("WQ-GUI.sem").string();
    struct Case
    {
        const char* name;
        std::function<std::vector<std::string>(const Scene&)> setup;
        std::vector<std::string> written; // under out/, through the links
    };
    const std::vector<Case> cases{
        {"run, planted",
         [&](const Scene& at)
         {
             // The links sit under the output's name with .partial added. A writer that opened
             // such a name as its temporary would write through the link into the victim file.
             fs::create_symlink(at.victim, at.out / "r.wav.partial");
             fs::create_symlink(at.victim, at.out / "r.json.partial");
             return std::vector<std::string>{"run",
                                             dsp,
                                             "DC_Blocker",
                                             "--length",
                                             "10",
                                             "--out",
                                             "Output=" + (at.out / "r.wav").string(),
                                             "--report",
                                             (at.out / "r.json").string()};
         },
         {"r.wav", "r.json"}},
        {"patch, planted",
         [&](const Scene& at)
         {
             fs::create_symlink(at.victim, at.out / "a.wav.partial");
             fs::create_symlink(at.victim, at.out / "p.png.partial");
             return std::vector<std::string>{
                 "patch", at.patch(dspPatch(oneOutput)), "--output-dir", at.out.string(), "--plot", "p.png"};
         },
         {"a.wav", "p.png"}},
        {"render, planted",
         [&](const Scene& at)
         {
             // The same trap for the picture. The link must still be there afterwards, so the
             // command may not clear it away either.
             fs::create_symlink(at.victim, at.out / "x.png.partial");
             return std::vector<std::string>{
                 "render", gui, "WQ-Hatch2b", "--size", "8x8", "--out", (at.out / "x.png").string()};
         },
         {"x.png"}},
        {"render through links named on the command line",
         [&](const Scene& at)
         {
             // One relative and one absolute target, neither of which exists yet. The command line
             // is the user's own word, so these links are followed, and the new files appear under
             // the names they lead to.
             fs::create_symlink("real.png", at.out / "link.png");
             fs::create_symlink(at.out / "real.json", at.out / "link.json");
             return std::vector<std::string>{"render",
                                             gui,
                                             "WQ-Hatch2b",
                                             "--size",
                                             "8x8",
                                             "--out",
                                             (at.out / "link.png").string(),
                                             "--calls",
                                             (at.out / "link.json").string()};
         },
         {"real.png", "real.json"}},
        {"patch through links named on the command line",
         [&](const Scene& at)
         {
             fs::create_symlink("real.png", at.out / "link.png");
             fs::create_symlink("real.log", at.out / "link.log");
             return std::vector<std::string>{"patch",        at.patch(dspPatch(oneOutput)),
                                             "--output-dir", at.out.string(),
                                             "--plot",       (at.out / "link.png").string()};
         },
         {"a.wav", "real.png"}},
        {"patch through a link that stays inside the output folder",
         [&](const Scene& at)
         {
             // A link found in the output folder is allowed when its target stays inside that
             // folder. The file is then written as takes/real.wav, and a.wav remains a link.
             fs::create_directories(at.out / "takes");
             fs::create_symlink("takes/real.wav", at.out / "a.wav");
             return std::vector<std::string>{"patch", at.patch(dspPatch(oneOutput)), "--output-dir",
                                             at.out.string()};
         },
         {"takes/real.wav"}},
    };
    for (const auto& c : cases)
    {
        const auto at = scene("written-" + std::to_string(&c - cases.data()));
        const auto command = c.setup(at);
        // Not const, because the files that were meant to change are taken out of both snapshots
        // below, and what is left must be equal.
        auto before = snapshot(at.root);
        const auto run = semhost(command);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(readText(at.victim), "precious") << c.name;
        auto after = snapshot(at.root);
        for (const auto& file : c.written)
        {
            const auto name = "out/" + file;
            // Looking up a missing name in the map adds an empty entry, so an output that was not
            // written fails here and shows as empty in the message. One that was written as a link
            // or a folder fails as well.
            EXPECT_EQ(after[name].rfind("file ", 0), 0u) << c.name << ": " << name << " is " << after[name];
            // The text "file " has five characters, so a longer entry means that the file has some
            // content.
            EXPECT_GT(after[name].size(), 5u) << c.name << ": " << name << " is empty";
            after.erase(name);
            before.erase(name);
        }
        EXPECT_EQ(after, before) << c.name << ": only the outputs changed; links and planted names stay";
    }
}

// Given but empty is not the same as not given, in every command.
TEST(SemhostHostile, empty_option_values_are_refused_in_every_command)
{
    if (!fs::exists(realPack("WQ-GUI.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto at = scene("empty");
    const auto patch = at.patch(dspPatch(oneOutput));
    const auto gui = realPack("WQ-GUI.sem").string();
    // In each case the option under test and its empty value are the last two words, which is how
    // the loop finds the option's name. What stands before them is complete, so the empty value is
    // the reason for the refusal.
    const std::vector<std::vector<std::string>> cases{
        {"patch", patch, "--length", ""},
        {"patch", patch, "--output-dir", ""},
        {"patch", patch, "--plot", ""},
        {"patch", patch, "--log", ""},
        {"patch", patch, "--packs", ""},
        {"patch", patch, "--sources-from", ""},
        {"patch", patch, "--plot", "p.png", "--signal", ""},
        {"render", gui, "WQ-Hatch2b", "--size", "8x8", "--out", "x.png", "--calls", ""},
        {"render", gui, "WQ-Hatch2b", "--size", "8x8", "--out", "x.png", "--background", ""},
    };
    const auto before = snapshot(at.root);
    for (const auto& command : cases)
    {
        const auto option = command[command.size() - 2];
        const auto run = semhost(command);
        expectFailure(run, "bad " + option + " '' (an empty value", command[0] + " " + option);
        EXPECT_EQ(snapshot(at.root), before) << option;
    }
}

// Text from a file or the command line, repeated on a terminal: cut when it is long, escaped always.
TEST(SemhostHostile, repeated_text_is_cut_and_escaped)
{
    if (!fs::exists(realPack("OrvexDSPModules.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto at = scene("messages");
    const std::string huge(100000, 'x');
    // A terminal's escape sequence, then the bulk: shown escaped, and cut.
    const std::string hostile = "\x1b[2J" + huge;
    // The escape sequence is 4 bytes long, so with the 100000 letters the whole text has 100004.
    // The cut is made after 256 bytes of the original: 4 from the sequence and 252 letters. The
    // escape byte is then shown as four characters, so the printed text is a little longer than
    // 256.
    const std::string shown = "\\x1b[2J" + std::string(252, 'x'); // its first 256 bytes
    // The same text as a JSON string with its quotes, ready to be put into a patch as a key or a
    // value. The escape byte is written as an escape there, so the JSON itself is valid.
    const auto quoted = nlohmann::json(hostile).dump();
    // A description with one change, to be listed. `name` becomes the folder of the copy, so each
    // case needs a different one.
    const auto describedAs = [&](const char* name, const std::function<void(nlohmann::json&)>& edit)
    {
        return std::vector<std::string>{
            "list", editedDspPack(at.root, name, [&](auto& module, auto&) { edit(module); })};
    };
    const auto patched = [&](const char* name, const std::string& json)
    {
        return std::vector<std::string>{"patch", at.patch(json, std::string(name) + ".json"), "--output-dir",
                                        at.out.string()};
    };
    const auto dc = [](const std::string& name)
    { return "\"" + name + "\": { \"module\": \"DC_Blocker\" }"; };
    // A module with 2000 more pins than the pack's own: a list of them is counted past the first few.
    const auto manyPins = [](nlohmann::json& module)
    {
        // The indices 10 to 2009 make 2000 pins. They are correct in themselves; the hint added
        // after them names a pin that does not exist, and the message about it lists the pins
        // there are.
        for (int n = 10; n < 2010; ++n)
            module["pins"].push_back({{"index", n},
                                      {"name", "Extra " + std::to_string(n)},
                                      {"direction", "in"},
                                      {"type", "float"}});
        module["validate"] = {{"settleWith", {{"Nope", 1}}}};
    };
    // `most` bounds the whole error text. The default of 2000 bytes leaves room for the cut text
    // to appear more than once, yet is far below the 100000 bytes of the original. The list of
    // pins has a limit of its own and overrides it.
    struct Case
    {
        const char* name;
        std::vector<std::string> command;
        std::string message;
        std::size_t most = 2000; // bytes of the whole message
    };
    // The byte counts in the messages are those of the whole text, so they can be worked out: a
    // pack name with .sem added has 100008, a path of ../ and the letters 100003, a name with one
    // letter in front 100001, and so does a 1 followed by 100000 zeros.
    const std::vector<Case> cases{
        {"a long --set value",
         {"run", realPack("OrvexDSPModules.sem").string(), "DC_Blocker", "--set", "Coefficient=" + huge},
         "...' (100000 bytes)"},
        {"a long time in a patch",
         {"patch",
          at.patch(
              R"({ "pack": "OrvexDSPModules", "modules": { "dc": { "module": "DC_Blocker" } }, "length": ")" +
                  huge + "\" }",
              "time.json"),
          "--output-dir", at.out.string()},
         "... (100000 bytes)\" is not a time"},
        {"a long pin name in a patch",
         {"patch",
          at.patch(dspPatch(R"("connections": [ { "from": "dc.)" + huge + R"(", "to": "dc.Input" } ])"),
                   "pin.json"),
          "--output-dir", at.out.string()},
         "has no pin 'xxx"},
        // What a patch names, wherever a message repeats it.
        {"a module's name in its place",
         patched("place", R"({ "pack": "OrvexDSPModules", "modules": { )" + quoted +
                              R"(: { "module": "DC_Blocker", "bogus": 1 } } })"),
         "modules." + shown + "... (100004 bytes): unknown key \"bogus\""},
        {"an unknown key", patched("key", dspPatch(quoted + ": 1")),
         "unknown key \"" + shown + "... (100004 bytes)\" (expected"},
        {"an unknown module",
         patched("identifier",
                 R"({ "pack": "OrvexDSPModules", "modules": { "dc": { "module": )" + quoted + " } } }"),
         "unknown module '" + shown + "...' (100004 bytes) in"},
        {"an unknown pack",
         patched("pack", R"({ "pack": )" + quoted + R"(, "modules": { "dc": { "module": "DC_Blocker" } } })"),
         "no pack '" + shown + "...' (100004 bytes) (" + shown + "... (100008 bytes)) in"},
        {"an unknown module in a connection",
         patched("from",
                 dspPatch(R"("connections": [ { "from": ")" + huge + R"(.Output", "to": "dc.Input" } ])")),
         "no module '" + std::string(256, 'x') + "...' (100000 bytes) in the patch"},
        {"neither a source nor a pin",
         patched("neither",
                 dspPatch(R"("connections": [ { "from": )" + quoted + R"(, "to": "dc.Input" } ])")),
         "'" + shown + "...' (100004 bytes) is neither a source nor"},
        {"an output outside the folder",
         patched("outside",
                 dspPatch(R"("outputs": [ { "file": "../)" + huge + R"(", "from": "dc.Output" } ])")),
         "\"../" + std::string(253, 'x') + "... (100003 bytes)\" must be a file name inside"},
        {"a cycle of long names",
         patched("cycle", R"({ "pack": "OrvexDSPModules", "modules": { )" + dc("a" + huge) + ", " +
                              dc("b" + huge) + R"( }, "connections": [ { "from": "a)" + huge +
                              R"(.Output", "to": "b)" + huge + R"(.Input" }, { "from": "b)" + huge +
                              R"(.Output", "to": "a)" + huge + R"(.Input" } ] })"),
         "connections[1]: closes a cycle without a delay (a" + std::string(255, 'x') +
             "... (100001 bytes) -> b"},
        {"a name given twice",
         patched("twice", R"({ "pack": "OrvexDSPModules", "sources": { )" + quoted +
                              R"(: { "silence": true } }, "modules": { )" + quoted +
                              R"(: { "module": "DC_Blocker" } } })"),
         "the name '" + shown + "...' (100004 bytes) is already used"},
        {"a key twice in the JSON", patched("json-twice", dspPatch(quoted + ": 1, " + quoted + ": 2")),
         "the key \"" + shown + "... (100004 bytes)\" appears twice in one object"},
        {"a number out of range", patched("number", dspPatch(R"("rate": 1)" + std::string(100000, '0'))),
         "the number 1" + std::string(255, '0') + "... (100001 bytes) is out of range"},
        {"a string the JSON cannot hold", patched("string", R"({ "pack": ")" + huge + "\x01\" }"),
         "...' (100009 bytes))"},
        // What a description names.
        {"a pin's direction", describedAs("direction", [&](auto& m) { m["pins"][1]["direction"] = hostile; }),
         "\"direction\" must be \"in\" or \"out\", not \"" + shown + "... (100004 bytes)\""},
        {"a pin's unit", describedAs("unit", [&](auto& m) { m["pins"][1]["unit"] = hostile; }),
         "\"unit\" '" + shown + "...' (100004 bytes) is none of"},
        {"a module's identifier",
         describedAs("identifier",
                     [&](auto& m)
                     {
                         m["identifier"] = hostile;
                         // The identifier alone would be accepted. The wrong subtype brings about
                         // a message that has to repeat it.
                         m["subtype"] = 7;
                     }),
         "'" + shown + "...' (100004 bytes) \"subtype\" must be 0, 1 or 2"},
        {"a pin name twice",
         describedAs("pin-twice", [&](auto& m) { m["pins"][0]["name"] = m["pins"][1]["name"] = hostile; }),
         "lists pin name '" + shown + "...' (100004 bytes) twice"},
        {"a hint's key",
         describedAs("hint",
                     [&](auto& m) {
                         m["validate"] = {{hostile, true}};
                     }),
         "has the unknown key \"" + shown + "... (100004 bytes)\""},
        {"a long list of pins", describedAs("many-pins", manyPins), " more)",
         2 * semhost::maximumListedBytes},
    };
    for (const auto& c : cases)
    {
        const auto run = semhost(c.command);
        expectFailure(run, c.message, c.name);
        // The message must contain the expected piece and still be short, so this catches a
        // message that repeats the text a second time uncut.
        EXPECT_LT(run.err.size(), c.most) << c.name << ": the value is repeated whole";
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos)
            << c.name << ": a control byte reached the terminal";
    }

    // Names from a description and from a patch, on standard output.
    const auto escaping = editedDspPack(
        at.root, "escaping", [](auto& module, auto&) { module["pins"][1]["name"] = "Co\x1b[31mef"; });
    const auto listed = semhost({"list", escaping});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\t1\tCo\\x1b[31mef\tin\tfloat\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
    // U+202E turns the direction of the text that follows, which can make a name look like
    // another. It is allowed in the file's name, and the line that reports the file shows it as an
    // escape.
    const auto wrote = semhost(
        {"patch", at.patch(dspPatch(R"("outputs": [ { "file": "a\u202eviw.wav", "from": "dc.Output" } ])")),
         "--output-dir", at.out.string()});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    EXPECT_NE(wrote.out.find("wrote " + (at.out / "a\\u{202e}viw.wav").string() + "\n"), std::string::npos)
        << wrote.out;
}

// semhost started with `arguments`, not waited for; its standard error into `errors` (when given) and
// everything else it prints into files of a scratch folder.
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& errors = {})
{
    // Counted apart from semhostAt() and kept in another folder, so the two ways to start the
    // program do not touch each other's files.
    static int counter = 0;
    static const auto dir = hosttest::scratchDir("cli-spawned");
    const auto stem = dir / std::to_string(++counter);
    const std::string output = stem.string() + ".out";
    const std::string error = errors.empty() ? stem.string() + ".err" : errors.string();
    // This vector owns the texts. argv below holds pointers into them, so it must not grow or
    // change until the child has been started.
    std::vector<std::string> all{SEMHOST_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    // posix_spawn finds the end of the arguments by a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both files are emptied when they are opened, so a file used for several children holds the
    // words of the latest only. Standard input is not redirected and stays that of the tests.
    posix_spawn_file_actions_addopen(&files, 2, error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    // No shell in between: the returned number is that of the program itself, so a signal sent to
    // it reaches it directly and waitpid gives its own status. The caller has to wait for the
    // child.
    EXPECT_EQ(posix_spawn(&child, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    return child;
}

// Looks in the subfolders too, because a patch puts its files, and so its temporaries, into
// folders it has just made. Only the last extension counts.
bool holdsTemporary(const fs::path& dir)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".partial")
            return true;
    return false;
}

// An interrupted render, of a single module or of a patch: the earlier file as it was, no temporary,
// no folder it made, and the process ends as the signal ends it.
TEST(SemhostHostile, an_interrupted_render_leaves_the_earlier_file_and_no_temporary)
{
    if (!fs::exists(realPack("OrvexDSPModules.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto at = scene("interrupt");
    hosttest::writeFile(at.out / "a.wav", "the earlier render");
    // 1099511627776 samples, the largest length allowed, so the render is certain to be still
    // going when the signal arrives.
    const auto endless = at.patch(R"({ "pack": "OrvexDSPModules", "length": 1099511627776,
        "modules": { "noise": { "module": "NoiseGen" } },
        "outputs": [ { "file": "a.wav", "from": "noise.Output" } ] })");
    const std::vector<std::pair<int, std::vector<std::string>>> cases{
        {SIGINT,
         {"run", realPack("OrvexDSPModules.sem").string(), "NoiseGen", "--length", "1099511627776", "--out",
          "Output=" + (at.out / "a.wav").string()}},
        {SIGTERM, {"patch", endless, "--output-dir", at.out.string()}},
        {SIGINT, {"patch", endless, "--output-dir", (at.out / "made" / "here").string()}},
    };
    for (const auto& [signal, command] : cases)
    {
        const auto before = snapshot(at.root);
        const pid_t child = spawn(command);
        // Half way: once the render has its temporary and has written into it.
        for (int wait = 0; wait < 1000 && !holdsTemporary(at.out); ++wait)
            ::usleep(5000);
        ASSERT_TRUE(holdsTemporary(at.out)) << command[0] << ": no temporary was made";
        ::usleep(100000);
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The process must have been ended by the signal and not have returned an exit code of its
        // own, so that whoever started it can see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << command[0] << ": status " << status;
        // For the third case this includes the folders made and here, which the command had
        // created for its output and must take away again.
        EXPECT_EQ(snapshot(at.root), before) << command[0] << " " << strsignal(signal);
    }
}

// A pack that hangs while it loads (code no check can see into) is not given a time limit; an interrupt
// stops the command with one line naming the pack and what it was doing, ends it as the signal does,
// and leaves the folder exactly as it was.
TEST(SemhostHostile, an_interrupt_while_a_pack_hangs_in_loading_names_it_and_changes_nothing)
{
    const auto at = scene("hang");
    hosttest::writeFile(at.out / "a.wav", "the earlier render");
    const auto hanging = (hosttest::binDir() / "hang_in_initialiser.sem").string();
    // The name in the patch is the pack's bare name; the file is found through --packs. A patch
    // loads its packs before it renders, so the earlier a.wav is not yet being replaced when the
    // pack hangs.
    const auto patch = at.patch(R"({ "pack": "hang_in_initialiser", "length": 64,
        "modules": { "copy": { "module": "CrashesInProcess" } },
        "outputs": [ { "file": "a.wav", "from": "copy.Output" } ] })");
    const std::vector<std::pair<int, std::vector<std::string>>> cases{
        {SIGINT, {"list", hanging}},
        {SIGINT,
         {"run", hanging, "CrashesInProcess", "--length", "64", "--out",
          "Output=" + (at.out / "a.wav").string()}},
        {SIGTERM,
         {"patch", patch, "--packs", hosttest::binDir().string(), "--output-dir",
          (at.out / "made").string()}},
    };
    // Beside the scene's root and not in it, so that the error file does not appear in the
    // snapshots.
    const auto errors = at.root / ".." / "hang.err";
    for (const auto& [signal, command] : cases)
    {
        const auto before = snapshot(at.root);
        const pid_t child = spawn(command, errors);
        // Once the pack says it is waiting in its initialiser.
        const std::string waiting = "hang_in_initialiser: waiting\n";
        // Up to 2000 looks 5 ms apart, about 10 seconds. The text must be complete, newline
        // included, so that the signal does not arrive before the pack has begun to wait. Until
        // the file exists, readText() gives an empty string and the loop goes on.
        for (int wait = 0; wait < 2000 && readText(errors) != waiting; ++wait)
            ::usleep(5000);
        ASSERT_EQ(readText(errors), waiting) << command[0] << ": the pack did not start loading";
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << command[0] << ": status " << status;
        // The whole error output: the pack's own line first, then the one from the program. The
        // name of the signal in it must be the one that was sent, so the table uses both.
        EXPECT_EQ(readText(errors), waiting + "semhost: interrupted (" +
                                        (signal == SIGINT ? "SIGINT" : "SIGTERM") + ") inside the pack " +
                                        hanging + ", while loading the pack\n")
            << command[0];
        EXPECT_EQ(snapshot(at.root), before) << command[0];
    }
}

// Several processes writing one output at once: each makes a whole file of its own, the last rename
// wins, and what stays is exactly one of their renders.
TEST(SemhostHostile, processes_writing_one_output_leave_one_whole_render)
{
    if (!fs::exists(realPack("OrvexDSPModules.sem")))
        GTEST_SKIP() << "the packs are not built";
    const auto at = scene("concurrent");
    // The value of the static input depends on `n`, so the writers' files differ in their samples,
    // while their size is the same. A file mixed from two of them would be seen by its content
    // only.
    const auto command = [&](int n, const fs::path& file)
    {
        return std::vector<std::string>{"run",
                                        realPack("OrvexDSPModules.sem").string(),
                                        "DC_Blocker",
                                        "--length",
                                        "300000",
                                        "--in",
                                        "Input=" + std::to_string(n + 1),
                                        "--out",
                                        "Output=" + file.string()};
    };
    constexpr int writers = 4;
    std::vector<std::string> renders;
    // Each render is made once alone, under a name of its own, and its bytes are kept. They are
    // the only contents accepted for the shared file later.
    for (int n = 0; n < writers; ++n)
    {
        const auto reference = at.root / ("reference-" + std::to_string(n) + ".wav");
        ASSERT_EQ(semhost(command(n, reference)).status, 0);
        renders.push_back(readText(reference));
    }
    for (int round = 0; round < 3; ++round)
    {
        // All writers of a round are started before the first is waited for, so that their renders
        // overlap. Which one finishes last is left open, and the three rounds give different
        // orders a chance.
        std::vector<pid_t> children;
        for (int n = 0; n < writers; ++n)
            children.push_back(spawn(command(n, at.out / "one.wav")));
        for (const auto child : children)
        {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        const auto left = readText(at.out / "one.wav");
        // The file must equal one of the references byte for byte. Any of them will do, since the
        // order of the processes is not fixed.
        EXPECT_NE(std::find(renders.begin(), renders.end(), left), renders.end())
            << "round " << round << ": " << left.size() << " bytes, none of the renders";
        // one.wav must be the single entry in the folder, so each process has removed or renamed
        // the temporary it wrote.
        EXPECT_EQ(snapshot(at.out).size(), 1u) << "round " << round << ": a temporary was left";
    }
}

} // namespace
