// The bridge driven the way an LV2 host drives it: loaded from the bundle, plug-ins found through
// lv2_descriptor, ports connected to the host's own buffers, runs of any length.
#include "lv2_test_support.h"

#include "semhost/alloc_counter.h"
#include "semhost/pack.h"
#include "semhost/render.h"

#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace
{

using orvex_lv2::PortKind;

// Also the size of each audio and CV buffer in Hosted, so no run in these tests may be longer. The
// longest is 5000.
constexpr std::uint32_t mostSamplesPerRun = 6000; // above the bridge's piece of 4096

const LV2_Descriptor* descriptorOf(std::uint32_t index)
{
    // Loaded once, on the first call, and kept open for the rest of the program, so descriptors
    // stay valid after they are returned. If loading fails the null is kept too, and each later
    // call returns null.
    static void* library = dlopen((lv2test::bundleDir() / "orvex-dsp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static auto* entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    // Null means either that the entry point is missing or that the index is past the last
    // plug-in; the loops below stop at it.
    return entry ? entry(index) : nullptr;
}

const LV2_Descriptor* descriptorFor(const std::string& uri)
{
    // A linear search that ends at the first null descriptor. The result belongs to the loaded
    // library and must not be freed.
    for (std::uint32_t i = 0; const auto* descriptor = descriptorOf(i); ++i)
        if (uri == descriptor->URI)
            return descriptor;
    return nullptr;
}

// One plug-in instance with a buffer per port, every port connected (CV inputs only when asked).
class Hosted
{
public:
    explicit Hosted(const std::string& identifier, orvex_lv2::Form form = orvex_lv2::Form::Knobs,
                    double sampleRate = 48000.0)
        : plugin_(lv2test::findPlugin(identifier, form)),
          descriptor_(plugin_ ? descriptorFor(plugin_->uri) : nullptr)
    {
        // With no plug-in or descriptor the handle stays null and there are no buffers. Tests must
        // check ready() before using anything else, since the other members dereference these
        // pointers without a check.
        if (!descriptor_)
            return;
        // LV2 expects a list ended by a null pointer, so this one offers no features.
        const LV2_Feature* const features[] = {nullptr};
        handle_ = descriptor_->instantiate(descriptor_, sampleRate, lv2test::bundleDir().c_str(), features);
        for (const auto& port : plugin_->ports)
        {
            // The plug-in keeps the raw pointer it is given. It stays valid because map nodes do
            // not move when others are added, and no buffer is resized once connected.
            auto& buffer = buffers_[port.symbol];
            // A control port is a single float; the others need one float per sample of the
            // longest run.
            buffer.assign(port.kind == PortKind::Control ? 1 : mostSamplesPerRun, 0.0f);
            if (port.kind == PortKind::Control)
                buffer[0] = port.defaultValue;
            if (handle_)
                descriptor_->connect_port(handle_, port.index, buffer.data());
        }
        if (handle_)
            descriptor_->activate(handle_);
    }
    ~Hosted()
    {
        if (handle_)
        {
            // LV2 wants deactivate before cleanup. The buffers are members and so outlive this
            // body, which keeps the connected pointers valid until the instance is gone.
            descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
    }
    // A copy would clean up the same handle twice, and its own buffers would not be the connected
    // ones.
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    bool ready() const { return handle_ != nullptr; }
    const orvex_lv2::Plugin& plugin() const { return *plugin_; }
    // at() throws for an unknown symbol, where operator[] would quietly add an empty buffer that
    // no port is connected to.
    float* port(const std::string& symbol) { return buffers_.at(symbol).data(); }
    void disconnect(const orvex_lv2::Port& port) { descriptor_->connect_port(handle_, port.index, nullptr); }
    void reconnect(const orvex_lv2::Port& port)
    {
        // Goes back to the port's own buffer, the same one the constructor connected.
        descriptor_->connect_port(handle_, port.index, buffers_.at(port.symbol).data());
    }
    // Connects an output to an input's buffer, as a host that processes in place does.
    void share(const orvex_lv2::Port& output, const orvex_lv2::Port& input)
    {
        // From now on the output's own buffer is no longer written; read the result from the
        // input's buffer.
        descriptor_->connect_port(handle_, output.index, buffers_.at(input.symbol).data());
    }
    void run(std::uint32_t samples) { descriptor_->run(handle_, samples); }
    void restart()
    {
        // The instance and its port connections are kept; only the activation is repeated.
        descriptor_->deactivate(handle_);
        descriptor_->activate(handle_);
    }

private:
    const orvex_lv2::Plugin* plugin_;
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    std::map<std::string, std::vector<float>> buffers_;
};

TEST(Lv2Bridge, offers_every_audio_module_of_the_description_under_its_uri)
{
    std::vector<std::string> offered;
    for (std::uint32_t i = 0; const auto* descriptor = descriptorOf(i); ++i)
        offered.emplace_back(descriptor->URI);
    std::vector<std::string> described, knobForms;
    for (const auto& plugin : lv2test::bundlePlugins())
        described.push_back(plugin.uri);
    // Compares order as well as content: descriptor i must be plug-in i of the bundle.
    EXPECT_EQ(offered, described);
    // A URI without a # is the knob form of a module. Filtering on that leaves one entry per
    // module, to be compared with the modules of subtype 0.
    for (const auto& uri : offered)
        if (uri.find('#') == std::string::npos)
            knobForms.push_back(uri);
    std::vector<std::string> modules;
    for (const auto& module : lv2test::packDescription().modules)
        if (module.subtype == 0)
            modules.push_back(orvex_lv2::pluginUri(lv2test::packDescription().pack, module.identifier));
    EXPECT_EQ(knobForms, modules);
    // If the library failed to load, the list would be empty; this keeps an empty list from
    // passing.
    EXPECT_FALSE(offered.empty());
    EXPECT_EQ(descriptorOf(static_cast<std::uint32_t>(offered.size())), nullptr);
}

TEST(Lv2Bridge, refuses_an_instance_it_cannot_make_without_throwing)
{
    const auto* descriptor = descriptorOf(0);
    ASSERT_NE(descriptor, nullptr);
    const LV2_Feature* const features[] = {nullptr};
    // A missing bundle, a zero rate and a NaN rate must each give a null handle, since the C
    // interface has no way to carry an exception. NaN needs its own case because a plain rate <= 0
    // test is false for it.
    EXPECT_EQ(descriptor->instantiate(descriptor, 48000.0, "/nonexistent/bundle/", features), nullptr);
    EXPECT_EQ(descriptor->instantiate(descriptor, 0.0, lv2test::bundleDir().c_str(), features), nullptr);
    EXPECT_EQ(descriptor->instantiate(descriptor, std::nan(""), lv2test::bundleDir().c_str(), features),
              nullptr);
}

// A different value in the port's range, for every kind of control port.
float otherValue(const orvex_lv2::Port& port, float value)
{
    switch (port.pin.type)
    {
    case semhost::PinType::Bool:
        return value > 0.0f ? 0.0f : 1.0f;
    case semhost::PinType::List:
        // Steps to the next item and wraps: with three items, 2 becomes fmod(3, 3) = 0. The lower
        // bound of 1 avoids dividing by zero when a list has no items, which would give NaN.
        return std::fmod(value + 1.0f, static_cast<float>(std::max<std::size_t>(port.pin.items.size(), 1)));
    default:
        // Jumps between the ends of the range. For 0 to 1, a value of 0.3 goes to 1, then 0, then
        // 1 again.
        if (port.maximum && port.minimum)
            return value == *port.maximum ? *port.minimum : *port.maximum;
        return value + 1.0f;
    }
}

TEST(Lv2Bridge, runs_allocate_nothing_whatever_the_ports_do)
{
    // Without the counter in place it would report zero whatever happened, and the test would
    // prove nothing.
    ASSERT_TRUE(semhost::alloc_counter::installed());
    // The index into this table decides what changes. Odd runs change the controls, runs 2, 5 and
    // 8 feed a static signal, and run 4 leaves the CV inputs unconnected. 4097 and 5000 do not fit
    // in one piece of the bridge.
    constexpr std::uint32_t runs[] = {64, 1, 5000, 7, 300, 4096, 4097, 2, 64, 64};
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        Hosted hosted(plugin.identifier, plugin.form);
        ASSERT_TRUE(hosted.ready()) << plugin.uri;
        // The second round starts after a restart, with the control values the first one left
        // behind, and must not allocate either.
        for (int round = 0; round < 2; ++round)
        {
            for (std::size_t r = 0; r < std::size(runs); ++r)
            {
                const auto samples = runs[r];
                // Made before counting begins, because the vector it returns is itself an
                // allocation.
                const auto signal = lv2test::noise(samples, static_cast<std::uint32_t>(r));
                for (const auto& port : plugin.ports)
                {
                    if (!port.input())
                        continue;
                    float* buffer = hosted.port(port.symbol);
                    if (port.kind == PortKind::Control && r % 2 == 1)
                        buffer[0] = otherValue(port, buffer[0]);
                    else if (port.kind != PortKind::Control && r % 3 == 2)
                        std::fill(buffer, buffer + samples, 0.25f); // static
                    else if (port.kind != PortKind::Control)
                        std::copy(signal.begin(), signal.end(), buffer);
                }
                // Connecting ports is counted along with the run, because a host may do it from
                // its audio thread. Nothing else that allocates may go between here and end().
                semhost::alloc_counter::begin();
                for (const auto& port : plugin.ports)
                    if (port.kind == PortKind::CV && port.input() && r == 4)
                        hosted.disconnect(port);
                hosted.run(samples);
                for (const auto& port : plugin.ports)
                    if (port.kind == PortKind::CV && port.input() && r == 4)
                        hosted.reconnect(port);
                EXPECT_EQ(semhost::alloc_counter::end(), 0u) << plugin.uri << " run " << r;
            }
            hosted.restart();
        }
    }
}

// What a case feeds: every audio port its own noise, every CV input left unconnected (so it holds
// its pin's default), the control ports their defaults but for `controls`.
struct RenderCase
{
    // Borrowed, not owned. Some cases point into the strings of bundlePlugins(), which must
    // outlive them.
    const char* identifier;
    orvex_lv2::Form form;
    // Looked up by the symbol of each input port, so a key that matches none has no effect. A CV
    // port ignores its entry too and uses its default.
    std::map<std::string, float> controls; // by port symbol
};

semhost::Bytes bytesOf(const orvex_lv2::Port& port, float portValue)
{
    std::uint8_t bytes[4] = {};
    const auto size = orvex_lv2::pinValue(port, portValue, bytes);
    // pinValue returns how many of the four bytes the pin's kind uses, and only those are passed
    // on.
    return semhost::Bytes(bytes, bytes + size);
}

// Counts the samples that differ bit for bit, and names the first.
void expectSameSamples(const std::vector<float>& got, const std::vector<float>& expected,
                       const std::string& what)
{
    // The loop below indexes both vectors, so the sizes must agree first. A failure here leaves
    // only this function, and the caller goes on to its next output.
    ASSERT_EQ(got.size(), expected.size()) << what;
    std::size_t differing = 0, first = expected.size();
    // Comparing bits is stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the
    // same bits count as equal.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(expected[i]))
        {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(differing, 0u) << what << ", first at sample " << first;
}

// Runs of every size, one past the bridge's piece among them.
constexpr std::uint32_t renderRuns[] = {1, 100, 4097, 5000, 63, 64, 1575};

// The plug-in over renderRuns, and the host library's render of the same inputs and settings.
void expectRenderAgrees(const RenderCase& test, bool unconnectedAudio)
{
    SCOPED_TRACE(std::string(test.identifier) + (test.form == orvex_lv2::Form::CV ? " (CV form)" : ""));
    // The run lengths add up to 10900 samples, which is what the host library is asked to render
    // in one request.
    std::uint32_t length = 0;
    for (const auto samples : renderRuns)
        length += samples;
    semhost::Pack pack(lv2test::bundleDir() / "OrvexDSPModules.sem");
    Hosted hosted(test.identifier, test.form);
    ASSERT_TRUE(hosted.ready());
    const auto& plugin = hosted.plugin();

    semhost::RenderRequest request;
    request.length = length;
    std::map<std::string, std::vector<float>> signals;
    std::uint32_t stream = 0;
    // One pass over the ports sets up both sides, so that each input reaches the plug-in and the
    // request with the same content. Outputs are collected by pin index; control outputs are left
    // out because they carry no samples.
    for (const auto& port : plugin.ports)
    {
        if (!port.input() && port.kind != PortKind::Control)
            request.outputs.push_back(port.pin.index);
        if (!port.input())
            continue;
        const auto set = test.controls.find(port.symbol);
        const float value = set != test.controls.end() ? set->second : port.defaultValue;
        if (port.kind == PortKind::Audio && unconnectedAudio)
            hosted.disconnect(port); // as the host library's unnamed input: static 0.0
        else if (port.kind == PortKind::Audio)
        {
            // The seed goes up with each port, so two audio inputs that were swapped would show in
            // the result.
            signals[port.symbol] = lv2test::noise(length, ++stream);
            request.inputs[port.pin.index].samples = signals[port.symbol];
        }
        else if (port.kind == PortKind::CV)
        {
            hosted.disconnect(port);
            request.inputs[port.pin.index].constant = port.defaultValue;
        }
        else if (port.fillsAudioPin())
        {
            // This knob drives a pin that expects a signal, so the library gets a constant signal
            // rather than a set value.
            hosted.port(port.symbol)[0] = value;
            request.inputs[port.pin.index].constant = value;
        }
        else
        {
            // The other settings reach the pin as a value in its own byte form, the one the bridge
            // has to produce from the float.
            hosted.port(port.symbol)[0] = value;
            request.sets.push_back({port.pin.index, 0, bytesOf(port, value)});
        }
    }
    const auto expected = semhost::render(pack, test.identifier, request);

    std::map<std::int32_t, std::vector<float>> rendered;
    std::uint32_t at = 0;
    for (const auto samples : renderRuns)
    {
        // The buffers start afresh at sample 0 in each run, while the signal goes on from where
        // the last run ended.
        for (const auto& [symbol, signal] : signals)
            std::copy_n(signal.begin() + at, samples, hosted.port(symbol));
        hosted.run(samples);
        for (const auto& port : plugin.ports)
            if (!port.input() && port.kind != PortKind::Control)
            {
                const float* out = hosted.port(port.symbol);
                // Appended right after the run, because the next one overwrites the same buffer.
                rendered[port.pin.index].insert(rendered[port.pin.index].end(), out, out + samples);
            }
        at += samples;
    }
    // A pin the plug-in never delivered yields an empty vector here, which the size check then
    // reports.
    for (const auto& [pin, samples] : expected.outputs)
        expectSameSamples(rendered[pin], samples, "pin " + std::to_string(pin));
}

TEST(Lv2Bridge, renders_bit_identical_to_the_host_library)
{
    std::vector<RenderCase> cases;
    // First every plug-in in each of its forms with its defaults, then the chosen settings below.
    for (const auto& plugin : lv2test::bundlePlugins())
        cases.push_back({plugin.identifier.c_str(), plugin.form, {}});
    // Every module with settings, in its knob form, with settings other than its defaults.
    const RenderCase settings[] = {
        {"AudioBuffer",
         orvex_lv2::Form::Knobs,
         {{"control", -1.0f}, {"pitch", 0.1f}, {"fade_length", 64.0f}}},
        {"AudioBuffer2",
         orvex_lv2::Form::Knobs,
         {{"control", 1.0f}, {"reverse", 1.0f}, {"start_offset", 10.0f}, {"fade_length", 5.0f}}},
        {"DC_Blocker", orvex_lv2::Form::Knobs, {{"coefficient", 0.9f}}},
        {"Freezer", orvex_lv2::Form::Knobs, {{"gate", 1.0f}, {"polarity", 1.0f}, {"hold_mode", 1.0f}}},
        {"Glider", orvex_lv2::Form::Knobs, {{"glide_time", 0.001f}, {"glide_mode", 1.0f}}},
        {"Glider2",
         orvex_lv2::Form::Knobs,
         {{"rise_time", 0.002f}, {"fall_time", 0.0005f}, {"bypass", 1.0f}}},
        {"Integrator", orvex_lv2::Form::Knobs, {{"feedback", 0.5f}}},
        {"Memory/Reset", orvex_lv2::Form::Knobs, {{"set", 1.0f}}},
        {"NoiseGen", orvex_lv2::Form::Knobs, {{"noise_type", 1.0f}, {"seed", 42.0f}}},
        {"NoiseGen", orvex_lv2::Form::Knobs, {{"enable", 0.0f}}},
        {"OFF Delay", orvex_lv2::Form::Knobs, {{"delay_time", 5.0f}, {"gate", 1.0f}}},
        {"Special Delay",
         orvex_lv2::Form::Knobs,
         {{"delay", 50.0f},
          {"feedback", 0.7f},
          {"damping", 0.3f},
          {"crossfade_length", 64.0f},
          {"interpolate", 0.0f}}},
        {"Special Delay", orvex_lv2::Form::CV, {{"crossfade_length", 64.0f}, {"smooth", 0.0f}}},
    };
    cases.insert(cases.end(), std::begin(settings), std::end(settings));
    for (const auto& test : cases)
        expectRenderAgrees(test, false);
}

// LV2 lets a host leave audio and CV ports unconnected: inputs then hold silence (audio) or the pin's
// default (CV), in both forms, as they do in the host library.
TEST(Lv2Bridge, unconnected_inputs_hold_silence_or_their_default_in_both_forms)
{
    // CV inputs are unconnected in the previous test as well; what the true adds is that audio
    // inputs are unconnected too.
    for (const auto& plugin : lv2test::bundlePlugins())
        expectRenderAgrees({plugin.identifier.c_str(), plugin.form, {}}, true);
}

// A knob is the pin held at its value for each run: the knob form renders exactly what the CV form
// renders from a CV that holds the knob's value for each run, the changes between runs included.
TEST(Lv2Bridge, knob_form_matches_the_cv_form_fed_each_runs_knob_value)
{
    constexpr std::uint32_t runs[] = {64, 64, 1, 300, 4097, 64, 5000, 64, 64, 7};
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        // Starts from the CV forms and pairs each with the knob form of the same module, so a
        // module without a CV form is left out.
        if (plugin.form != orvex_lv2::Form::CV)
            continue;
        SCOPED_TRACE(plugin.identifier);
        Hosted knobs(plugin.identifier, orvex_lv2::Form::Knobs);
        Hosted cv(plugin.identifier, orvex_lv2::Form::CV);
        ASSERT_TRUE(knobs.ready() && cv.ready());
        std::map<std::string, std::vector<float>> knobOut, cvOut;
        for (std::size_t r = 0; r < std::size(runs); ++r)
        {
            const auto samples = runs[r];
            for (const auto& port : knobs.plugin().ports)
            {
                if (!port.input())
                    continue;
                if (port.kind == PortKind::Audio)
                {
                    const auto signal =
                        lv2test::noise(samples, static_cast<std::uint32_t>(r * 8 + port.index));
                    std::copy(signal.begin(), signal.end(), knobs.port(port.symbol));
                    std::copy(signal.begin(), signal.end(), cv.port(port.symbol));
                }
                else if (port.fillsAudioPin())
                {
                    // Held for two runs, changed on every third, to its range's ends and back.
                    float& knob = knobs.port(port.symbol)[0];
                    // True for runs 2, 5 and 8. The change at run 2 is thus first heard in a run
                    // of a single sample and then held through runs of 300 and 4097.
                    if (r % 3 == 2)
                        knob = otherValue(port, knob);
                    // The CV is flat within a run and steps exactly at its first sample, which is
                    // where a knob change must take effect.
                    std::fill_n(cv.port(port.symbol), samples, knob);
                }
                else if (r == 4)
                {
                    // Settings that are plain controls in both forms change once, before the run
                    // of 4097 samples, and to the same value on each side.
                    float& knob = knobs.port(port.symbol)[0];
                    knob = otherValue(port, knob);
                    cv.port(port.symbol)[0] = knob;
                }
            }
            knobs.run(samples);
            cv.run(samples);
            for (const auto& port : knobs.plugin().ports)
                if (!port.input() && port.kind != PortKind::Control)
                {
                    knobOut[port.symbol].insert(knobOut[port.symbol].end(), knobs.port(port.symbol),
                                                knobs.port(port.symbol) + samples);
                    cvOut[port.symbol].insert(cvOut[port.symbol].end(), cv.port(port.symbol),
                                              cv.port(port.symbol) + samples);
                }
        }
        // Both maps were filled in the same loop and have the same keys. The CV form serves as the
        // reference.
        for (const auto& [symbol, samples] : cvOut)
            expectSameSamples(knobOut[symbol], samples, symbol);
    }
}

// Hosts may hand an output the buffer of an input (LV2 allows it unless a plug-in says otherwise): the
// module must still read every input sample before it is overwritten.
TEST(Lv2Bridge, an_output_sharing_an_inputs_buffer_gives_the_same_samples)
{
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        const auto input =
            std::find_if(plugin.ports.begin(), plugin.ports.end(),
                         [](const auto& port) { return port.kind == PortKind::Audio && port.input(); });
        const auto output =
            std::find_if(plugin.ports.begin(), plugin.ports.end(),
                         [](const auto& port) { return port.kind == PortKind::Audio && !port.input(); });
        // Without both an audio input and an audio output there is nothing to share.
        if (input == plugin.ports.end() || output == plugin.ports.end())
            continue;
        SCOPED_TRACE(plugin.uri);
        Hosted apart(plugin.identifier, plugin.form);
        Hosted shared(plugin.identifier, plugin.form);
        ASSERT_TRUE(apart.ready() && shared.ready());
        shared.share(*output, *input);
        std::vector<float> expected, got;
        // Runs longer than 4096 matter most here: output written for the first piece must not
        // touch the input of the next piece in the same buffer.
        for (const std::uint32_t samples : {64u, 4097u, 5000u, 1u})
        {
            for (const auto& port : plugin.ports)
                if (port.input() && port.kind != PortKind::Control)
                {
                    const auto signal = lv2test::noise(samples, port.index + samples);
                    // Refilled before each run, because in the shared instance the last run
                    // replaced the input with output.
                    std::copy(signal.begin(), signal.end(), apart.port(port.symbol));
                    std::copy(signal.begin(), signal.end(), shared.port(port.symbol));
                }
            apart.run(samples);
            shared.run(samples);
            expected.insert(expected.end(), apart.port(output->symbol), apart.port(output->symbol) + samples);
            // Read through the input's symbol, since that is the buffer the shared output writes
            // to.
            got.insert(got.end(), shared.port(input->symbol), shared.port(input->symbol) + samples);
        }
        expectSameSamples(got, expected, output->symbol);
    }
}

// Output buffers that a host does not keep between runs: filled with NaN before each one.
void runOver(Hosted& hosted, std::uint32_t samples, std::initializer_list<const char*> outputs)
{
    // NaN equals nothing, itself included, so a sample the plug-in left unwritten fails any
    // equality check that follows.
    for (const auto* symbol : outputs)
        std::fill_n(hosted.port(symbol), samples, std::numeric_limits<float>::quiet_NaN());
    hosted.run(samples);
}

TEST(Lv2Bridge, static_input_lets_the_module_sleep_and_each_output_holds_its_constant)
{
    Hosted hosted("MinMax");
    ASSERT_TRUE(hosted.ready());
    const auto signal = lv2test::noise(640, 9);
    // Ten runs of 64 samples give the module a history, whose lowest value it must keep reporting
    // later.
    for (std::uint32_t at = 0; at < signal.size(); at += 64)
    {
        std::copy_n(signal.begin() + at, 64, hosted.port("input"));
        runOver(hosted, 64, {"minimum", "maximum"});
    }
    const float lowest = *std::min_element(signal.begin(), signal.end());

    // Static at 5.0 for far longer than the wind-down: the module sleeps, the outputs stay.
    std::fill_n(hosted.port("input"), 64, 5.0f);
    // 100 runs of 64 and 100 of 17 make 8100 samples. The alternating lengths check that the held
    // constant fills exactly the samples asked for.
    for (int run = 0; run < 200; ++run)
    {
        runOver(hosted, run % 2 == 0 ? 64 : 17, {"minimum", "maximum"});
        // Must repeat the length passed just above; the samples past it were not written in this
        // run.
        const auto samples = run % 2 == 0 ? 64 : 17;
        for (int i = 0; i < samples; ++i)
        {
            ASSERT_EQ(hosted.port("maximum")[i], 5.0f) << "run " << run << " sample " << i;
            ASSERT_EQ(hosted.port("minimum")[i], lowest) << "run " << run << " sample " << i;
        }
    }

    // A jump to another static value between runs is a change the sleeping module must see.
    std::fill_n(hosted.port("input"), 64, -10.0f);
    for (int run = 0; run < 100; ++run)
    {
        runOver(hosted, 64, {"minimum", "maximum"});
        // The new minimum has to be there at sample 0 of the very first run, while the maximum
        // keeps the 5.0 from before.
        ASSERT_EQ(hosted.port("minimum")[0], -10.0f) << "run " << run;
        ASSERT_EQ(hosted.port("minimum")[63], -10.0f) << "run " << run;
        ASSERT_EQ(hosted.port("maximum")[63], 5.0f) << "run " << run;
    }
}

TEST(Lv2Bridge, control_change_wakes_a_sleeping_module_from_the_first_sample_of_the_run)
{
    Hosted hosted("NoiseGen");
    ASSERT_TRUE(hosted.ready());
    // Set before the first run, so the module starts out disabled and has 12800 samples in which
    // to fall asleep.
    hosted.port("enable")[0] = 0.0f;
    for (int run = 0; run < 100; ++run)
    {
        runOver(hosted, 128, {"output"});
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(hosted.port("output")[i], 0.0f) << "run " << run << " sample " << i;
    }
    hosted.port("enable")[0] = 1.0f;
    runOver(hosted, 128, {"output"});
    EXPECT_NE(hosted.port("output")[0], 0.0f);
    // Needed beside the check above, because the NaN left in an unwritten buffer is also unequal
    // to 0. The last check rules out a constant in place of noise.
    EXPECT_TRUE(std::isfinite(hosted.port("output")[0]));
    EXPECT_NE(hosted.port("output")[0], hosted.port("output")[1]);
}

TEST(Lv2Bridge, recorded_length_reaches_its_output_control_port)
{
    // The knob form, its Control a knob; the CV form, its Control a signal.
    for (const auto form : {orvex_lv2::Form::Knobs, orvex_lv2::Form::CV})
    {
        Hosted hosted("AudioBuffer2", form);
        ASSERT_TRUE(hosted.ready());
        // A knob's buffer holds a single float, so writing 1000 there would run past its end; the
        // CV form needs the value for each sample of the run.
        const auto control = [&](float value)
        { std::fill_n(hosted.port("control"), form == orvex_lv2::Form::CV ? 1000 : 1, value); };
        float* length = hosted.port("recorded_length");
        std::copy_n(lv2test::noise(1000, 3).begin(), 1000, hosted.port("input"));
        control(-1.0f); // records
        hosted.run(1000);
        EXPECT_EQ(*length, 0.0f); // nothing finished yet
        control(0.0f);            // stops: the recording is finished
        hosted.run(300);
        // The length is that of the finished recording, 1000, and does not grow by the 300 samples
        // run since.
        EXPECT_EQ(*length, 1000.0f);
    }
}

TEST(Lv2Bridge, activation_after_running_starts_the_module_afresh)
{
    Hosted hosted("NoiseGen");
    ASSERT_TRUE(hosted.ready());
    hosted.run(256);
    // Copied out, because the next run writes to the same buffer.
    const std::vector<float> first(hosted.port("output"), hosted.port("output") + 256);
    hosted.run(256);
    // Shows that the noise moves on from run to run; otherwise the comparison after the restart
    // would hold even if activation did nothing.
    EXPECT_NE(std::vector<float>(hosted.port("output"), hosted.port("output") + 256), first);
    hosted.restart();
    hosted.run(256);
    EXPECT_EQ(std::vector<float>(hosted.port("output"), hosted.port("output") + 256), first);
}

} // namespace
