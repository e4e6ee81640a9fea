// The LV2 bridge: one shared object in the bundle that offers every audio module of the pack as an
// LV2 plug-in. It loads the pack from the bundle through MP_GetFactory, like any host of the pack,
// and drives one module instance per plug-in instance through the host library's real-time host.
//
// Threads: lv2_descriptor, instantiate, activate and cleanup run where the LV2 host loads plug-ins and
// may allocate; connect_port and run run on the host's audio thread and neither allocate nor lock.
// No exception leaves an entry point.
//
// Per run: every input control port whose value changed since the last run becomes a pin value event
// at sample 0 (all of them on the first run), and every audio or CV input is reported static when the
// run holds one value throughout (the value the previous run ended on), streaming otherwise, again
// as an event at sample 0 when that changed. A module that went to sleep is not called while no such
// event comes; its outputs hold their constant.
#include "lv2_ports.h"

#include "semhost/error.h"
#include "semhost/pack.h"
#include "semhost/realtime_host.h"

#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef ORVEX_LV2_PACK
#error "ORVEX_LV2_PACK names the pack file inside the bundle"
#endif

namespace
{

// The most samples the module is given per call, and the block size it is told: a longer run is
// processed in pieces of this many.
constexpr std::int32_t pieceSamples = 4096;

struct Catalogue
{
    std::vector<orvex_lv2::Plugin> plugins;
    std::vector<LV2_Descriptor> descriptors;
};

const Catalogue& catalogue() noexcept;

struct PortState
{
    const orvex_lv2::Port* port = nullptr;
    float* connected = nullptr;
    std::vector<float> buffer;  // audio and CV: the module's buffer for one piece
    float defaultValue = 0.0f;  // what an unconnected input holds
    std::uint32_t lastBits = 0; // control inputs: the value sent; audio inputs: the last sample
    bool reported = false;      // a value or streaming state has been sent since the module was made
    bool streaming = false;     // audio inputs: as last reported
};

struct Instance
{
    const orvex_lv2::Plugin* plugin = nullptr;
    double sampleRate = 0.0;
    std::unique_ptr<semhost::Pack> pack;
    std::unique_ptr<semhost::RealtimeInstance> module;
    std::vector<PortState> ports;
    bool ran = false; // since the module was made
};

bool isAudioKind(const orvex_lv2::Port& port)
{
    return port.kind != orvex_lv2::PortKind::Control;
}

// A fresh module instance on the instance's buffers; every port reported again on the next run.
void makeModule(Instance& instance)
{
    instance.module.reset();
    semhost::RealtimeSettings settings;
    settings.sampleRate = static_cast<float>(instance.sampleRate);
    settings.blockSize = pieceSamples;
    auto module =
        std::make_unique<semhost::RealtimeInstance>(*instance.pack, instance.plugin->identifier, settings);
    for (auto& state : instance.ports)
    {
        if (isAudioKind(*state.port) && !module->setBuffer(state.port->pin.index, state.buffer.data()))
            throw semhost::Error("the module refuses a buffer for port " + state.port->symbol);
        state.reported = false;
        state.streaming = false;
    }
    module->open();
    instance.module = std::move(module);
    instance.ran = false;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* /*features*/) noexcept
{
    try
    {
        const auto& known = catalogue();
        if (!descriptor || !bundlePath || descriptor < known.descriptors.data() ||
            descriptor >= known.descriptors.data() + known.descriptors.size())
            return nullptr;
        if (!(sampleRate > 0.0) || !(sampleRate < 1.0e9))
            return nullptr;
        auto instance = std::make_unique<Instance>();
        instance->plugin = &known.plugins[static_cast<std::size_t>(descriptor - known.descriptors.data())];
        instance->sampleRate = sampleRate;
        instance->pack =
            std::make_unique<semhost::Pack>(std::filesystem::path(bundlePath) / ORVEX_LV2_PACK ".sem");
        for (const auto& port : instance->plugin->ports)
        {
            PortState state;
            state.port = &port;
            if (isAudioKind(port))
                state.buffer.assign(pieceSamples, 0.0f);
            const auto& bytes = port.pin.defaultValue;
            state.defaultValue =
                orvex_lv2::portValue(port.pin, bytes.data(), static_cast<std::int32_t>(bytes.size()));
            instance->ports.push_back(std::move(state));
        }
        makeModule(*instance);
        return instance.release();
    }
    catch (...)
    {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept
{
    auto& instance = *static_cast<Instance*>(handle);
    if (port < instance.ports.size())
        instance.ports[port].connected = static_cast<float*>(data);
}

// LV2 asks for a reset of all history here; the first activation finds the module fresh.
void activate(LV2_Handle handle) noexcept
{
    auto& instance = *static_cast<Instance*>(handle);
    if (!instance.ran && instance.module)
        return;
    try
    {
        makeModule(instance);
    }
    catch (...)
    {
        instance.module.reset(); // runs then give silence
    }
}

void silence(Instance& instance, uint32_t sampleCount) noexcept
{
    for (auto& state : instance.ports)
        if (!state.port->input() && state.connected)
        {
            if (isAudioKind(*state.port))
                std::fill(state.connected, state.connected + sampleCount, 0.0f);
            else
                *state.connected = state.defaultValue;
        }
}

// Whether every sample of the run equals `previous` bit for bit.
bool holds(const float* samples, uint32_t count, std::uint32_t previous) noexcept
{
    for (uint32_t i = 0; i < count; ++i)
        if (std::bit_cast<std::uint32_t>(samples[i]) != previous)
            return false;
    return true;
}

void queueChanges(Instance& instance, uint32_t sampleCount) noexcept
{
    auto& module = *instance.module;
    for (auto& state : instance.ports)
    {
        if (!state.port->input() || !isAudioKind(*state.port))
            continue;
        bool streaming = false;
        std::uint32_t last = std::bit_cast<std::uint32_t>(state.defaultValue);
        if (state.connected)
        {
            // The first run has nothing before it: it is static when it holds its own first sample.
            const auto previous =
                state.reported ? state.lastBits : std::bit_cast<std::uint32_t>(state.connected[0]);
            streaming = !holds(state.connected, sampleCount, previous);
            last = std::bit_cast<std::uint32_t>(state.connected[sampleCount - 1]);
        }
        else
            streaming = state.reported && state.lastBits != last;
        if (!state.reported || streaming != state.streaming)
            module.queueStreaming(state.port->pin.index, 0, streaming);
        state.reported = true;
        state.streaming = streaming;
        state.lastBits = last;
    }
    for (auto& state : instance.ports)
    {
        if (!state.port->input() || isAudioKind(*state.port))
            continue;
        const float value = state.connected ? *state.connected : state.defaultValue;
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (state.reported && bits == state.lastBits)
            continue;
        std::uint8_t bytes[4] = {};
        const auto size = orvex_lv2::pinValue(state.port->pin, value, bytes);
        module.queueValue(state.port->pin.index, 0, bytes, size);
        state.reported = true;
        state.lastBits = bits;
    }
}

void run(LV2_Handle handle, uint32_t sampleCount) noexcept
{
    auto& instance = *static_cast<Instance*>(handle);
    if (sampleCount == 0)
        return;
    if (!instance.module)
    {
        silence(instance, sampleCount);
        return;
    }
    instance.ran = true;
    queueChanges(instance, sampleCount);

    for (uint32_t offset = 0; offset < sampleCount; offset += pieceSamples)
    {
        const auto count = std::min<uint32_t>(pieceSamples, sampleCount - offset);
        for (auto& state : instance.ports)
            if (state.port->input() && isAudioKind(*state.port))
            {
                if (state.connected)
                    std::memcpy(state.buffer.data(), state.connected + offset, count * sizeof(float));
                else
                    std::fill(state.buffer.begin(), state.buffer.begin() + count, state.defaultValue);
            }
        instance.module->process(static_cast<std::int32_t>(count));
        for (auto& state : instance.ports)
            if (!state.port->input() && isAudioKind(*state.port) && state.connected)
                std::memcpy(state.connected + offset, state.buffer.data(), count * sizeof(float));
    }

    for (auto& state : instance.ports)
        if (!state.port->input() && !isAudioKind(*state.port) && state.connected)
        {
            const auto* sent = instance.module->controlOutput(state.port->pin.index);
            *state.connected =
                sent ? orvex_lv2::portValue(state.port->pin, sent->bytes, sent->size) : state.defaultValue;
        }
}

void deactivate(LV2_Handle /*handle*/) noexcept {}

void cleanup(LV2_Handle handle) noexcept
{
    try
    {
        delete static_cast<Instance*>(handle);
    }
    catch (...)
    {
    }
}

const void* extensionData(const char* /*uri*/) noexcept
{
    return nullptr;
}

// The bundle is the folder this shared object was loaded from; its description names the plug-ins.
Catalogue loadCatalogue()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&loadCatalogue), &info) == 0 || !info.dli_fname)
        return {};
    const auto bundle = std::filesystem::absolute(info.dli_fname).parent_path();
    Catalogue loaded;
    loaded.plugins = orvex_lv2::plugins(semhost::loadDescription(bundle / ORVEX_LV2_PACK ".json"));
    for (const auto& plugin : loaded.plugins)
        loaded.descriptors.push_back(LV2_Descriptor{plugin.uri.c_str(), instantiate, connectPort, activate,
                                                    run, deactivate, cleanup, extensionData});
    return loaded;
}

const Catalogue& catalogue() noexcept
{
    static const Catalogue loaded = []() noexcept
    {
        try
        {
            return loadCatalogue();
        }
        catch (...)
        {
            return Catalogue{};
        }
    }();
    return loaded;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    const auto& known = catalogue();
    return index < known.descriptors.size() ? &known.descriptors[index] : nullptr;
}
