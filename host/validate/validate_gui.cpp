// The checks of GUI modules: creation and destruction, and a host that sets pins with values of every
// size, notifies in storms and reports every sent value straight back, holding the module to the GUI
// contract's answers and to changed-writes.
#include "semhost/alloc_counter.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/value.h"
#include "validate_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace semhost::validate
{

namespace
{

std::string str(std::int64_t value)
{
    return std::to_string(value);
}

// The value a pin holds after the host set `bytes`, by the rules of its kind; nothing when the module
// keeps what it had.
std::optional<Bytes> storedValue(PinType type, const Bytes& bytes)
{
    switch (type)
    {
    case PinType::Float:
    case PinType::Int:
    case PinType::List:
    case PinType::Audio:
        if (bytes.size() == 4)
            return bytes;
        return std::nullopt;
    case PinType::Bool:
        if (bytes.size() == 1)
            return bytes;
        if (bytes.size() == 4)
        {
            const bool set = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0;
            return Bytes{static_cast<std::uint8_t>(set ? 1 : 0)};
        }
        return std::nullopt;
    case PinType::Text:
        return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 * 2));
    case PinType::Blob:
        return bytes;
    }
    return std::nullopt;
}

// Compares as the module's own change test is expected to. Floats go by value, so 0.0 and -0.0 are
// equal though their bytes differ, and a NaN on either side counts as equal to anything. Other
// kinds, and floats not of four bytes, are compared byte for byte.
bool sameValue(PinType type, const Bytes& a, const Bytes& b)
{
    if (type == PinType::Float && a.size() == 4 && b.size() == 4)
    {
        float x = 0.0f, y = 0.0f;
        std::memcpy(&x, a.data(), 4);
        std::memcpy(&y, b.data(), 4);
        return x == y || std::isnan(x) || std::isnan(y);
    }
    return a == b;
}

// Cuts long values so that a megabyte text cannot flood a failure message: 57 characters plus
// three dots make 60.
std::string shown(PinType type, const Bytes& bytes)
{
    auto text = formatValue(type, bytes);
    if (text.size() > 60)
        text = text.substr(0, 57) + "...";
    return text;
}

// Wraps a session with a model of what each pin should hold. The model is updated both by what the
// host sets and by what the module sends, so a send can be judged against the value the pin had
// just before it. A breach of the contract throws Failure.
class GuiHost
{
public:
    // Keeps a reference to the module description and pointers to its pins, so the description
    // must outlive this object and its pin list must not be changed meanwhile.
    GuiHost(Pack& pack, const ModuleDescription& module) : module_(module), session_(pack, module.identifier)
    {
        for (const auto& pin : module.pins)
        {
            pins_[pin.index] = &pin;
            known_[pin.index] = initialValue(pin.type);
        }
    }

    // Looks among the declared pins first, then among on-demand pins already made. A null result
    // thus covers both an index the module does not have and an on-demand one that no set has
    // reached yet; onDemand tells the two apart.
    const PinDescription* pin(std::int32_t index) const
    {
        const auto found = pins_.find(index);
        if (found != pins_.end())
            return found->second;
        if (made_.count(index))
            return module_.onDemandPin(index);
        return nullptr;
    }

    bool onDemand(std::int32_t index) const { return module_.onDemandPin(index) != nullptr; }

    // Sets one pin, checks the answer and any sends, and records the value the pin should now
    // hold. The pin is looked up after the call because a successful set may be what brings an
    // on-demand pin into being.
    void set(std::int32_t index, const Bytes& value, const std::string& what)
    {
        const auto answer = session_.setPin(index, value);
        const auto* described = pin(index);
        if (!described && onDemand(index))
        {
            if (answer != 0)
                throw Failure{"setting pin " + str(index) + ", one made on demand, answered " + str(answer) +
                              " (" + what + ")"};
            // Setting an on-demand pin also makes those below it: with a first index of 10,
            // setting 13 makes 10, 11, 12 and 13. Pins made earlier fail the insert and so keep
            // their known value instead of being reset to the initial one.
            for (auto made = module_.onDemandPins->first; made <= index; ++made)
                if (made_.insert(made).second)
                    known_[made] = initialValue(module_.onDemandPins->pin.type);
            described = pin(index);
        }
        if (!described)
        {
            if (answer != -1)
                throw Failure{"setting the undeclared pin " + str(index) + " answered " + str(answer) +
                              ", not -1"};
            expectSilence("setting the undeclared pin " + str(index));
            return;
        }
        // The answer must be 0 whatever the size of the value; a size that does not suit the kind
        // is not an error, it just leaves the pin unchanged.
        if (answer != 0)
            throw Failure{"setting pin " + str(index) + " '" + described->name + "' with " +
                          str(static_cast<std::int64_t>(value.size())) + " bytes answered " + str(answer) +
                          ", not 0 (" + what + ")"};
        // A set runs no handler, except where a module makes pins on demand and acts on their sets.
        if (module_.onDemandPins)
            takeChecked("setting pin " + str(index));
        else
            expectSilence("setting pin " + str(index) + " (a set runs no handler)");
        // A value of a size not the kind's leaves the pin as it was.
        if (auto stored = storedValue(described->type, value))
            known_[index] = std::move(*stored);
    }

    // Notifies the pin and then plays back every value the module sends, as a host whose pins mirror
    // the module's would, until the module falls silent.
    void notify(std::int32_t index, const std::string& what)
    {
        // The answer is taken before the pin is looked up, but a notification makes no pin in the
        // model, so an on-demand index stays unmade until it is set.
        const auto answer = session_.notifyPin(index);
        const auto* described = pin(index);
        if (!described)
        {
            if (onDemand(index))
            {
                // Drains the queue so that these unchecked sends are not blamed on the next call.
                session_.takeTransmissions();
                return; // not made yet: what the module answers is its own
            }
            if (answer != -1)
                throw Failure{"notifying the undeclared pin " + str(index) + " answered " + str(answer) +
                              ", not -1"};
            expectSilence("notifying the undeclared pin " + str(index));
            return;
        }
        if (answer != 0)
            throw Failure{"notifying pin " + str(index) + " '" + described->name + "' answered " +
                          str(answer) + ", not 0 (" + what + ")"};
        // Each round reports back the last value sent on each pin. A round that would report exactly
        // what the previous one did changes nothing for the host, which stops there.
        constexpr int rounds = 64;
        auto sent = takeChecked(what);
        std::map<std::int32_t, Bytes> previous;
        // Rounds 0 to 63 report values back; if the module is still sending when round 64 begins,
        // the exchange counts as endless.
        for (int round = 0; !sent.empty(); ++round)
        {
            // Later sends on a pin overwrite earlier ones here, so a host that sees 6 and then 5
            // reports back just 5.
            std::map<std::int32_t, Bytes> last;
            for (const auto& transmission : sent)
                last[transmission.pin] = transmission.value;
            // takeChecked already rejects a plain resend of the known value, so this catches the
            // longer way round: told that a pin is 5, the module sends 6 and then 5. Each send
            // differs from the one before it, yet the round ends where the previous one did. It is
            // noted, not failed, and the first case found is the one kept.
            if (round > 0 && last == previous)
            {
                if (repeatedEcho_.empty())
                    repeatedEcho_ =
                        "the module answers the report of its own value on pin " + str(last.begin()->first) +
                        " by sending it again (" + str(static_cast<std::int64_t>(sent.size())) +
                        " sends), so the exchange ends only with a host that drops a report of an "
                        "unchanged value (first after " +
                        what + ")";
                break;
            }
            if (round == rounds)
            {
                // A description may admit that its echo need not end; then the endless exchange
                // becomes a note. Otherwise it is a failure.
                if (!module_.validation.echoEnds)
                {
                    session_.takeTransmissions();
                    if (repeatedEcho_.empty())
                        repeatedEcho_ = "the echo of the values it sends did not end after " + str(rounds) +
                                        " rounds, as its description allows (first after " + what + ")";
                    break;
                }
                throw Failure{"the echo of the values it sends did not end after " + str(rounds) +
                              " rounds (last: pin " + str(sent.front().pin) + ") after " + what};
            }
            // Gathers the answers to every pin of this round before the next begins, so that pins
            // which drive each other are compared as one set of values.
            std::vector<Transmission> next;
            for (const auto& [pin, value] : last)
            {
                set(pin, value, "echo");
                session_.notifyPin(pin);
                auto more = takeChecked("the echo of pin " + str(pin) + " after " + what);
                next.insert(next.end(), more.begin(), more.end());
            }
            previous = std::move(last);
            sent = std::move(next);
        }
    }

    const std::string& repeatedEcho() const { return repeatedEcho_; }

    // Sends made during initialisation are checked and recorded as known values, but they are not
    // echoed back as those after a notification are.
    void initialize()
    {
        session_.initialize();
        takeChecked("initialise");
    }

private:
    // Takes the pending sends as it looks, so a following check starts from an empty queue.
    void expectSilence(const std::string& what)
    {
        const auto sent = session_.takeTransmissions();
        if (!sent.empty())
            throw Failure{what + " sent pin " + str(sent.front().pin)};
    }

    // Checks the pending sends in order and updates the model after each one, so every send is
    // compared with the one before it on the same pin. With 1 known, sending 2 and then 1 passes,
    // while sending 2 and then 2 fails on the second.
    std::vector<Transmission> takeChecked(const std::string& what)
    {
        auto sent = session_.takeTransmissions();
        for (const auto& transmission : sent)
        {
            const auto* described = pin(transmission.pin);
            if (!described)
                throw Failure{"sent pin " + str(transmission.pin) + ", which it does not have (" + what +
                              ")"};
            const std::string named = pinLabel(*described);
            if (transmission.voice != 0)
                throw Failure{"sent " + named + " with voice " + str(transmission.voice) + " (" + what + ")"};
            const auto size = transmission.value.size();
            // Stricter than what a pin accepts: a Bool may be set with four bytes but must be sent
            // as one, and a Text must have whole two-byte units.
            const bool sizeFits = described->type == PinType::Bool   ? size == 1
                                  : described->type == PinType::Text ? size % 2 == 0
                                  : described->type == PinType::Blob ? true
                                                                     : size == 4;
            if (!sizeFits)
                throw Failure{"sent " + named + " with " + str(static_cast<std::int64_t>(size)) +
                              " bytes, which no value of its kind has (" + what + ")"};
            auto& known = known_[transmission.pin];
            // An empty entry means the value is not known, in which case whatever is sent passes
            // and becomes the known value.
            if (known && sameValue(described->type, *known, transmission.value))
                throw Failure{
                    "sent " + named + " with the value " + shown(described->type, transmission.value) +
                    " it already held; a changed-write sends only a value that differs (" + what + ")"};
            known = transmission.value;
        }
        return sent;
    }

    // A reference, not a copy, and the source of the pointers in pins_.
    const ModuleDescription& module_;
    GuiSession session_;
    std::map<std::int32_t, const PinDescription*> pins_;
    // On-demand indices that a set has brought into being; until an index is here, pin() returns
    // null for it.
    std::set<std::int32_t> made_;
    std::map<std::int32_t, std::optional<Bytes>> known_;
    // The first echo remark of the session; later ones are dropped. It stays empty when there is
    // nothing to note.
    std::string repeatedEcho_;
};

Bytes randomBytes(Random& random, std::size_t size)
{
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random.next());
    return bytes;
}

// Draws a value of the pin's kind, weighted towards those that upset comparisons, conversions and
// range checks. Unlike randomBytes with a free size, it keeps to sizes the kind accepts, so the
// value is stored and the handlers have something to act on.
Bytes randomGuiValue(Random& random, const PinDescription& pin)
{
    switch (pin.type)
    {
    case PinType::Float:
    case PinType::Audio:
    {
        static constexpr float special[] = {0.0f,
                                            -0.0f,
                                            1.0f,
                                            -1.0f,
                                            std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity(),
                                            -std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::max(),
                                            -std::numeric_limits<float>::max(),
                                            std::numeric_limits<float>::denorm_min(),
                                            1e30f,
                                            90.0f,
                                            -180.0f};
        if (random.chance(40))
            return floatBytes(special[random.below(std::size(special))]);
        // Any bit pattern at all, which also reaches NaNs with unusual payloads and subnormal
        // numbers.
        if (random.chance(30))
            return floatBytes(std::bit_cast<float>(random.bits32()));
        return floatBytes(random.unit() * 100.0f);
    }
    case PinType::Int:
    case PinType::List:
    {
        static constexpr std::int32_t special[] = {0,
                                                   1,
                                                   -1,
                                                   7,
                                                   10,
                                                   std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max(),
                                                   100000000};
        if (random.chance(40))
            return intBytes(special[random.below(std::size(special))]);
        // Bounds the draw by the item count, since a number from the whole 32-bit range would
        // seldom land near the list's entries.
        if (pin.type == PinType::List && random.chance(50))
            return intBytes(random.between(-1, static_cast<std::int32_t>(pin.items.size())));
        return intBytes(random.chance(50) ? random.between(-50, 50)
                                          : static_cast<std::int32_t>(random.bits32()));
    }
    case PinType::Bool:
        // The mask leaves each of the four bytes 0 or 1, so a value may have its first byte clear
        // and a later one set. Such a value must still count as true, which a module reading a
        // single byte would miss.
        if (random.chance(20))
            return intBytes(static_cast<std::int32_t>(random.bits32() & 0x01010101u));
        return boolBytes(random.chance(50));
    case PinType::Text:
    {
        std::u16string text;
        const auto length = random.below(random.chance(10) ? 200 : 12);
        // Mixes characters that form numbers with lone surrogates, a zero unit and 0xFFFF, so
        // texts may be half-valid numbers, malformed UTF-16 or hold an embedded terminator.
        static constexpr char16_t units[] = {u'a',   u'B',   u' ',   u'0',   u'9',   u'.', u'-', 0xD800,
                                             0xDC00, 0xDBFF, 0x00E9, 0xFFFF, 0x0000, u'e', u'+', u'x'};
        for (std::uint64_t n = 0; n < length; ++n)
            text.push_back(random.chance(70) ? units[random.below(std::size(units))]
                                             : static_cast<char16_t>(random.next()));
        return textBytes(text);
    }
    case PinType::Blob:
        return randomBytes(random, random.below(random.chance(10) ? 300 : 16));
    }
    return {};
}

// Gives each salt its own repeatable seed. Multiplying by an odd constant maps different salts to
// different 64-bit numbers, so for one seed no two salts start the generator alike.
std::uint64_t derive(std::uint64_t seed, std::uint64_t salt)
{
    Random mix(seed ^ (salt * 0xD1B54A32D192ED03ull));
    return mix.next();
}

// Returns what the check notes on a pass.
std::string guiBattery(const ModuleContext& context, std::uint64_t seed)
{
    // Every random choice below comes from this one generator, so the same seed asks for the same
    // draws in the same order.
    Random random(seed);
    const auto& module = context.module;
    GuiHost host(context.pack, module);
    // Follows a host's opening order: all defaults are set first, then the module is initialised,
    // then each pin is notified.
    for (const auto& pin : module.pins)
        host.set(pin.index, pin.defaultValue, "defaults");
    host.initialize();
    for (const auto& pin : module.pins)
        host.notify(pin.index, "defaults");

    // Every size, on every pin: what a pin of another kind does with it is the SDK's, but the answers
    // and what is sent are the contract's.
    constexpr std::size_t megabyte = 1 << 20;
    // Sizes on and around those the kinds accept: 1 for Bool, 4 for numbers and Bool, odd and even
    // for Text. The last is odd as well as large, so a Text pin should keep 1048576 of its 1048577
    // bytes.
    const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 17, megabyte, megabyte + 1};
    const std::u16string surrogates[] = {std::u16string(1, char16_t(0xD800)),
                                         std::u16string(1, char16_t(0xDC00)),
                                         std::u16string(u"ab") + char16_t(0xDBFF),
                                         std::u16string(1, char16_t(0xDFFF)) + u"x" + char16_t(0xD801)};
    for (const auto& pin : module.pins)
    {
        for (const auto size : sizes)
        {
            const std::string what =
                "a value of " + str(static_cast<std::int64_t>(size)) + " bytes on pin " + str(pin.index);
            host.set(pin.index, randomBytes(random, size), what);
            host.notify(pin.index, what);
        }
        if (pin.type == PinType::Text)
        {
            for (const auto& text : surrogates)
            {
                host.set(pin.index, textBytes(text), "an unpaired surrogate");
                host.notify(pin.index, "an unpaired surrogate");
            }
            // Half a megabyte of units at two bytes each makes the full megabyte.
            const std::u16string large(megabyte / 2, u'a');
            host.set(pin.index, textBytes(large), "a text of 1 MB");
            host.notify(pin.index, "a text of 1 MB");
        }
        // Puts the default back after the odd values, so that the next pin is not tried against
        // what this one was left with.
        host.set(pin.index, pin.defaultValue, "its default");
        host.notify(pin.index, "its default");
    }

    // Undeclared and negative indices.
    std::int32_t highest = 0;
    for (const auto& pin : module.pins)
        highest = std::max(highest, pin.index);
    if (module.onDemandPins)
        highest = std::max(highest, module.onDemandPins->last);
    for (const std::int32_t index :
         {highest + 1, highest + 1000, -1, -2, std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::max()})
    {
        // An index the module could make on demand is not undeclared, and -1 would be the wrong
        // answer to expect from it.
        if (module.onDemandPin(index))
            continue;
        host.set(index, intBytes(1), "an undeclared pin");
        host.notify(index, "an undeclared pin");
    }
    if (const auto& made = module.onDemandPins)
        for (const std::int32_t index : {made->first + std::min(3, made->last - made->first), made->first})
        {
            host.set(index, randomGuiValue(random, made->pin), "a pin made on demand");
            host.notify(index, "a pin made on demand");
        }

    // A notify storm: random values and notifications in any order, outputs included.
    if (!module.pins.empty())
        for (int n = 0; n < 3000; ++n)
        {
            const auto& pin = module.pins[random.below(module.pins.size())];
            // Some steps skip the set, so the module is also notified of a pin whose value has not
            // changed since the last time.
            if (random.chance(70))
                host.set(pin.index, randomGuiValue(random, pin), "the storm");
            host.notify(pin.index, "the storm, step " + str(n));
            // Twenty more notifications with no set in between, to show whether a handler keeps
            // sending when nothing has changed.
            if (random.chance(5))
                for (int again = 0; again < 20; ++again)
                    host.notify(pin.index, "repeated notifications, step " + str(n));
        }
    return host.repeatedEcho();
}

} // namespace

// Hands two versions of a module's life to the balance check: cold only creates and destroys, warm
// also goes through defaults, initialisation and notifications. A leak confined to handlers would
// show in warm alone.
void checkGuiLifecycle(const ModuleContext& context)
{
    const auto& module = context.module;
    const auto cold = [&](int)
    {
        if (module.subtype == gmpi::MP_SUB_TYPE_GUI)
        {
            // The older interface needs its host at creation.
            GuiSession session(context.pack, module.identifier);
            return;
        }
        // Created without a host, this instance belongs to no session, so it must be released by
        // hand; in the other branch the session ends with its scope.
        auto* instance =
            context.pack.create(module.identifier, module.subtype, CreationRequest::ThenSetHost, nullptr);
        instance->release();
    };
    const auto warm = [&](int)
    {
        // Uses the plain session, not GuiHost, because answers and sends are judged in
        // checkGuiPins and what matters here is the balance.
        GuiSession session(context.pack, module.identifier);
        for (const auto& pin : module.pins)
            session.setPin(pin.index, pin.defaultValue);
        session.initialize();
        for (const auto& pin : module.pins)
            session.notifyPin(pin.index);
    };
    checkLifecycleBalanced(cold, warm);
}

// Runs the battery twice with the same seed. The first run gives the verdict and the note; it also
// gets allocations made once per process out of the way, so that they do not look like leaks in
// the counted run.
void checkGuiPins(const ModuleContext& context, const std::function<void(const std::string&)>& note)
{
    const auto seed = derive(context.seed, 9);
    note(guiBattery(context, seed));
    // Once more, counted: a whole session, from creation to destruction, gives back all it took.
    alloc_counter::begin();
    try
    {
        // The returned note is dropped at the end of this statement, so its own memory is released
        // before the counts are read.
        guiBattery(context, seed);
    }
    catch (...)
    {
        // Ends the counting before the failure travels on; otherwise it would still be running in
        // whatever comes next.
        alloc_counter::endCounts();
        throw;
    }
    const auto counts = alloc_counter::endCounts();
    // A surplus of releases fails too. The difference is shown signed, so 10 allocations against
    // 12 releases read as -2.
    if (counts.allocations != counts.releases)
        throw Failure{"a session of the battery left " +
                      std::to_string(static_cast<std::int64_t>(counts.allocations - counts.releases)) +
                      " heap blocks behind"};
}

} // namespace semhost::validate

namespace semhost::validate
{

// Reads the bytes as a small program of sets, notifications and initialisations and runs it
// through GuiHost, so the battery's checks apply to any order of calls. Nothing is set up first:
// pins may be set or notified before the first initialisation. A breach leaves as a Failure.
void runGuiBytes(Pack& pack, const ModuleDescription& module, std::span<const std::uint8_t> bytes)
{
    std::size_t at = 0;
    // Reads 0 once the input has run out, so an instruction cut short still has a pin and a size.
    const auto byte = [&]() -> std::uint8_t { return at < bytes.size() ? bytes[at++] : 0; };
    GuiHost host(pack, module);
    std::int32_t highest = 0;
    for (const auto& pin : module.pins)
        highest = std::max(highest, pin.index);
    // Splits the byte into bands: below 220 picks a declared pin, 220 to 239 one made on demand,
    // the rest an undeclared index. With three pins, 7 picks the second, as 7 % 3 is 1. A band the
    // module has no pins for falls through to the next.
    const auto pickPin = [&]() -> std::int32_t
    {
        const auto choice = byte();
        if (choice < 220 && !module.pins.empty())
            return module.pins[choice % module.pins.size()].index;
        // Stays within the first eight on-demand pins, or fewer if the range is shorter, since
        // setting a high index makes every pin below it.
        if (const auto& made = module.onDemandPins; made && choice < 240)
            return made->first + (choice % std::min(8, made->last - made->first + 1));
        const std::int32_t undeclared[] = {highest + 1, -1, std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max()};
        const auto index = undeclared[choice % std::size(undeclared)];
        // highest covers just the declared pins, so the index after it may be one the module makes
        // on demand; -1 then takes its place.
        return module.onDemandPin(index) ? -1 : index;
    };
    int steps = 0;
    // The cap bounds the run time for long inputs, as an initialisation costs a single byte.
    while (at < bytes.size() && steps++ < 2000)
    {
        const auto op = byte();
        switch (op % 4)
        {
        case 0: // set with any bytes
        case 1: // set and notify
        {
            const auto pin = pickPin();
            std::size_t size = byte();
            // The five top values stand for large sizes, so one byte can ask for them: 251 gives
            // 4096 bytes and 255 gives 20480.
            if (size > 250)
                size = static_cast<std::size_t>(size - 250) * 4096;
            Bytes value;
            // When the input runs out, the rest is filled with the low byte of the position, so a
            // short input can still produce a large value that is not uniform.
            for (std::size_t n = 0; n < size; ++n)
                value.push_back(at < bytes.size() ? bytes[at++] : static_cast<std::uint8_t>(n));
            host.set(pin, value, "a fuzzer's set");
            if (op % 4 == 1)
                host.notify(pin, "a fuzzer's notification");
            break;
        }
        case 2:
        {
            const auto pin = pickPin();
            host.notify(pin, "a fuzzer's notification");
            break;
        }
        // Initialisation may come at any point and more than once.
        default:
            host.initialize();
            break;
        }
    }
}

} // namespace semhost::validate
