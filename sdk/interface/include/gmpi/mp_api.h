// The binary interface between a host and a module pack.
//
// Everything that crosses the library boundary is declared here and nothing else does: pure-virtual
// interfaces (no virtual destructors, no data members), fixed-width integers, floats, raw pointers and
// UTF-16 strings. No STL type, no exception and no ownership transfer other than reference counting
// passes through these calls, so a host built with another compiler can drive a pack. See docs/abi.md.
//
// Threads: every method says on which thread and in which state of the object it may be called. "Any
// thread" means any one thread at a time: nothing here is safe to call from two threads at once, and
// no method takes a lock. An audio module lives on the host's audio thread once it is opened, a GUI
// module on the GUI thread; one instance gets one call at a time, and a call made to the host from
// inside a module's method comes on that method's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gmpi
{

// Result codes of every interface call.
enum ReturnCode : int32_t
{
    MP_OK = 0,
    MP_FAIL = -1,      // not handled, or failed (a creation function that failed, an undeclared pin)
    MP_NOSUPPORT = -2, // not registered / interface not offered
};

struct MpGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

static_assert(sizeof(MpGuid) == 16 && offsetof(MpGuid, data2) == 4 && offsetof(MpGuid, data3) == 6 &&
                  offsetof(MpGuid, data4) == 8,
              "MpGuid crosses the library boundary: its layout is fixed");

inline bool operator==(const MpGuid& a, const MpGuid& b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// Subtypes under which a factory registers modules.
enum ModuleSubtype : int32_t
{
    MP_SUB_TYPE_AUDIO = 0,
    MP_SUB_TYPE_GUI = 1,  // older GUI interface (IMpUserInterface)
    MP_SUB_TYPE_GUI2 = 2, // newer GUI interface (IMpUserInterface2 / IMpUserInterface2B)
};

// Pin data-type codes, as reported by audio pins and listed in host-side descriptions.
enum PinDatatype : int32_t
{
    MP_ENUM = 0,   // 32-bit int chosen from a list
    MP_STRING = 1, // UTF-16 text
    MP_BOOL = 4,
    MP_AUDIO = 5, // block of 32-bit floats
    MP_FLOAT32 = 6,
    MP_INT32 = 8,
    MP_BLOB = 12,
};

enum PinDirection : int32_t
{
    MP_UNDIRECTED = -1, // a GUI pin: its direction is only what the host's description shows
    MP_IN = 0,
    MP_OUT = 1,
};

// Audio event kinds.
enum EventType : int32_t
{
    EVENT_PIN_SET = 100,
    EVENT_PIN_STREAMING_START = 101,
    EVENT_PIN_STREAMING_STOP = 102,
    EVENT_PIN_OTHER = 103,
    EVENT_GRAPH_START = 104,
};

// One event of a block. The host passes a block's events as a singly linked list in time order.
// The value is `valueSize` bytes, taken from `extraData` when it is set, else from `inlineValue`
// (which holds up to 8 bytes).
struct MpEvent
{
    int32_t timeDelta; // sample offset within the block
    int32_t eventType; // EventType
    int32_t pinIndex;
    int32_t valueSize;
    uint8_t inlineValue[8];
    const void* extraData;
    const MpEvent* next;
};

// Packs are 64-bit libraries; a host of another compiler lays the record out the same way.
static_assert(sizeof(void*) == 8, "the interface is defined for 64-bit hosts and packs");
static_assert(sizeof(float) == 4 && sizeof(char16_t) == 2, "samples are 32-bit floats, texts UTF-16");
static_assert(offsetof(MpEvent, timeDelta) == 0 && offsetof(MpEvent, eventType) == 4 &&
                  offsetof(MpEvent, pinIndex) == 8 && offsetof(MpEvent, valueSize) == 12 &&
                  offsetof(MpEvent, inlineValue) == 16 && offsetof(MpEvent, extraData) == 24 &&
                  offsetof(MpEvent, next) == 32 && sizeof(MpEvent) == 40,
              "MpEvent crosses the library boundary: its layout is fixed");

// {00000000-0000-C000-0000-000000000046}
inline constexpr MpGuid MP_IID_UNKNOWN = {
    0x00000000, 0x0000, 0xC000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IMpUnknown
{
public:
    // On success stores an interface pointer that holds a new reference. Any thread the object is
    // used on, in any state.
    virtual int32_t queryInterface(const MpGuid& iid, void** returnInterface) = 0;
    // Any thread the object is used on, in any state; the release that drops the count to 0 destroys
    // a counted object, so nothing may call it after that (a module: not while its process() runs).
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;
};

// ---------------------------------------------------------------------------------------------------
// Factory

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A01}
inline constexpr MpGuid MP_IID_FACTORY = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x01}};
// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A02}
inline constexpr MpGuid MP_IID_FACTORY2 = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x02}};

// Older creation request: the factory also hands `host` to the new instance through
// IoldSchoolInitialisation when the instance offers it.
class IMpFactory : public IMpUnknown
{
public:
    // Returns MP_OK, MP_NOSUPPORT (identifier and subtype not registered) or MP_FAIL (creation failed).
    // On success *returnInterface is the instance's IMpUnknown, holding the instance's one reference.
    // Any thread, once MP_GetFactory has answered; the factory is filled at load time and only read.
    virtual int32_t createInstance(const char16_t* uniqueId, int32_t subtype, IMpUnknown* host,
                                   void** returnInterface) = 0;
};

// Newer creation request (no host; the host hands itself over afterwards), and enumeration.
class IMpFactory2 : public IMpFactory
{
public:
    // Any thread, once MP_GetFactory has answered (as for createInstance).
    virtual int32_t createInstance2(const char16_t* uniqueId, int32_t subtype, void** returnInterface) = 0;
    // Registered entries in table order (by subtype, then identifier). MP_FAIL past the end. The
    // identifier stays valid while the library is loaded. Any thread, once MP_GetFactory has answered.
    virtual int32_t getModuleCount(int32_t* returnCount) = 0;
    virtual int32_t getModuleInfo(int32_t index, int32_t* returnSubtype,
                                  const char16_t** returnIdentifier) = 0;
};

// Signature of the one export of a pack: stores the factory's IMpUnknown. Any thread, after the library
// is loaded (its static initialisers have registered every module by then).
extern "C" typedef int32_t (*MP_GetFactoryFunction)(void** returnInterface);

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A03}
inline constexpr MpGuid MP_IID_LEGACY_INITIALIZATION = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x03}};

// How the older creation request hands the host to an instance.
class IoldSchoolInitialisation : public IMpUnknown
{
public:
    // The factory's thread, inside createInstance, before any other call of the instance.
    virtual int32_t setHost(IMpUnknown* host) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Audio modules (audio thread)

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A10}
inline constexpr MpGuid MP_IID_AUDIO_PLUGIN = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x10}};
// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A11}
inline constexpr MpGuid MP_IID_AUDIO_PLUGIN2 = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x11}};

class IMpPlugin : public IMpUnknown
{
public:
    // The audio thread (or the thread that made the instance, before the audio thread takes it over),
    // once, after the host is handed over and the buffers are set; a module may declare pins in it.
    virtual int32_t open() = 0;
    // The buffer must hold at least one block; MP_FAIL for an undeclared pin index. Audio thread,
    // before open (for the pins declared so far), after open (again for every pin), and between
    // blocks; never during process().
    virtual int32_t setBuffer(int32_t pinIndex, float* buffer) = 0;
    // One block of `count` samples with its events (null for none). Audio thread, after open; count
    // from 1 to the block size the host gives.
    virtual void process(int32_t count, const MpEvent* events) = 0;
};

class IMpPlugin2 : public IMpPlugin
{
public:
    // Hands over the host's IMpAudioHost (queried from `host`). MP_NOSUPPORT if it offers none. The
    // thread that made the instance, right after createInstance2, before open.
    virtual int32_t setHost(IMpUnknown* host) = 0;
};

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A20}
inline constexpr MpGuid MP_IID_AUDIO_HOST = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x20}};

// What a host offers an audio module. Every call is made from inside IMpPlugin::process, except
// createPinIterator, getSampleRate and getBlockSize, which may also come from open().
class IMpAudioHost : public IMpUnknown
{
public:
    // The output pin is streaming (1) or static (0) from `blockPosition` of the current block on.
    // Audio thread, inside process().
    virtual int32_t setPinStreaming(int32_t pinIndex, int32_t blockPosition, int32_t isStreaming) = 0;
    // A control output sends `size` bytes of value at `blockPosition`. Audio thread, inside process().
    virtual int32_t setPinValue(int32_t pinIndex, int32_t blockPosition, int32_t size, const void* data) = 0;
    // The module asks to be put to sleep until its next event. Audio thread, inside process().
    virtual int32_t sleep() = 0;
    // Inside open() or process(), on the thread that calls them; the answer stays the same for the
    // instance's life.
    virtual int32_t getBlockSize(int32_t* returnBlockSize) = 0;
    virtual int32_t getSampleRate(float* returnSampleRate) = 0;
    // An iterator over the pins of the module's host-side description (IMpPinIterator). Inside open()
    // (inside process() it may allocate, which the audio path must not).
    virtual int32_t createPinIterator(void** returnInterface) = 0;
};

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A21}
inline constexpr MpGuid MP_IID_PIN_ITERATOR = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x21}};

// Used on the thread that asked for it, while the module opens; it holds its own copy of the list.
class IMpPinIterator : public IMpUnknown
{
public:
    virtual int32_t getCount(int32_t* returnCount) = 0;
    // first/next answer MP_FAIL once the iterator stands past the last entry.
    virtual int32_t first() = 0;
    virtual int32_t next() = 0;
    virtual int32_t getPinId(int32_t* returnPinId) = 0;
    virtual int32_t getPinDirection(int32_t* returnDirection) = 0;
    virtual int32_t getPinDatatype(int32_t* returnDatatype) = 0;
};

// ---------------------------------------------------------------------------------------------------
// GUI modules (GUI thread)

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A30}
inline constexpr MpGuid MP_IID_GUI_PLUGIN = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x30}};
// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A31}
inline constexpr MpGuid MP_IID_GUI_PLUGIN2 = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x31}};
// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A32}
inline constexpr MpGuid MP_IID_GUI_PLUGIN2B = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x32}};

// Older GUI interface (subtype 1). The host arrives through IoldSchoolInitialisation at creation.
// Every method: GUI thread, after creation (the host arrived with it).
class IMpUserInterface : public IMpUnknown
{
public:
    // Once, after the first values are set.
    virtual int32_t initialize() = 0;
    // Stores `size` bytes into the pin; runs nothing. MP_FAIL for an undeclared pin (nothing stored).
    // Before and after initialize.
    virtual int32_t setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) = 0;
    // Runs the pin's handler once. MP_FAIL for an undeclared pin. Before and after initialize.
    virtual int32_t notifyPin(int32_t pinIndex, int32_t voice) = 0;
    // Further operations of the older interface: they answer MP_OK and do nothing. Any state.
    virtual int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) = 0;
    virtual int32_t onIdle() = 0;
};

// Newer GUI interface (subtype 2). Every method: GUI thread.
class IMpUserInterface2 : public IMpUnknown
{
public:
    // Hands over the host; the module queries its IMpUserInterfaceHost2. MP_NOSUPPORT if none. Right
    // after createInstance2, before any other call.
    virtual int32_t setHost(IMpUnknown* host) = 0;
    // Once, after setHost and the first values.
    virtual int32_t initialize() = 0;
    // As for IMpUserInterface: after setHost, before and after initialize.
    virtual int32_t setPin(int32_t pinIndex, int32_t voice, int32_t size, const void* data) = 0;
    virtual int32_t notifyPin(int32_t pinIndex, int32_t voice) = 0;
    // Operations that modules of these packs do not handle: they answer MP_FAIL. After setHost.
    virtual int32_t receiveMessageFromAudio(int32_t id, int32_t size, const void* data) = 0;
    virtual int32_t populateContextMenu(float x, float y, IMpUnknown* contextMenuItemsSink) = 0;
    virtual int32_t onContextMenu(int32_t selection) = 0;
};

class IMpUserInterface2B : public IMpUserInterface2
{
public:
    // GUI thread, after setHost; modules of these packs answer MP_FAIL.
    virtual int32_t getToolTip(float x, float y, IMpUnknown* returnString) = 0;
};

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A40}
inline constexpr MpGuid MP_IID_UI_HOST = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x40}};
// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A41}
inline constexpr MpGuid MP_IID_UI_HOST2 = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x41}};

// The GUI host of the older interface.
class IMpUserInterfaceHost : public IMpUnknown
{
public:
    // A pin's whole value: `size` bytes (a text is 2 bytes per UTF-16 code unit, no terminator). GUI
    // thread, from inside one of the module's calls (a handler, initialize), never from elsewhere.
    virtual int32_t pinTransmit(int32_t pinIndex, int32_t size, const void* data, int32_t voice) = 0;
};

// The GUI host of the newer interface.
class IMpUserInterfaceHost2 : public IMpUnknown
{
public:
    // As for IMpUserInterfaceHost: GUI thread, from inside one of the module's calls.
    virtual int32_t pinTransmit(int32_t pinIndex, int32_t size, const void* data, int32_t voice) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Pin listing (any module)

// {9FBE5A30-5C1B-4E51-9A8B-3D1E2C4F6A50}
inline constexpr MpGuid MP_IID_PIN_LISTING = {
    0x9FBE5A30, 0x5C1B, 0x4E51, {0x9A, 0x8B, 0x3D, 0x1E, 0x2C, 0x4F, 0x6A, 0x50}};

// The pins a module has declared so far, as the module itself knows them: for tools that check a
// host-side description against the module. A host needs none of it to drive a module.
// The thread the module is used on, in any state after creation (the answer grows while it opens).
class IMpPinListing : public IMpUnknown
{
public:
    virtual int32_t getPinCount(int32_t* returnCount) = 0;
    // The pin at `position` (0 .. count - 1, in ascending pin index): its index, its direction
    // (PinDirection; MP_UNDIRECTED for a GUI pin) and its PinDatatype. MP_FAIL past the end.
    virtual int32_t getPin(int32_t position, int32_t* returnPinIndex, int32_t* returnDirection,
                           int32_t* returnDatatype) = 0;
};

} // namespace gmpi
