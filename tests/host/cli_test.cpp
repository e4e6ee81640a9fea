// semhost end to end: the program as a user runs it, on the probe pack and on the real packs.
#include "host_test_support.h"

#include "semhost/audio_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace
{

namespace fs = std::filesystem;

struct Run
{
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& argument)
{
    std::string quoted = "'";
    for (char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

Run semhost(const std::vector<std::string>& arguments, const std::string& input = "")
{
    static int counter = 0;
    static const auto dir = hosttest::scratchDir("cli-io");
    const auto stem = dir / std::to_string(++counter);
    hosttest::writeFile(stem.string() + ".in", input);
    std::string command = quote(SEMHOST_PROGRAM);
    for (const auto& argument : arguments)
        command += " " + quote(argument);
    command += " <" + quote(stem.string() + ".in") + " >" + quote(stem.string() + ".out") + " 2>" +
               quote(stem.string() + ".err");
    Run run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readText(stem.string() + ".out");
    run.err = readText(stem.string() + ".err");
    return run;
}

std::string probe()
{
    return hosttest::probePack().string();
}

void expectFailure(const Run& run, const std::string& message, const std::string& context)
{
    EXPECT_NE(run.status, 0) << context;
    EXPECT_LT(run.status, 128) << context << ": crashed";
    EXPECT_EQ(run.err.rfind("semhost: ", 0), 0u) << context << ": " << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << context << ": " << run.err;
}

TEST(SemhostList, lists_every_registered_module_with_its_pins)
{
    const auto run = semhost({"list", probe()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Probe\t0\n"
                           "\t0\tInput\tin\taudio\n"
                           "\t1\tLevel\tin\tfloat\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\t8\tInput 2\tin\taudio\n"
                           "\t(2 audio inputs listed; run --audio-inputs N lists N instead)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("(0 audio inputs"), std::string::npos)
        << "only where the description gives a count";
    EXPECT_NE(run.out.find("Unlisted\t0\n\t(not described)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ProbeGui\t2\n\t0\tnumber\tin\tfloat\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Ghost"), std::string::npos) << "only registered modules are listed";
}

TEST(SemhostList, bad_pack_files_exit_with_a_message)
{
    const auto dir = hosttest::scratchDir("cli-bad-packs");
    hosttest::writeFile(dir / "text.sem", "not a library");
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
    semhost::writeWavFile(dir / "in.wav", {0.5f, -0.5f, 0.25f}, 48000);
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
    EXPECT_EQ(output.samples, (std::vector<float>{1, 1, 2, 2, 3, 3, 4})); // the probe's call count

    const auto report = nlohmann::json::parse(readText(dir / "report.json"));
    EXPECT_EQ(report["streaming"], nlohmann::json::parse(R"([{"sample": 0, "pin": 4, "streaming": true}])"));
    EXPECT_EQ(report["sleep"], nlohmann::json::array());
    // The probe echoes each event as a control output: value hex = kind, extraData flag, bytes.
    std::vector<std::pair<std::int64_t, std::int32_t>> echoed;
    for (const auto& control : report["controls"])
        if (control["pin"] != 2000)
            echoed.emplace_back(control["sample"], control["pin"]);
    const std::vector<std::pair<std::int64_t, std::int32_t>> expected = {
        {0, -1}, {0, 0}, {0, 7}, {0, 8}, {0, 2}, {0, 3}, {0, 5}, {0, 1}, {3, 0}, {3, 1}, {6, 5}};
    EXPECT_EQ(echoed, expected) << report["controls"].dump();
}

TEST(SemhostRun, bad_input_exits_with_a_message_and_no_crash)
{
    const auto dir = hosttest::scratchDir("cli-run-bad");
    semhost::writeWavFile(dir / "in.wav", {0.5f}, 48000);
    hosttest::writeFile(dir / "noise.wav", "RIFF, but not really");
    const auto stereoPath = dir / "stereo.wav";
    {
        // Written by hand: writeWavFile only writes mono.
        std::ofstream file(stereoPath, std::ios::binary);
        const auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
        const auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
        file.write("RIFF", 4);
        put32(36 + 8);
        file.write("WAVEfmt ", 8);
        put32(16);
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
        {{"run", probe(), "Probe", "--rate", "0"}, "bad sample rate"},
        {{"run", probe(), "Probe", "--rate", "fast"}, "bad sample rate"},
        {{"run", probe(), "Probe", "--rate", "nan"}, "bad sample rate"},
        {{"run", probe(), "Probe", "--block", "0"}, "bad block size"},
        {{"run", probe(), "Probe", "--block", "1.5"}, "bad block size"},
        {{"run", probe(), "Probe", "--length", "-1"}, "bad length"},
        {{"run", probe(), "Probe", "--length", "ten"}, "bad length"},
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
    };
    for (const auto& [arguments, message] : cases)
    {
        std::string context;
        for (std::size_t i = 2; i < arguments.size(); ++i)
            context += arguments[i] + " ";
        expectFailure(semhost(arguments), message, context);
    }
}

TEST(SemhostGui, runs_a_script_from_a_file_or_standard_input)
{
    const auto dir = hosttest::scratchDir("cli-gui");
    const std::string script = "set number 2.5\nnotify number\nset words \"\\u00e9\"\nnotify words\ninit\n";
    hosttest::writeFile(dir / "s.txt", script);
    const std::string expected = "sent 0 number 2.5\nsent 1 words \"\xC3\xA9\"\nsent 99 - hex:01\n";

    const auto fromFile = semhost({"gui", probe(), "ProbeGui", "--script", (dir / "s.txt").string()});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, expected);
    const auto fromStdin = semhost({"gui", probe(), "ProbeGui"}, script);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, expected);

    const auto defaults = semhost({"gui", probe(), "ProbeGui", "--defaults"}, "notify words\n");
    EXPECT_EQ(defaults.out, "sent 1 words \"hi\"\n");
}

TEST(SemhostGui, a_bad_line_stops_the_session_with_its_line_number)
{
    const auto run =
        semhost({"gui", probe(), "ProbeGui"}, "set number 1\nnotify number\nset number one\nnotify number\n");
    expectFailure(run, "semhost: script line 3: bad float value 'one'", "bad float");
    EXPECT_EQ(run.out, "sent 0 number 1\n");

    expectFailure(semhost({"gui", probe(), "ProbeGui", "--script", "/nonexistent/script"}, ""),
                  "cannot read the script", "missing script");
    expectFailure(semhost({"gui", probe(), "Probe"}, ""), "audio module", "audio module");
    expectFailure(semhost({"gui", probe(), "Nope"}, ""), "unknown module", "unknown module");
}

// --- the real packs ------------------------------------------------------------------------------

fs::path realPack(const char* name)
{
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

    // A static 1.0 through R = 0.5 from rest: 1, 0.5, 0.25, ... exactly, down to the smallest denormal
    // and then 0.0 at sample 150, where the output settles. With denormals flushed, 2^-127 is already 0.
    const auto dir = hosttest::scratchDir("cli-dc");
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
            const float expected = n < settlesAt ? std::ldexp(1.0f, -n) : 0.0f;
            ASSERT_EQ(output[static_cast<std::size_t>(n)], expected) << "sample " << n << " flush " << flush;
        }
        const auto report = nlohmann::json::parse(readText(dir / "report.json"));
        const auto settled = nlohmann::json{{"sample", settlesAt}, {"pin", 2}, {"streaming", false}};
        EXPECT_NE(std::find(report["streaming"].begin(), report["streaming"].end(), settled),
                  report["streaming"].end())
            << report["streaming"].dump();
        ASSERT_FALSE(report["sleep"].empty()) << "flush " << flush;
        EXPECT_GE(report["sleep"][0].get<int>(), settlesAt / 64 * 64);
    }

    // The derivator of a step read from a file: the step, then 0.0; static from the sample after the file.
    semhost::writeWavFile(dir / "step.wav", {0.0f, 0.0f, 1.0f, 1.0f}, 48000);
    const auto derivator = semhost(
        {"run", pack.string(), "Derivator", "--in", "0=" + (dir / "step.wav").string(), "--length", "9",
         "--block", "4", "--out", "1=" + (dir / "d.wav").string(), "--report", (dir / "d.json").string()});
    ASSERT_EQ(derivator.status, 0) << derivator.err;
    EXPECT_EQ(semhost::readAudioFile(dir / "d.wav").samples,
              (std::vector<float>{0, 0, 1, 0, -1, 0, 0, 0, 0}));
    const auto report = nlohmann::json::parse(readText(dir / "d.json"));
    const auto settled = nlohmann::json{{"sample", 5}, {"pin", 1}, {"streaming", false}};
    EXPECT_EQ(report["streaming"].back(), settled) << report["streaming"].dump();

    // MinMaxIndex lists 3 inputs; asked for 8, the eighth holds the maximum.
    EXPECT_NE(list.out.find("MinMaxIndex\t0\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\t6\tInput 3\tin\taudio\n\t(3 audio inputs listed"), std::string::npos)
        << list.out;
    const auto eight =
        semhost({"run", pack.string(), "MinMaxIndex", "--audio-inputs", "8", "--in", "Input 8=0.7", "--in",
                 "Input 1=-0.5", "--length", "100", "--out", "Maximum Index=" + (dir / "max.wav").string(),
                 "--out", "Minimum Index=" + (dir / "min.wav").string()});
    ASSERT_EQ(eight.status, 0) << eight.err;
    EXPECT_EQ(semhost::readAudioFile(dir / "max.wav").samples, std::vector<float>(100, 7.0f * 0.1f));
    EXPECT_EQ(semhost::readAudioFile(dir / "min.wav").samples, std::vector<float>(100, 0.0f));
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
    EXPECT_EQ(run.out, "sent 0 textOut \"A\"\n"
                       "sent 0 textOut \"A           word \"\n"
                       "sent 0 textOut \"A   B        word \"\n"
                       "sent 1 firstText \"hello\"\n"
                       "sent 0 textOut \"hello   B        word \"\n");

    expectFailure(semhost({"gui", pack.string(), "WQ-Text-Append"}, "set 16386 \"x\"\n"),
                  "script line 1: set of pin 16386 answered -1", "beyond the bound");
    expectFailure(semhost({"gui", pack.string(), "WQ-Text-Append"}, "notify 8\n"),
                  "script line 1: notify of pin 8 answered -1", "not made yet");
}

// ------------------------------------------------------------------------------------------------
// semhost render

TEST(SemhostRender, paints_the_hatch_into_a_png_and_writes_its_calls)
{
    const auto pack = realPack("WQ-GUI.sem");
    const auto dir = hosttest::scratchDir("cli-render");
    const auto run =
        semhost({"render", pack.string(), "WQ-Hatch2b", "--size", "200x100", "--set", "backAlpha=1", "--set",
                 "11=0.5", "--out", (dir / "hatch.png").string(), "--calls", (dir / "calls.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readText(dir / "hatch.png").rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "stray files left";

    const auto calls = nlohmann::json::parse(readText(dir / "calls.json"));
    EXPECT_EQ(calls["size"], nlohmann::json::parse("[200, 100]"));
    EXPECT_EQ(calls["desired"], nlohmann::json::parse("[200.0, 100.0]"));
    // Every pin notified, then initialise copying all thirteen again, then the first arrange.
    EXPECT_EQ(calls["invalidations"], 13 + 13 + 1);
    const auto& render = calls["render"];
    ASSERT_EQ(render.size(), 47u);
    EXPECT_EQ(render[0],
              nlohmann::json::parse(R"({"call":"pushAxisAlignedClip","rect":[0.0,0.0,200.0,100.0]})"));
    EXPECT_EQ(render[5], nlohmann::json::parse(
                             R"({"call":"createSolidColorBrush","color":[0.415,0.0,0.5,1.0],"brush":2})"));
    EXPECT_EQ(render[45]["text"], "H 80");
    EXPECT_EQ(render[46]["call"], "popAxisAlignedClip");
}

TEST(SemhostRender, bad_requests_exit_with_a_message_and_write_nothing)
{
    const auto pack = realPack("WQ-GUI.sem").string();
    const auto dir = hosttest::scratchDir("cli-render-bad");
    const auto png = (dir / "out.png").string();
    const auto json = (dir / "calls.json").string();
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
        {{"render", pack, "WQ-Hatch2b", "--out", png}, "--size is required"},
    };
    for (const auto& c : cases)
    {
        std::string context;
        for (const auto& argument : c.arguments)
            context += argument + " ";
        expectFailure(semhost(c.arguments), c.message, context);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0) << context;
    }
}

} // namespace
