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

constexpr std::uint32_t mostSamplesPerRun = 6000; // above the bridge's piece of 4096

const LV2_Descriptor* descriptorOf(std::uint32_t index)
{
    static void* library = dlopen((lv2test::bundleDir() / "orvex-dsp.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    static auto* entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(index) : nullptr;
}

const LV2_Descriptor* descriptorFor(const std::string& uri)
{
    for (std::uint32_t i = 0; const auto* descriptor = descriptorOf(i); ++i)
        if (uri == descriptor->URI)
            return descriptor;
    return nullptr;
}

// One plug-in instance with a buffer per port, every port connected (CV inputs only when asked).
class Hosted
{
public:
    explicit Hosted(const std::string& identifier, double sampleRate = 48000.0)
        : plugin_(lv2test::findPlugin(identifier)),
          descriptor_(plugin_ ? descriptorFor(plugin_->uri) : nullptr)
    {
        if (!descriptor_)
            return;
        const LV2_Feature* const features[] = {nullptr};
        handle_ = descriptor_->instantiate(descriptor_, sampleRate, lv2test::bundleDir().c_str(), features);
        for (const auto& port : plugin_->ports)
        {
            auto& buffer = buffers_[port.symbol];
            buffer.assign(port.kind == PortKind::Control ? 1 : mostSamplesPerRun, 0.0f);
            if (port.kind == PortKind::Control)
                buffer[0] = orvex_lv2::portValue(port.pin, port.pin.defaultValue.data(),
                                                 static_cast<std::int32_t>(port.pin.defaultValue.size()));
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
            descriptor_->deactivate(handle_);
            descriptor_->cleanup(handle_);
        }
    }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    bool ready() const { return handle_ != nullptr; }
    const orvex_lv2::Plugin& plugin() const { return *plugin_; }
    float* port(const std::string& symbol) { return buffers_.at(symbol).data(); }
    void disconnect(const orvex_lv2::Port& port) { descriptor_->connect_port(handle_, port.index, nullptr); }
    void reconnect(const orvex_lv2::Port& port)
    {
        descriptor_->connect_port(handle_, port.index, buffers_.at(port.symbol).data());
    }
    void run(std::uint32_t samples) { descriptor_->run(handle_, samples); }
    void restart()
    {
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
    std::vector<std::string> described;
    for (const auto& module : lv2test::packDescription().modules)
        if (module.subtype == 0)
            described.push_back(orvex_lv2::pluginUri(lv2test::packDescription().pack, module.identifier));
    EXPECT_EQ(offered, described);
    EXPECT_FALSE(offered.empty());
    EXPECT_EQ(descriptorOf(static_cast<std::uint32_t>(offered.size())), nullptr);
}

TEST(Lv2Bridge, refuses_an_instance_it_cannot_make_without_throwing)
{
    const auto* descriptor = descriptorOf(0);
    ASSERT_NE(descriptor, nullptr);
    const LV2_Feature* const features[] = {nullptr};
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
        return std::fmod(value + 1.0f, static_cast<float>(std::max<std::size_t>(port.pin.items.size(), 1)));
    default:
        if (port.pin.maximum && value + 1.0f > *port.pin.maximum)
            return value - 1.0f;
        return value + 1.0f;
    }
}

TEST(Lv2Bridge, runs_allocate_nothing_whatever_the_ports_do)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    constexpr std::uint32_t runs[] = {64, 1, 5000, 7, 300, 4096, 4097, 2, 64, 64};
    for (const auto& plugin : lv2test::bundlePlugins())
    {
        Hosted hosted(plugin.identifier);
        ASSERT_TRUE(hosted.ready()) << plugin.identifier;
        for (int round = 0; round < 2; ++round)
        {
            for (std::size_t r = 0; r < std::size(runs); ++r)
            {
                const auto samples = runs[r];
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
                semhost::alloc_counter::begin();
                for (const auto& port : plugin.ports)
                    if (port.kind == PortKind::CV && port.input() && r == 4)
                        hosted.disconnect(port);
                hosted.run(samples);
                for (const auto& port : plugin.ports)
                    if (port.kind == PortKind::CV && port.input() && r == 4)
                        hosted.reconnect(port);
                EXPECT_EQ(semhost::alloc_counter::end(), 0u) << plugin.identifier << " run " << r;
            }
            hosted.restart();
        }
    }
}

// What a case feeds: every audio port its own noise, every CV input left unconnected (so it holds
// its pin's default), the control ports their defaults but for `controls`.
struct RenderCase
{
    const char* identifier;
    std::map<std::string, float> controls; // by port symbol
};

semhost::Bytes bytesOf(const semhost::PinDescription& pin, float portValue)
{
    std::uint8_t bytes[4] = {};
    const auto size = orvex_lv2::pinValue(pin, portValue, bytes);
    return semhost::Bytes(bytes, bytes + size);
}

TEST(Lv2Bridge, renders_bit_identical_to_the_host_library)
{
    std::vector<RenderCase> cases;
    for (const auto& plugin : lv2test::bundlePlugins())
        cases.push_back({plugin.identifier.c_str(), {}});
    cases.push_back({"NoiseGen", {{"noise_type", 1.0f}, {"seed", 42.0f}}});
    cases.push_back({"DC_Blocker", {{"coefficient", 0.9f}}});
    cases.push_back({"Special Delay", {{"interpolate", 0.0f}, {"crossfade_length", 64.0f}}});

    // Runs of every size, one past the bridge's piece among them.
    constexpr std::uint32_t runs[] = {1, 100, 4097, 5000, 63, 64, 1575};
    std::uint32_t length = 0;
    for (const auto samples : runs)
        length += samples;

    semhost::Pack pack(lv2test::bundleDir() / "OrvexDSPModules.sem");
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.identifier);
        Hosted hosted(test.identifier);
        ASSERT_TRUE(hosted.ready());
        const auto& plugin = hosted.plugin();

        semhost::RenderRequest request;
        request.length = length;
        std::map<std::string, std::vector<float>> signals;
        std::uint32_t stream = 0;
        for (const auto& port : plugin.ports)
        {
            if (!port.input() && port.kind != PortKind::Control)
                request.outputs.push_back(port.pin.index);
            if (!port.input())
                continue;
            if (port.kind == PortKind::Audio)
            {
                signals[port.symbol] = lv2test::noise(length, ++stream);
                request.inputs[port.pin.index].samples = signals[port.symbol];
            }
            else if (port.kind == PortKind::CV)
            {
                hosted.disconnect(port);
                request.inputs[port.pin.index].constant =
                    orvex_lv2::portValue(port.pin, port.pin.defaultValue.data(),
                                         static_cast<std::int32_t>(port.pin.defaultValue.size()));
            }
            else if (const auto set = test.controls.find(port.symbol); set != test.controls.end())
            {
                hosted.port(port.symbol)[0] = set->second;
                request.sets.push_back({port.pin.index, 0, bytesOf(port.pin, set->second)});
            }
        }
        const auto expected = semhost::render(pack, test.identifier, request);

        std::map<std::int32_t, std::vector<float>> rendered;
        std::uint32_t at = 0;
        for (const auto samples : runs)
        {
            for (const auto& [symbol, signal] : signals)
                std::copy_n(signal.begin() + at, samples, hosted.port(symbol));
            hosted.run(samples);
            for (const auto& port : plugin.ports)
                if (!port.input() && port.kind != PortKind::Control)
                {
                    const float* out = hosted.port(port.symbol);
                    rendered[port.pin.index].insert(rendered[port.pin.index].end(), out, out + samples);
                }
            at += samples;
        }
        for (const auto& [pin, samples] : expected.outputs)
        {
            const auto& got = rendered[pin];
            ASSERT_EQ(got.size(), samples.size()) << "pin " << pin;
            std::size_t differing = 0, first = samples.size();
            for (std::size_t i = 0; i < samples.size(); ++i)
                if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(samples[i]))
                {
                    ++differing;
                    first = std::min(first, i);
                }
            EXPECT_EQ(differing, 0u) << "pin " << pin << ", first at sample " << first;
        }
    }
}

// Output buffers that a host does not keep between runs: filled with NaN before each one.
void runOver(Hosted& hosted, std::uint32_t samples, std::initializer_list<const char*> outputs)
{
    for (const auto* symbol : outputs)
        std::fill_n(hosted.port(symbol), samples, std::numeric_limits<float>::quiet_NaN());
    hosted.run(samples);
}

TEST(Lv2Bridge, static_input_lets_the_module_sleep_and_each_output_holds_its_constant)
{
    Hosted hosted("MinMax");
    ASSERT_TRUE(hosted.ready());
    const auto signal = lv2test::noise(640, 9);
    for (std::uint32_t at = 0; at < signal.size(); at += 64)
    {
        std::copy_n(signal.begin() + at, 64, hosted.port("input"));
        runOver(hosted, 64, {"minimum", "maximum"});
    }
    const float lowest = *std::min_element(signal.begin(), signal.end());

    // Static at 5.0 for far longer than the wind-down: the module sleeps, the outputs stay.
    std::fill_n(hosted.port("input"), 64, 5.0f);
    for (int run = 0; run < 200; ++run)
    {
        runOver(hosted, run % 2 == 0 ? 64 : 17, {"minimum", "maximum"});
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
        ASSERT_EQ(hosted.port("minimum")[0], -10.0f) << "run " << run;
        ASSERT_EQ(hosted.port("minimum")[63], -10.0f) << "run " << run;
        ASSERT_EQ(hosted.port("maximum")[63], 5.0f) << "run " << run;
    }
}

TEST(Lv2Bridge, control_change_wakes_a_sleeping_module_from_the_first_sample_of_the_run)
{
    Hosted hosted("NoiseGen");
    ASSERT_TRUE(hosted.ready());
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
    EXPECT_TRUE(std::isfinite(hosted.port("output")[0]));
    EXPECT_NE(hosted.port("output")[0], hosted.port("output")[1]);
}

TEST(Lv2Bridge, recorded_length_reaches_its_output_control_port)
{
    Hosted hosted("AudioBuffer2");
    ASSERT_TRUE(hosted.ready());
    float* length = hosted.port("recorded_length");
    std::copy_n(lv2test::noise(1000, 3).begin(), 1000, hosted.port("input"));
    std::fill_n(hosted.port("control"), 1000, -1.0f); // records
    hosted.run(1000);
    EXPECT_EQ(*length, 0.0f);                        // nothing finished yet
    std::fill_n(hosted.port("control"), 1000, 0.0f); // stops: the recording is finished
    hosted.run(300);
    EXPECT_EQ(*length, 1000.0f);
}

TEST(Lv2Bridge, activation_after_running_starts_the_module_afresh)
{
    Hosted hosted("NoiseGen");
    ASSERT_TRUE(hosted.ready());
    hosted.run(256);
    const std::vector<float> first(hosted.port("output"), hosted.port("output") + 256);
    hosted.run(256);
    EXPECT_NE(std::vector<float>(hosted.port("output"), hosted.port("output") + 256), first);
    hosted.restart();
    hosted.run(256);
    EXPECT_EQ(std::vector<float>(hosted.port("output"), hosted.port("output") + 256), first);
}

} // namespace
