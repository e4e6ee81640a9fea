// Each pack's description and its code agree, module by module and pin by pin. Driven by what the
// factory registers and what the description lists, so a module that a later change adds is checked
// without new test code.
#include "pack_fixture.h"

#include "semhost/audio_host.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"

#include "gmpi/mp_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace semhost
{
// For the messages of failed expectations.
std::ostream& operator<<(std::ostream& out, const DeclaredPin& pin)
{
    return out << "pin " << pin.index << " direction " << pin.direction << " data type " << pin.datatype;
}
} // namespace semhost

namespace
{

using semhost::DeclaredPin;
using semhost::ModuleDescription;
using semhost::PinDescription;

struct PackCase
{
    const char* name;
    semhost::Pack& (*pack)();
};

void PrintTo(const PackCase& packCase, std::ostream* out)
{
    *out << packCase.name;
}

class DescriptionAgreement : public testing::TestWithParam<PackCase>
{
protected:
    semhost::Pack& pack() const { return GetParam().pack(); }
};

std::string named(const std::string& identifier, std::int32_t subtype)
{
    return "'" + identifier + "' (subtype " + std::to_string(subtype) + ")";
}

TEST_P(DescriptionAgreement, every_registered_module_is_described_and_every_described_one_registered)
{
    const auto& registered = pack().modules();
    const auto& described = pack().description().modules;
    ASSERT_FALSE(registered.empty());
    for (const auto& module : registered)
        EXPECT_NE(pack().description().find(module.identifier, module.subtype), nullptr)
            << named(module.identifier, module.subtype) << " is registered but not described";
    for (const auto& module : described)
        EXPECT_TRUE(std::any_of(registered.begin(), registered.end(),
                                [&](const auto& entry) {
                                    return entry.identifier == module.identifier &&
                                           entry.subtype == module.subtype;
                                }))
            << named(module.identifier, module.subtype) << " is described but not registered";
}

TEST_P(DescriptionAgreement, no_identifier_is_used_twice_whatever_the_subtype)
{
    std::set<std::string> registered;
    for (const auto& module : pack().modules())
        EXPECT_TRUE(registered.insert(module.identifier).second)
            << module.identifier << " is registered twice";
    std::set<std::string> described;
    for (const auto& module : pack().description().modules)
        EXPECT_TRUE(described.insert(module.identifier).second) << module.identifier << " is described twice";
}

// What the module must report for a described pin. A GUI pin has no list kind of its own: a list is
// an int there. Nor a direction: that is the description's alone.
DeclaredPin expectedPin(const PinDescription& pin, bool gui)
{
    DeclaredPin expected;
    expected.index = pin.index;
    expected.datatype =
        gui && pin.type == semhost::PinType::List ? gmpi::MP_INT32 : semhost::pinDatatypeCode(pin.type);
    expected.direction =
        gui ? gmpi::MP_UNDIRECTED : (pin.direction == semhost::PinDirection::In ? gmpi::MP_IN : gmpi::MP_OUT);
    return expected;
}

void expectSamePins(const std::vector<PinDescription>& described, const std::vector<DeclaredPin>& declared,
                    bool gui)
{
    std::map<std::int32_t, DeclaredPin> byIndex;
    for (const auto& pin : declared)
        byIndex[pin.index] = pin;
    for (const auto& pin : described)
    {
        const auto found = byIndex.find(pin.index);
        if (found == byIndex.end())
        {
            ADD_FAILURE() << semhost::pinLabel(pin) << " is described but the module does not declare it";
            continue;
        }
        EXPECT_EQ(found->second, expectedPin(pin, gui))
            << semhost::pinLabel(pin) << " is described as " << semhost::pinTypeName(pin.type);
        byIndex.erase(found);
    }
    for (const auto& [index, pin] : byIndex)
        ADD_FAILURE() << "the module declares " << pin << ", which the description does not list";
}

// Indices a host might try that name no described pin: one below the first, the gaps, a few above.
std::vector<std::int32_t> undescribedIndices(const std::vector<PinDescription>& pins)
{
    std::set<std::int32_t> described;
    for (const auto& pin : pins)
        described.insert(pin.index);
    const std::int32_t highest = described.empty() ? -1 : *described.rbegin();
    std::vector<std::int32_t> indices;
    for (std::int32_t index = -1; index <= highest + 4; ++index)
        if (!described.count(index))
            indices.push_back(index);
    return indices;
}

void expectAudioModuleAgrees(semhost::Pack& pack, const ModuleDescription& module)
{
    // The session hands every described audio pin its buffer and fails when one is refused.
    semhost::AudioSession session(pack, module.identifier);
    const auto declared = session.declaredPins();
    ASSERT_TRUE(declared.has_value()) << "the module lists no pins";
    expectSamePins(session.pins(), *declared, false);
    static float scratch[1 << 12];
    for (const auto index : undescribedIndices(session.pins()))
        EXPECT_EQ(session.setBuffer(index, scratch), gmpi::MP_FAIL) << "pin " << index << " took a buffer";
}

void expectGuiModuleAgrees(semhost::Pack& pack, const ModuleDescription& module)
{
    semhost::GuiSession session(pack, module.identifier);
    // Set first: a module that makes pins on demand has made the described ones then.
    for (const auto& pin : module.pins)
        EXPECT_EQ(session.setPin(pin.index, pin.defaultValue), gmpi::MP_OK)
            << semhost::pinLabel(pin) << " refused its default";
    const auto declared = session.declaredPins();
    ASSERT_TRUE(declared.has_value()) << "the module lists no pins";
    expectSamePins(module.pins, *declared, true);
    // Notify rather than set: set pin may make a pin where there was none.
    for (const auto index : undescribedIndices(module.pins))
        EXPECT_EQ(session.notifyPin(index), gmpi::MP_FAIL) << "pin " << index << " took a notification";
}

TEST_P(DescriptionAgreement, every_described_pin_is_declared_with_its_kind_and_no_other_pin_is_accepted)
{
    for (const auto& registered : pack().modules())
    {
        const ModuleDescription* module =
            pack().description().find(registered.identifier, registered.subtype);
        if (module == nullptr)
            continue; // reported by the test above
        SCOPED_TRACE(named(module->identifier, module->subtype));
        try
        {
            if (module->subtype == gmpi::MP_SUB_TYPE_AUDIO)
                expectAudioModuleAgrees(pack(), *module);
            else
                expectGuiModuleAgrees(pack(), *module);
        }
        catch (const semhost::Error& error)
        {
            ADD_FAILURE() << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, DescriptionAgreement,
                         testing::Values(PackCase{"OrvexDSPModules", &packtest::dspPack},
                                         PackCase{"WQ_GUI", &packtest::guiPack}),
                         [](const auto& packCase) { return std::string(packCase.param.name); });

} // namespace
