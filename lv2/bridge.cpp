// The LV2 bridge: one shared object in the bundle that offers every audio module of the pack as an
// LV2 plug-in, in its knob form and (for modules with control-signal pins) its CV form. It loads the
// pack from the bundle through MP_GetFactory, like any host of the pack, once for every instance, and
// drives one module instance per plug-in instance through the host library's real-time host.
//
// Threads: lv2_descriptor, instantiate, activate and cleanup run where the LV2 host loads plug-ins and
// may allocate and lock; connect_port and run run on the host's audio thread and neither allocate nor
// lock. No exception leaves an entry point.
//
// Per run: every input control port whose value changed since the last run becomes a pin value event
// at sample 0 (all of them on the first run), and every audio or CV input is reported static when the
// run holds one value throughout (the value the previous run ended on), streaming otherwise, again
// as an event at sample 0 when that changed. A knob on an audio pin is that pin held at the knob's
// value for the run: static while it holds, streaming for the run in which it changed. A module that
// went to sleep is not called while no such event comes; its outputs hold their constant.
//
// The module reads and writes the host's buffers where it can: only an unconnected port, a knob and
// an input that shares memory with an output (a host running in place) go through the bridge's own.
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
#include <mutex>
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
    std::filesystem::path bundle;
    std::vector<orvex_lv2::Plugin> plugins;
    std::vector<LV2_Descriptor> descriptors;
    // Loaded by the first instance and shared by all: a pack's modules share nothing but its code.
    // Never destroyed: at exit the pack library's own statics may be gone before this library's, and
    // releasing its factory then would call into freed memory.
    std::mutex loading;
    semhost::Pack* pack = nullptr;
};

Catalogue& catalogue() noexcept;

struct PortState
{
    const orvex_lv2::Port* port = nullptr;
    float* connected = nullptr;
    std::vector<float> buffer; // audio pins: the bridge's own, for one piece
    float* given = nullptr;    // audio pins: what the module has been handed
    bool bufferHolds = false;  // `buffer` holds `bufferBits` in every sample
    std::uint32_t bufferBits = 0;
    std::uint32_t lastBits = 0; // control inputs: the value sent; audio inputs: the last sample
    bool reported = false;      // a value or streaming state has been sent since the module was made
    bool streaming = false;     // audio inputs: as last reported
    bool throughBuffer = false; // inputs, this run: copied into `buffer` (it shares memory with an output)
};

struct Instance
{
    const orvex_lv2::Plugin* plugin = nullptr;
    double sampleRate = 0.0;
    std::unique_ptr<semhost::RealtimeInstance> module;
    std::vector<PortState> ports;
    bool ran = false; // since the module was made
};

bool isAudioPin(const orvex_lv2::Port& port)
{
    return port.pin.type == semhost::PinType::Audio;
}

// A fresh module instance on the bridge's own buffers; every port reported again on the next run.
void makeModule(Instance& instance)
{
    instance.module.reset();
    semhost::RealtimeSettings settings;
    settings.sampleRate = static_cast<float>(instance.sampleRate);
    settings.blockSize = pieceSamples;
    auto& known = catalogue();
    const std::lock_guard lock(known.loading);
    auto module =
        std::make_unique<semhost::RealtimeInstance>(*known.pack, instance.plugin->identifier, settings);
    for (auto& state : instance.ports)
    {
        if (isAudioPin(*state.port))
        {
            if (!module->setBuffer(state.port->pin.index, state.buffer.data()))
                throw semhost::Error("the module refuses a buffer for port " + state.port->symbol);
            state.given = state.buffer.data();
        }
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
        auto& known = catalogue();
        if (!descriptor || !bundlePath || descriptor < known.descriptors.data() ||
            descriptor >= known.descriptors.data() + known.descriptors.size())
            return nullptr;
        if (!(sampleRate > 0.0) || !(sampleRate < 1.0e9))
            return nullptr;
        // The pack is the one beside this binary: a host that names another bundle has lost its way.
        std::error_code error;
        if (!std::filesystem::equivalent(bundlePath, known.bundle, error))
            return nullptr;
        {
            const std::lock_guard lock(known.loading);
            if (!known.pack)
                known.pack = new semhost::Pack(known.bundle / ORVEX_LV2_PACK ".sem");
        }
        auto instance = std::make_unique<Instance>();
        instance->plugin = &known.plugins[static_cast<std::size_t>(descriptor - known.descriptors.data())];
        instance->sampleRate = sampleRate;
        for (const auto& port : instance->plugin->ports)
        {
            PortState state;
            state.port = &port;
            if (isAudioPin(port))
                state.buffer.assign(pieceSamples, 0.0f);
            state.bufferHolds = isAudioPin(port);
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
            if (state.port->kind != orvex_lv2::PortKind::Control)
                std::fill(state.connected, state.connected + sampleCount, 0.0f);
            else
                *state.connected = 0.0f;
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

// What a knob or an unconnected input holds for the whole run.
float heldValue(const PortState& state) noexcept
{
    if (state.port->kind == orvex_lv2::PortKind::Control)
        return state.connected ? *state.connected : state.port->defaultValue;
    return state.port->defaultValue;
}

bool heldForTheRun(const PortState& state) noexcept
{
    return state.port->kind == orvex_lv2::PortKind::Control || !state.connected;
}

void queueChanges(Instance& instance, uint32_t sampleCount) noexcept
{
    auto& module = *instance.module;
    for (auto& state : instance.ports)
    {
        if (!state.port->input() || !isAudioPin(*state.port))
            continue;
        bool streaming = false;
        std::uint32_t last = 0;
        if (heldForTheRun(state))
        {
            last = std::bit_cast<std::uint32_t>(heldValue(state));
            streaming = state.reported && state.lastBits != last;
        }
        else
        {
            // The first run has nothing before it: it is static when it holds its own first sample.
            const auto previous =
                state.reported ? state.lastBits : std::bit_cast<std::uint32_t>(state.connected[0]);
            streaming = !holds(state.connected, sampleCount, previous);
            last = std::bit_cast<std::uint32_t>(state.connected[sampleCount - 1]);
        }
        if (!state.reported || streaming != state.streaming)
            module.queueStreaming(state.port->pin.index, 0, streaming);
        state.reported = true;
        state.streaming = streaming;
        state.lastBits = last;
    }
    for (auto& state : instance.ports)
    {
        if (!state.port->input() || isAudioPin(*state.port))
            continue;
        const float value = heldValue(state);
        const auto bits = std::bit_cast<std::uint32_t>(value);
        if (state.reported && bits == state.lastBits)
            continue;
        std::uint8_t bytes[4] = {};
        const auto size = orvex_lv2::pinValue(*state.port, value, bytes);
        module.queueValue(state.port->pin.index, 0, bytes, size);
        state.reported = true;
        state.lastBits = bits;
    }
}

bool overlaps(const float* a, const float* b, uint32_t count) noexcept
{
    return a < b + count && b < a + count;
}

// Which inputs the module cannot read where the host put them, since an output of the run writes the
// same memory, and which held values the bridge's buffers must take.
void prepareBuffers(Instance& instance, uint32_t sampleCount) noexcept
{
    for (auto& state : instance.ports)
    {
        state.throughBuffer = false;
        if (!state.port->input() || !isAudioPin(*state.port))
            continue;
        if (heldForTheRun(state))
        {
            const auto bits = std::bit_cast<std::uint32_t>(heldValue(state));
            if (!state.bufferHolds || state.bufferBits != bits)
            {
                std::fill(state.buffer.begin(), state.buffer.end(), heldValue(state));
                state.bufferHolds = true;
                state.bufferBits = bits;
            }
            continue;
        }
        for (const auto& other : instance.ports)
            if (!other.port->input() && isAudioPin(*other.port) && other.connected &&
                overlaps(state.connected, other.connected, sampleCount))
                state.throughBuffer = true;
    }
}

void giveBuffer(Instance& instance, PortState& state, float* buffer) noexcept
{
    if (state.given != buffer && instance.module->setBuffer(state.port->pin.index, buffer))
        state.given = buffer;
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
    prepareBuffers(instance, sampleCount);

    for (uint32_t offset = 0; offset < sampleCount; offset += pieceSamples)
    {
        const auto count = std::min<uint32_t>(pieceSamples, sampleCount - offset);
        for (auto& state : instance.ports)
        {
            if (!isAudioPin(*state.port))
                continue;
            if (state.throughBuffer)
            {
                std::memcpy(state.buffer.data(), state.connected + offset, count * sizeof(float));
                state.bufferHolds = false;
                giveBuffer(instance, state, state.buffer.data());
            }
            else if (state.connected && !(state.port->input() && heldForTheRun(state)))
                giveBuffer(instance, state, state.connected + offset);
            else
            {
                // An unconnected output writes into the bridge's buffer, which then holds no constant.
                if (!state.port->input())
                    state.bufferHolds = false;
                giveBuffer(instance, state, state.buffer.data());
            }
        }
        instance.module->process(static_cast<std::int32_t>(count));
    }

    for (auto& state : instance.ports)
        if (!state.port->input() && !isAudioPin(*state.port) && state.connected)
        {
            const auto* sent = instance.module->controlOutput(state.port->pin.index);
            *state.connected = sent ? orvex_lv2::portValue(state.port->pin, sent->bytes, sent->size) : 0.0f;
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
void loadCatalogue(Catalogue& loaded)
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&catalogue), &info) == 0 || !info.dli_fname)
        return;
    loaded.bundle = std::filesystem::absolute(info.dli_fname).parent_path();
    loaded.plugins = orvex_lv2::plugins(semhost::loadDescription(loaded.bundle / ORVEX_LV2_PACK ".json"));
    for (const auto& plugin : loaded.plugins)
        loaded.descriptors.push_back(LV2_Descriptor{plugin.uri.c_str(), instantiate, connectPort, activate,
                                                    run, deactivate, cleanup, extensionData});
}

Catalogue& catalogue() noexcept
{
    static Catalogue loaded;
    static std::once_flag once;
    try
    {
        std::call_once(once,
                       []
                       {
                           try
                           {
                               loadCatalogue(loaded);
                           }
                           catch (...)
                           {
                               loaded.plugins.clear();
                               loaded.descriptors.clear();
                           }
                       });
    }
    catch (...)
    {
    }
    return loaded;
}

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    const auto& known = catalogue();
    return index < known.descriptors.size() ? &known.descriptors[index] : nullptr;
}
