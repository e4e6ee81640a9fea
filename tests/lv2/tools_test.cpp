// The bundle as Debian's LV2 tools see it: sord_validate's lv2_validate, lilv's lv2ls and lv2apply,
// with LV2_PATH pointing at the build's bundles (nothing is installed).
#include "lv2_test_support.h"

#include "semhost/pack.h"
#include "semhost/value.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using orvex_lv2::PortKind;

// Outcome of a finished program: its exit code, or 128 plus the signal number if a signal ended
// it. The status stays -1 until run() fills it in.
struct Run
{
    int status = -1;
    std::string out;
};

// Makes one shell word of any argument, which identifiers with spaces such as "OFF Delay" need.
// Nothing is special to the shell inside single quotes except the quote itself, so that one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& argument)
{
    std::string quoted = "'";
    for (const char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Creates the folder on first use and hands out the same path afterwards. The process id in its
// name keeps test programs running at the same time apart.
const fs::path& scratch()
{
    static const fs::path dir = []
    {
        const auto made = fs::temp_directory_path() / ("orvex-lv2-tests-" + std::to_string(getpid()));
        fs::create_directories(made);
        // The handler builds the path again instead of using `dir`: it is registered while `dir`
        // is still being initialised, so at exit `dir` is destroyed before the handler runs.
        std::atexit(
            []
            {
                // The overload with an error code reports failure without throwing, as an
                // exception leaving an exit handler would end the program.
                std::error_code ignored;
                fs::remove_all(fs::temp_directory_path() / ("orvex-lv2-tests-" + std::to_string(getpid())),
                               ignored);
            });
        return made;
    }();
    return dir;
}

// Runs a program with its arguments, LV2_PATH set to the build's bundles; standard output and error
// together in `out`.
Run run(const std::string& program, const std::vector<std::string>& arguments)
{
    // Numbers the logs so that each run keeps its own output in the scratch folder.
    static int counter = 0;
    const auto log = scratch() / ("run-" + std::to_string(++counter) + ".log");
    // LV2_PATH names folders that contain bundles, hence the parent of the bundle folder. Written
    // before the program, the assignment holds for this command alone.
    std::string command =
        "LV2_PATH=" + quote(lv2test::bundleDir().parent_path().string()) + " " + quote(program);
    for (const auto& argument : arguments)
        command += " " + quote(argument);
    // Standard output has to be redirected first, so that 2>&1 sends errors to the log as well.
    // With /dev/null as input, a program that reads it gets end of file instead of waiting.
    command += " </dev/null >" + quote(log.string()) + " 2>&1";
    const int raw = std::system(command.c_str());
    Run result;
    // std::system returns a wait status, not an exit code, so it has to be unpacked. The 128
    // follows the shell's own convention for signals.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream file(log, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    result.out = text.str();
    return result;
}

// Channels of a sound file, each as its samples.
std::vector<std::vector<float>> readChannels(const fs::path& path)
{
    // libsndfile wants the format field zero before it opens an ordinary file for reading, then
    // fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // A file that can't be opened gives no channels, which the callers' size checks turn into a
    // failure.
    if (!file)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const auto read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(info.channels));
    // Splits the interleaved samples, going only as far as the frames really read. In a stereo
    // file, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
    for (sf_count_t n = 0; n < read; ++n)
        for (int c = 0; c < info.channels; ++c)
            channels[static_cast<std::size_t>(c)].push_back(
                frames[static_cast<std::size_t>(n * info.channels + c)]);
    return channels;
}

// Writes a mono file of repeatable noise. It returns void because ASSERT_NE can only be used in
// such functions.
void writeNoise(const fs::path& path, std::size_t length)
{
    const auto samples = lv2test::noise(length, 77);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    // Float samples are stored as they are, so both programs start from the same bits with no
    // rounding to integers.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(length)),
              static_cast<sf_count_t>(length));
    sf_close(file);
}

// Passes all of the bundle's Turtle files to the validator in one call and accepts neither errors
// nor warnings.
TEST(Lv2Tools, bundle_passes_lv2_validate)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(lv2test::bundleDir()))
        if (entry.path().extension() == ".ttl")
            files.push_back(entry.path().string());
    // A missing or left-over description file shows up here, before the validator runs.
    ASSERT_EQ(files.size(), lv2test::bundlePlugins().size() + 1); // one per plug-in and the manifest
    const auto result = run(LV2_VALIDATE_PROGRAM, files);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("Found 0 errors"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
}

// Compares three views of the bundle: the URIs lilv finds, those derived from the description, and
// the modules registered in the binary.
TEST(Lv2Tools, lv2ls_lists_every_described_audio_module)
{
    const auto result = run(LV2LS_PROGRAM, {});
    ASSERT_EQ(result.status, 0) << result.out;
    std::set<std::string> listed;
    std::istringstream lines(result.out);
    // Error output is mixed into the same text, so only lines starting with the project's URI
    // prefix count.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("urn:orvex:", 0) == 0)
            listed.insert(line);
    std::set<std::string> described;
    for (const auto& plugin : lv2test::bundlePlugins())
        described.insert(plugin.uri);
    EXPECT_EQ(listed, described);
    // A knob form of every module the pack's factory registers, which its own tests hold to the
    // description.
    semhost::Pack pack(lv2test::bundleDir() / "OrvexDSPModules.sem");
    std::set<std::string> registered, knobForms;
    for (const auto& module : pack.modules())
        if (module.subtype == 0)
            registered.insert(orvex_lv2::pluginUri(lv2test::packDescription().pack, module.identifier));
    // The CV form's URI is the knob form's plus "#cv", so a URI without '#' belongs to a knob
    // form.
    for (const auto& uri : listed)
        if (uri.find('#') == std::string::npos)
            knobForms.insert(uri);
    EXPECT_EQ(knobForms, registered);
}

// One lv2apply render: control ports by symbol, the same values given to semhost run by pin name.
struct ApplyCase
{
    // Not owned: it points at a literal or at an identifier in the static plug-in list, both of
    // which outlive the cases.
    const char* identifier;
    std::vector<std::pair<std::string, std::string>> controls; // symbol, value
    orvex_lv2::Form form = orvex_lv2::Form::Knobs;
};

// A float as semhost reads it back to the same bits.
std::string exactText(float value)
{
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back to the same float. It
    // adds no terminating zero, so the string is built from the end pointer.
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

// Renders the same noise through lv2apply and through semhost run, giving both the same settings,
// and compares the output files sample by sample.
TEST(Lv2Tools, lv2apply_renders_noise_bit_identical_to_semhost_run)
{
    const auto input = scratch() / "noise.wav";
    writeNoise(input, 9000);

    // Every plug-in lv2apply can feed (it maps a mono file to every audio input, and wants at least
    // one), both forms, with its defaults; then every module with settings, in its knob form, with
    // other settings.
    std::vector<ApplyCase> cases;
    // The break adds a plug-in once however many audio inputs it has; one without any is passed
    // over.
    for (const auto& plugin : lv2test::bundlePlugins())
        for (const auto& port : plugin.ports)
            if (port.kind == PortKind::Audio && port.input())
            {
                cases.push_back({plugin.identifier.c_str(), {}, plugin.form});
                break;
            }
    // Entries that name no form use the knob form, ApplyCase's default.
    const std::vector<ApplyCase> settings = {
        {"AudioBuffer", {{"control", "-1"}, {"pitch", "0.1"}, {"fade_length", "64"}}},
        {"AudioBuffer2", {{"control", "1"}, {"reverse", "1"}, {"start_offset", "10"}}},
        {"DC_Blocker", {{"coefficient", "0.5"}}},
        {"Freezer", {{"gate", "1"}, {"polarity", "1"}, {"hold_mode", "1"}}},
        {"Glider", {{"glide_time", "0.001"}, {"glide_mode", "1"}}},
        {"Glider2", {{"rise_time", "0.002"}, {"fall_time", "0.0005"}}},
        {"Integrator", {{"feedback", "0.5"}}},
        {"Memory/Reset", {{"set", "1"}}},
        {"OFF Delay", {{"delay_time", "5"}, {"gate", "1"}}},
        {"Special Delay",
         {{"delay", "50"},
          {"feedback", "0.7"},
          {"damping", "0.3"},
          {"crossfade_length", "16"},
          {"smooth", "0"},
          {"interpolate", "0"}}},
        {"Special Delay", {{"crossfade_length", "16"}, {"smooth", "0"}}, orvex_lv2::Form::CV},
    };
    cases.insert(cases.end(), settings.begin(), settings.end());

    int number = 0;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.identifier);
        const auto* plugin = lv2test::findPlugin(test.identifier, test.form);
        ASSERT_NE(plugin, nullptr);
        // The running number keeps the files of cases for the same module apart.
        const auto stem = scratch() / ("apply-" + std::to_string(++number));

        std::vector<std::string> lv2apply = {"-i", input.string(), "-o", stem.string() + "-lv2.wav"};
        std::vector<std::string> semhost = {"run", (lv2test::bundleDir() / "OrvexDSPModules.sem").string(),
                                            test.identifier};
        for (const auto& [symbol, value] : test.controls)
        {
            // lv2apply addresses a control by port symbol, semhost by pin name, so each setting is
            // translated through the port that has the symbol.
            lv2apply.insert(lv2apply.end(), {"-c", symbol, value});
            // The value as the bridge hands it to the pin, written as semhost reads it.
            for (const auto& port : plugin->ports)
                if (port.symbol == symbol && port.fillsAudioPin()) // the pin held at the knob's value
                    semhost.insert(semhost.end(),
                                   {"--in", port.pin.name + "=" + exactText(std::stof(value))});
                else if (port.symbol == symbol)
                {
                    std::uint8_t bytes[4] = {};
                    // Going through pinValue applies the bridge's own rounding and clamping, so
                    // semhost is given the value the plug-in's pin would get and not the text from
                    // the table.
                    const auto size = orvex_lv2::pinValue(port, std::stof(value), bytes);
                    semhost.insert(semhost.end(),
                                   {"--set", port.pin.name + "=" +
                                                 semhost::formatValue(port.pin.type,
                                                                      semhost::Bytes(bytes, bytes + size))});
                }
        }
        std::vector<std::string> outputs;
        // Supplies what the settings left open: the noise file for audio inputs, a constant for
        // unset pins that expect a signal, and a file for each audio output. Other unset controls
        // are not passed to semhost.
        for (const auto& port : plugin->ports)
        {
            const auto& pin = port.pin;
            if (port.kind == PortKind::Audio && port.input())
                semhost.insert(semhost.end(), {"--in", pin.name + "=" + input.string()});
            else if ((port.kind == PortKind::CV && port.input()) || // lv2apply leaves CV ports unconnected
                     (port.fillsAudioPin() &&
                      std::none_of(test.controls.begin(), test.controls.end(),
                                   [&](const auto& control) { return control.first == port.symbol; })))
                semhost.insert(semhost.end(), {"--in", pin.name + "=" + exactText(port.defaultValue)});
            else if (port.kind == PortKind::Audio && !port.input())
            {
                // Collected in port order, which is also the order of the channels in lv2apply's
                // single output file.
                outputs.push_back(stem.string() + "-" + port.symbol + ".wav");
                semhost.insert(semhost.end(), {"--out", pin.name + "=" + outputs.back()});
            }
        }
        lv2apply.push_back(plugin->uri);

        const auto applied = run(LV2APPLY_PROGRAM, lv2apply);
        ASSERT_EQ(applied.status, 0) << applied.out;
        const auto hosted = run(SEMHOST_PROGRAM, semhost);
        ASSERT_EQ(hosted.status, 0) << hosted.out;

        const auto channels = readChannels(stem.string() + "-lv2.wav");
        // Must hold before the loop, which uses one index for both lists.
        ASSERT_EQ(channels.size(), outputs.size());
        for (std::size_t c = 0; c < outputs.size(); ++c)
        {
            const auto expected = readChannels(outputs[c]);
            ASSERT_EQ(expected.size(), 1u) << outputs[c];
            ASSERT_EQ(channels[c].size(), expected[0].size()) << outputs[c];
            // Equal lengths alone would also accept two renders cut short alike, so the length is
            // held to the 9000 frames of the input too.
            ASSERT_EQ(channels[c].size(), 9000u);
            std::size_t differing = 0;
            // Comparing bit patterns tells 0.0 from -0.0 and lets identical NaNs match. Counting
            // the differences gives one failure per output instead of up to 9000.
            for (std::size_t i = 0; i < expected[0].size(); ++i)
                differing += std::bit_cast<std::uint32_t>(channels[c][i]) !=
                             std::bit_cast<std::uint32_t>(expected[0][i]);
            EXPECT_EQ(differing, 0u) << outputs[c];
        }
    }
}

} // namespace
