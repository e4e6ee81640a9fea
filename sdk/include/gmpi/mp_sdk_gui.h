// Module-side GUI classes: pins, the pin registry and the two GUI base classes.
//
// Everything here runs on the host's GUI thread, one call at a time per instance, so nothing locks.
// A module derives from SeGuiInvisibleBase (newer interface) or MpGuiBase (older interface), holds its
// pins as members and declares them in its constructor:
//
//     MyModule()
//     {
//         declarePin(input, &MyModule::onInput);   // index 0
//         declarePin(output);                      // index 1, no handler
//     }
//     void onInput() { output.changedWrite(input); }
//
// The host stores values into pins (set pin), then asks for the pin's handler to run (notify pin). A
// handler reads pins with getValue() and writes them with changedWrite(), which stores and sends only
// a value that really differs. Nothing thrown by a module gets past setPin, notifyPin or initialize: the
// host gets MP_FAIL instead.
#pragma once

#include "gmpi/mp_api.h"
#include "gmpi/mp_host_interface.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace gmpi
{

class GuiPinOwner;

// ---------------------------------------------------------------------------------------------------
// Values

// A counted run of bytes owned by the blob. The count is 64-bit; what crosses the host interface is
// limited to what an int32 size can say.
class MpBlob
{
public:
    MpBlob() = default;
    MpBlob(const void* data, int64_t size) { assign(data, size); }
    MpBlob(std::initializer_list<uint8_t> bytes)
    {
        assign(bytes.begin(), static_cast<int64_t>(bytes.size()));
    }
    MpBlob(const MpBlob& other) { assign(other.data_.get(), other.size_); }
    MpBlob(MpBlob&& other) noexcept : size_(std::exchange(other.size_, 0)), data_(std::move(other.data_)) {}
    MpBlob& operator=(const MpBlob& other)
    {
        if (this != &other)
            assign(other.data_.get(), other.size_);
        return *this;
    }
    MpBlob& operator=(MpBlob&& other) noexcept
    {
        size_ = std::exchange(other.size_, 0);
        data_ = std::move(other.data_);
        return *this;
    }

    int64_t getSize() const { return size_; }
    // Null when empty.
    const uint8_t* getData() const { return data_.get(); }

    // Copies `size` bytes. The storage is replaced only when the count differs; a count of 0 or less, or
    // no data, makes the blob empty.
    void assign(const void* data, int64_t size);

    friend bool operator==(const MpBlob& a, const MpBlob& b)
    {
        return a.size_ == b.size_ &&
               (a.size_ == 0 || std::memcmp(a.data_.get(), b.data_.get(), a.size_) == 0);
    }

private:
    int64_t size_ = 0;
    std::unique_ptr<uint8_t[]> data_;
};

namespace detail
{

// Per value kind: how a pin stores it, how the host's bytes become it, what it sends, and when two
// values count as equal for a changed-write.
template <class T>
struct GuiPinKind;

template <class Scalar>
struct FourByteGuiPinKind
{
    static_assert(sizeof(Scalar) == 4);
    using Value = Scalar;
    using Stored = Scalar;
    static Value read(Stored stored) { return stored; }
    static Stored toStored(Value value) { return value; }
    // A value of any other size than 4 bytes is not this kind's; the pin keeps what it holds.
    static void storeBytes(Stored& stored, int32_t size, const void* data)
    {
        if (size == 4 && data != nullptr)
            std::memcpy(&stored, data, 4);
    }
    static int64_t byteSize(const Stored&) { return 4; }
    static const void* bytes(const Stored& stored) { return &stored; }
};

template <>
struct GuiPinKind<float> : FourByteGuiPinKind<float>
{
    static constexpr int32_t datatype = MP_FLOAT32;
    // A NaN on either side counts as equal, so a NaN is never written and never overwritten; +0 == -0.
    static bool same(float a, float b) { return a == b || std::isnan(a) || std::isnan(b); }
};

template <>
struct GuiPinKind<int32_t> : FourByteGuiPinKind<int32_t>
{
    static constexpr int32_t datatype = MP_INT32;
    static bool same(int32_t a, int32_t b) { return a == b; }
};

// A bool is kept as the byte the host gave: a 1-byte value is not normalised, and equality is by byte.
template <>
struct GuiPinKind<bool>
{
    static constexpr int32_t datatype = MP_BOOL;
    using Value = bool;
    using Stored = uint8_t;
    static Value read(Stored stored) { return stored != 0; }
    static Stored toStored(Value value) { return value ? 1 : 0; }
    static void storeBytes(Stored& stored, int32_t size, const void* data)
    {
        if (data == nullptr)
            return;
        if (size == 1)
        {
            std::memcpy(&stored, data, 1);
        }
        else if (size == 4)
        {
            int32_t wide;
            std::memcpy(&wide, data, 4);
            stored = wide != 0 ? 1 : 0;
        }
    }
    static int64_t byteSize(const Stored&) { return 1; }
    static const void* bytes(const Stored& stored) { return &stored; }
    static bool same(Stored a, Stored b) { return a == b; }
};

template <>
struct GuiPinKind<std::u16string>
{
    static constexpr int32_t datatype = MP_STRING;
    using Value = std::u16string;
    using Stored = std::u16string;
    static const Value& read(const Stored& stored) { return stored; }
    static const Stored& toStored(const Value& value) { return value; }
    // size/2 code units; an odd last byte is no code unit and is dropped.
    static void storeBytes(Stored& stored, int32_t size, const void* data)
    {
        const std::size_t units = size > 0 && data != nullptr ? static_cast<std::size_t>(size) / 2 : 0;
        stored.resize(units);
        if (units != 0)
            std::memcpy(stored.data(), data, units * sizeof(char16_t));
    }
    static int64_t byteSize(const Stored& stored)
    {
        return static_cast<int64_t>(stored.size()) * static_cast<int64_t>(sizeof(char16_t));
    }
    static const void* bytes(const Stored& stored) { return stored.data(); }
    static bool same(const Stored& a, const Stored& b) { return a == b; }
};

template <>
struct GuiPinKind<MpBlob>
{
    static constexpr int32_t datatype = MP_BLOB;
    using Value = MpBlob;
    using Stored = MpBlob;
    static const Value& read(const Stored& stored) { return stored; }
    static const Stored& toStored(const Value& value) { return value; }
    static void storeBytes(Stored& stored, int32_t size, const void* data) { stored.assign(data, size); }
    static int64_t byteSize(const Stored& stored) { return stored.getSize(); }
    static const void* bytes(const Stored& stored) { return stored.getData(); }
    static bool same(const Stored& a, const Stored& b) { return a == b; }
};

} // namespace detail

// ---------------------------------------------------------------------------------------------------
// Handlers

// What a notified pin runs. The pin owns its callback and deletes it with itself.
class IGuiPinCallback
{
public:
    virtual ~IGuiPinCallback() = default;
    virtual void onPinNotified() = 0;
};

// Names a module instance and one of its member functions.
template <class Module>
class GuiPinMemberCallback final : public IGuiPinCallback
{
public:
    using Handler = void (Module::*)();
    GuiPinMemberCallback(Module* module, Handler handler) : module_(module), handler_(handler) {}
    void onPinNotified() override { (module_->*handler_)(); }

private:
    Module* module_;
    Handler handler_;
};

// ---------------------------------------------------------------------------------------------------
// Pins

class MpGuiPinBase
{
public:
    MpGuiPinBase() = default;
    // Pins are registered by address.
    MpGuiPinBase(const MpGuiPinBase&) = delete;
    MpGuiPinBase& operator=(const MpGuiPinBase&) = delete;
    virtual ~MpGuiPinBase();

    // -1 until the pin is declared.
    int32_t getIndex() const { return index_; }

    // The whole current value, with the pin's index and voice 0, to the host. Compares nothing and runs
    // no handler. Answers the host's result, or MP_FAIL when there is nobody to send to (pin not declared,
    // no host yet) or the value is too large for the interface.
    int32_t sendToHost() const;

    // What set pin does to this pin: the host's bytes, stored by the kind's rule.
    virtual void storeFromHost(int32_t size, const void* data) = 0;
    // The kind's PinDatatype code.
    virtual int32_t getDatatype() const = 0;
    // The value as it is sent.
    virtual int64_t getByteSize() const = 0;
    virtual const void* getBytes() const = 0;

    // What notify pin does to this pin: the handler once, if there is one.
    void runHandler()
    {
        if (handler_)
            handler_->onPinNotified();
    }
    bool hasHandler() const { return handler_ != nullptr; }

private:
    friend class GuiPinOwner;
    int32_t index_ = -1;
    GuiPinOwner* owner_ = nullptr;
    std::unique_ptr<IGuiPinCallback> handler_;
};

// A pin of one value kind: float, int (int32_t), bool, std::u16string (StringGuiPin) or MpBlob.
template <class T>
class MpGuiPin : public MpGuiPinBase
{
    using Kind = detail::GuiPinKind<T>;

public:
    using ValueType = T;

    MpGuiPin() = default;

    // By value for float, int and bool; by reference for text and blob.
    decltype(auto) getValue() const { return Kind::read(stored_); }

    // Stores without sending, for the rare module that must not compare first; pair with sendToHost().
    void setValue(const T& value) { stored_ = Kind::toStored(value); }

    // Stores and sends `value` only when it differs from the current value by the kind's equality.
    // Answers whether it was written.
    bool changedWrite(const T& value)
    {
        if (Kind::same(stored_, Kind::toStored(value)))
            return false;
        stored_ = Kind::toStored(value);
        sendToHost();
        return true;
    }

    // Changed-write of another pin's value, exactly as that pin holds it (a bool keeps its byte).
    bool changedWrite(const MpGuiPin& source)
    {
        if (Kind::same(stored_, source.stored_))
            return false;
        stored_ = source.stored_;
        sendToHost();
        return true;
    }

    void storeFromHost(int32_t size, const void* data) override { Kind::storeBytes(stored_, size, data); }
    int32_t getDatatype() const override { return Kind::datatype; }
    int64_t getByteSize() const override { return Kind::byteSize(stored_); }
    const void* getBytes() const override { return Kind::bytes(stored_); }

private:
    typename Kind::Stored stored_{};
};

using StringGuiPin = MpGuiPin<std::u16string>;

// ---------------------------------------------------------------------------------------------------
// Pin registry

// The part of a module that knows its pins by index. Pins are declared with the next free index (one
// above the highest declared so far, 0 for the first) or with an explicit one, in the constructor or at
// any later time. The registry does not own the pins; a pin that is destroyed first leaves it.
class GuiPinOwner
{
public:
    GuiPinOwner() = default;
    GuiPinOwner(const GuiPinOwner&) = delete;
    GuiPinOwner& operator=(const GuiPinOwner&) = delete;
    virtual ~GuiPinOwner();

    // Null when no pin has that index.
    MpGuiPinBase* findPin(int32_t index) const;
    int32_t getPinCount() const { return static_cast<int32_t>(pins_.size()); }

    // Set pin: the pin stores the bytes; no handler runs. MP_FAIL (nothing stored) for an undeclared index.
    int32_t storePinValue(int32_t index, int32_t size, const void* data);
    // Notify pin: the pin's handler runs once, whatever the value. MP_FAIL for an undeclared index.
    int32_t runPinHandler(int32_t index);

protected:
    // Each declaration answers the pin's index, or MP_FAIL when the pin is already declared or the index
    // is taken or negative; a refused declaration leaves the pin undeclared and drops the handler.
    int32_t declarePin(MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallback> handler = nullptr);
    int32_t declarePin(int32_t index, MpGuiPinBase& pin, std::unique_ptr<IGuiPinCallback> handler = nullptr);

    template <class Module>
    int32_t declarePin(MpGuiPinBase& pin, void (Module::*handler)())
    {
        return declarePin(pin, makeCallback(handler));
    }
    template <class Module>
    int32_t declarePin(int32_t index, MpGuiPinBase& pin, void (Module::*handler)())
    {
        return declarePin(index, pin, makeCallback(handler));
    }

    // The host end of sendToHost(): the base that holds the host's GUI-host interface passes it on.
    virtual int32_t transmitPinValue(int32_t index, int32_t size, const void* data) = 0;

private:
    friend class MpGuiPinBase;
    friend class GuiPinListing;

    template <class Module>
    std::unique_ptr<IGuiPinCallback> makeCallback(void (Module::*handler)())
    {
        return std::make_unique<GuiPinMemberCallback<Module>>(static_cast<Module*>(this), handler);
    }
    int32_t nextFreeIndex() const { return pins_.empty() ? 0 : pins_.rbegin()->first + 1; }

    std::map<int32_t, MpGuiPinBase*> pins_;
};

// The declared pins of a module, for tools that check a description against it. GUI pins have no
// direction of their own: each answers MP_UNDIRECTED.
class GuiPinListing final : public PartOf<IMpPinListing>
{
public:
    GuiPinListing(IMpUnknown& whole, const GuiPinOwner& owner) : PartOf(whole), owner_(owner) {}
    int32_t getPinCount(int32_t* returnCount) override;
    int32_t getPin(int32_t position, int32_t* returnPinIndex, int32_t* returnDirection,
                   int32_t* returnDatatype) override;

private:
    const GuiPinOwner& owner_;
};

// ---------------------------------------------------------------------------------------------------
// Module bases

// Newer GUI interface (subtype 2). The host hands itself over after creation with setHost.
class MpGuiBase2 : public Implements<Lifetime::counted, IMpUserInterface2B>, public GuiPinOwner
{
public:
    using ExposedInterface = IMpUserInterface2B;

    MpGuiBase2() = default;
    ~MpGuiBase2() override = default;

    // Keeps the host's IMpUserInterfaceHost2 for all later sends. MP_NOSUPPORT, and the earlier host kept,
    // when `host` offers none.
    int32_t setHost(IMpUnknown* host) override;
    // initialize() and setPin() run onInitialize() and onSetPin() under the guard; a module that overrides
    // initialize() or setPin() itself runs unguarded, so override the on...() steps instead.
    int32_t initialize() override;
    int32_t setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyPin(int32_t pinIndex, int32_t voice) override;
    int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) override;
    int32_t populateContextMenu(float x, float y, IMpUnknown* contextMenuItemsSink) override;
    int32_t onContextMenu(int32_t selection) override;
    int32_t getToolTip(float x, float y, IMpUnknown* returnString) override;

    // The initialise step of a module that has one.
    virtual int32_t onInitialize() { return MP_OK; }
    // Set pin, run by setPin() under the guard: stores the value (MP_FAIL for an undeclared pin). A
    // module that does more (makes pins on demand, say) overrides this and calls it for the store.
    virtual int32_t onSetPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data);

    // Null until a host has been handed over.
    IMpUserInterfaceHost2* getHost() const { return host_.get(); }

protected:
    IMpUnknown* findInterface(const MpGuid& iid) override;
    int32_t transmitPinValue(int32_t index, int32_t size, const void* data) override;

private:
    GuiPinListing pinListing_{*static_cast<IMpUserInterface2B*>(this), *this};
    HostInterface<IMpUserInterfaceHost2> host_;
};

// The base of modules that draw nothing.
class SeGuiInvisibleBase : public MpGuiBase2
{
};

// Older GUI interface (subtype 1). The host arrives at creation: the factory's older creation request
// hands it over through IoldSchoolInitialisation. This interface has no later hand-over, so a module
// refuses a host without the older GUI-host interface ("host Interfaces not supported"): setHost
// answers MP_FAIL, and the factory fails the creation with it.
class MpGuiBase : public Implements<Lifetime::counted, IMpUserInterface, IoldSchoolInitialisation>,
                  public GuiPinOwner
{
public:
    using ExposedInterface = IMpUserInterface;

    MpGuiBase() = default;
    ~MpGuiBase() override = default;

    // IoldSchoolInitialisation. MP_FAIL, and the earlier host kept, when `host` has no
    // IMpUserInterfaceHost.
    int32_t setHost(IMpUnknown* host) override;

    // Guarded as the newer base's.
    int32_t initialize() override;
    int32_t setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) override;
    int32_t notifyPin(int32_t pinIndex, int32_t voice) override;
    int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) override;
    int32_t onIdle() override { return MP_OK; }

    virtual int32_t onInitialize() { return MP_OK; }
    // As the newer base's: set pin under the guard.
    virtual int32_t onSetPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data);

    IMpUserInterfaceHost* getHost() const { return host_.get(); }

protected:
    IMpUnknown* findInterface(const MpGuid& iid) override;
    int32_t transmitPinValue(int32_t index, int32_t size, const void* data) override;

private:
    GuiPinListing pinListing_{*static_cast<IMpUserInterface*>(this), *this};
    HostInterface<IMpUserInterfaceHost> host_;
};

} // namespace gmpi
