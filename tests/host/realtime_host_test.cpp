#include "host_test_support.h"

#include "semhost/alloc_counter.h"
#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/realtime_host.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using semhost::RealtimeInstance;
using semhost::RealtimeSettings;

namespace
{

// Pins of the probe (see probe_pack.cpp): its Output holds the number of the process call that wrote
// it; while Sleep is true it asks for sleep in every block; while Allocate is true it allocates.
constexpr std::int32_t kInput = 0, kLevel = 1, kAllocate = 2, kSleep = 3, kOutput = 4, kCount = 6;

semhost::Pack& probe()
{
    static semhost::Pack pack(hosttest::probePack());
    return pack;
}

struct Opened
{
    explicit Opened(std::int32_t blockSize = 16)
        : instance(probe(), "Probe",
                   RealtimeSettings{48000.0f, blockSize, {}, semhost::CreationRequest::ThenSetHost}),
          input(static_cast<std::size_t>(blockSize)), output(static_cast<std::size_t>(blockSize))
    {
        EXPECT_TRUE(instance.setBuffer(kInput, input.data()));
        EXPECT_TRUE(instance.setBuffer(kOutput, output.data()));
        instance.open();
    }
    bool setBool(std::int32_t pin, bool value, std::int32_t time = 0)
    {
        const std::uint8_t byte = value ? 1 : 0;
        return instance.queueValue(pin, time, &byte, 1);
    }
    RealtimeInstance instance;
    std::vector<float> input;
    std::vector<float> output;
};

TEST(RealtimeInstance, sleeping_module_is_skipped_until_an_event_and_its_outputs_are_filled)
{
    Opened probeHost;
    auto& output = probeHost.output;
    ASSERT_TRUE(probeHost.setBool(kSleep, true));
    EXPECT_TRUE(probeHost.instance.process(16));
    EXPECT_TRUE(probeHost.instance.sleeping());
    EXPECT_EQ(output[15], 1.0f);

    // It never marked its output static, so nothing says what the output holds: silence.
    std::fill(output.begin(), output.end(), 7.0f);
    EXPECT_FALSE(probeHost.instance.process(16));
    EXPECT_EQ(output, std::vector<float>(16, 0.0f));

    const float level = 0.5f;
    ASSERT_TRUE(probeHost.instance.queueValue(kLevel, 3, &level, sizeof level));
    EXPECT_TRUE(probeHost.instance.process(8)); // woken by the event; still asks for sleep
    EXPECT_EQ(output[0], 2.0f);
    ASSERT_TRUE(probeHost.setBool(kSleep, false));
    EXPECT_TRUE(probeHost.instance.process(8));
    EXPECT_FALSE(probeHost.instance.sleeping());
    EXPECT_TRUE(probeHost.instance.process(8));
    EXPECT_EQ(output[7], 4.0f);
}

TEST(RealtimeInstance, refuses_what_its_fixed_event_list_and_blocks_cannot_hold)
{
    Opened probeHost;
    auto& instance = probeHost.instance;
    const std::uint8_t nine[9] = {};
    EXPECT_FALSE(instance.queueValue(kLevel, 0, nine, 9));  // longer than an event carries inline
    EXPECT_FALSE(instance.queueValue(kLevel, -1, nine, 4)); // before the block
    EXPECT_TRUE(instance.queueValue(kLevel, 5, nine, 4));
    EXPECT_FALSE(instance.queueStreaming(kInput, 4, true)); // out of time order
    EXPECT_TRUE(instance.queueStreaming(kInput, 5, true));

    std::size_t queued = 3; // graph start and the two above
    while (instance.queueStreaming(kInput, 6, false))
        ++queued;
    EXPECT_EQ(queued, 1 + instance.pins().size() * RealtimeInstance::eventsPerPin);

    EXPECT_FALSE(instance.process(0));
    EXPECT_FALSE(instance.process(17));
    EXPECT_TRUE(instance.process(16)); // the list was emptied by the refused blocks as well
    EXPECT_EQ(probeHost.output[0], 1.0f);
    EXPECT_EQ(instance.controlOutput(kCount), nullptr);  // the probe never sends Count
    EXPECT_EQ(instance.controlOutput(kOutput), nullptr); // not a control output
    EXPECT_FALSE(instance.setBuffer(kLevel, probeHost.output.data()));
}

TEST(RealtimeInstance, processing_allocates_nothing_on_the_hosts_side)
{
    ASSERT_TRUE(semhost::alloc_counter::installed());
    Opened probeHost(64);
    for (int block = 0; block < 20; ++block)
    {
        const float level = static_cast<float>(block);
        semhost::alloc_counter::begin();
        probeHost.instance.queueValue(kLevel, 0, &level, sizeof level);
        probeHost.instance.queueStreaming(kInput, 1, block % 2 == 0);
        probeHost.setBool(kSleep, block % 3 == 0, 2);
        probeHost.instance.process(block % 2 == 0 ? 64 : 5);
        EXPECT_EQ(semhost::alloc_counter::end(), 0u) << "block " << block;
    }
#if defined(_WIN32)
    GTEST_SKIP() << "a Windows pack carries its own runtime, whose allocations the program cannot see";
#endif
    // The counter does see the module's own allocations through this host.
    probeHost.setBool(kAllocate, true);
    semhost::alloc_counter::begin();
    probeHost.instance.process(64);
    EXPECT_EQ(semhost::alloc_counter::end(), 1u);
}

TEST(RealtimeInstance, rejects_bad_settings)
{
    EXPECT_THROW(RealtimeInstance(probe(), "Probe", RealtimeSettings{0.0f, 16, {}, {}}), semhost::Error);
    EXPECT_THROW(RealtimeInstance(probe(), "Probe", RealtimeSettings{48000.0f, 0, {}, {}}), semhost::Error);
    EXPECT_THROW(RealtimeInstance(probe(), "Probe", RealtimeSettings{48000.0f, 16, 65, {}}), semhost::Error);
    EXPECT_THROW(RealtimeInstance(probe(), "Failing", RealtimeSettings{}), semhost::Error);
}

TEST(RealtimeInstance, words_a_bad_setting_as_the_session_does)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float rate;
        std::int32_t block;
        std::optional<std::int32_t> audioInputs;
        const char* message;
    } cases[] = {
        {0.0f, 16, {}, "bad sample rate 0 (a positive number of Hz)"},
        {nan, 16, {}, "bad sample rate nan"},
        {48000.0f, 0, {}, "bad block size 0 (1 to 1048576)"},
        {48000.0f, (1 << 20) + 1, {}, "bad block size 1048577 (1 to 1048576)"},
        {48000.0f, 16, -1, "the number of audio inputs must be 0 to 64"},
        {48000.0f, 16, 65, "the number of audio inputs must be 0 to 64"},
    };
    const auto messageOf = [](const auto& make)
    {
        try
        {
            make();
        }
        catch (const semhost::Error& error)
        {
            return std::string(error.what());
        }
        return std::string("(accepted)");
    };
    for (const auto& c : cases)
    {
        const auto realtime = messageOf(
            [&] {
                RealtimeInstance(probe(), "Probe", RealtimeSettings{c.rate, c.block, c.audioInputs, {}});
            });
        semhost::AudioSettings settings;
        settings.sampleRate = c.rate;
        settings.blockSize = c.block;
        settings.audioInputs = c.audioInputs;
        const auto session = messageOf([&] { semhost::AudioSession(probe(), "Probe", settings); });
        EXPECT_NE(realtime.find(c.message), std::string::npos) << realtime;
        EXPECT_EQ(realtime, session);
    }
}

TEST(RealtimeInstance, may_pass_from_thread_to_thread_between_calls)
{
    // A plug-in host may run its audio callback on another thread than the one that made the
    // instance; only calls at the same time are wrong (debug builds assert that).
    Opened probeHost(16);
    std::thread([&] { EXPECT_TRUE(probeHost.instance.process(16)); }).join();
    EXPECT_TRUE(probeHost.instance.process(16));
}

} // namespace
