// A pack of probe modules written straight against the binary interface, without the module SDK, so
// that the host's side can be tested on its own: the probes tell the host what they were given.
//
// Audio "Probe": echoes every event of a block back through setPinValue (pin = the event's pin, block
// position = its stamp, value = 4-byte kind, 1 byte "came through extraData", then the value bytes);
// in its first block it also sends its pin list on pin 2000 (id, direction, type per entry). Its
// Output holds the number of the process call that wrote it. While Sleep is true it asks for sleep
// in every block; while Allocate is true it allocates in every block. "ProbeThrough" is the same probe
// but for its Output, which holds its Input, so that a test sees every sample the host fed it.
// GUI "ProbeGui" (subtype 2) and "ProbeGuiOld" (subtype 1): store what is set, and send the stored
// value of a pin back when it is notified, with the voice of the notification.
#include "gmpi/mp_api.h"
#include "gmpi/mp_refcount.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace
{

using namespace gmpi;

int* volatile allocationSink = nullptr;

enum ProbePin : int32_t
{
    Input = 0,
    Level = 1,
    Allocate = 2,
    Sleep = 3,
    Output = 4,
    Text = 5,
    Count = 6,
};

// Both hand-overs (IMpPlugin2 and IoldSchoolInitialisation) are the one setHost.
class AudioProbe final : public Implements<Lifetime::counted, IMpPlugin2, IoldSchoolInitialisation>
{
public:
    explicit AudioProbe(bool through = false) : through_(through) {}

    int32_t setHost(IMpUnknown* host) override
    {
        return host_.acquire(host, MP_IID_AUDIO_HOST) ? MP_OK : MP_NOSUPPORT;
    }

    int32_t open() override
    {
        if (!host_)
            return MP_FAIL;
        void* iterator = nullptr;
        if (host_->createPinIterator(&iterator) != MP_OK || !iterator)
            return MP_FAIL;
        const auto pins = InterfacePtr<IMpPinIterator>::adopt(iterator);
        for (auto more = pins->first(); more == MP_OK; more = pins->next())
        {
            int32_t entry[3] = {};
            pins->getPinId(&entry[0]);
            pins->getPinDirection(&entry[1]);
            pins->getPinDatatype(&entry[2]);
            pinList_.insert(pinList_.end(), entry, entry + 3);
            if (entry[1] == MP_IN && entry[2] == MP_AUDIO && entry[0] > Count)
                declaredAudio_.push_back(entry[0]); // extra inputs exist only from here on
        }
        return MP_OK;
    }

    int32_t setBuffer(int32_t pinIndex, float* buffer) override
    {
        if (pinIndex == Input || pinIndex == Output)
        {
            buffers_[pinIndex] = buffer;
            return MP_OK;
        }
        for (auto declared : declaredAudio_)
            if (declared == pinIndex)
                return MP_OK;
        return MP_FAIL;
    }

    void process(int32_t count, const MpEvent* events) override
    {
        ++processCalls_;
        if (processCalls_ == 1)
            host_->setPinValue(2000, 0, static_cast<int32_t>(pinList_.size() * sizeof(int32_t)),
                               pinList_.data());
        for (const MpEvent* event = events; event; event = event->next)
        {
            const auto* value =
                event->extraData ? static_cast<const uint8_t*>(event->extraData) : event->inlineValue;
            uint8_t echo[5 + 256] = {};
            std::memcpy(echo, &event->eventType, 4);
            echo[4] = event->extraData ? 1 : 0;
            const int32_t size = event->valueSize < 256 ? event->valueSize : 256;
            if (size > 0)
                std::memcpy(echo + 5, value, static_cast<std::size_t>(size));
            host_->setPinValue(event->pinIndex, event->timeDelta, 5 + size, echo);
            if (event->eventType == EVENT_PIN_SET && event->valueSize >= 1)
            {
                if (event->pinIndex == Sleep)
                    sleepWanted_ = value[0] != 0;
                if (event->pinIndex == Allocate)
                    allocate_ = value[0] != 0;
            }
            if (event->eventType == EVENT_GRAPH_START)
                host_->setPinStreaming(Output, event->timeDelta, 1);
        }
        for (int32_t i = 0; i < count; ++i)
            buffers_[Output][i] = through_ ? buffers_[Input][i] : static_cast<float>(processCalls_);
        if (allocate_)
        {
            allocationSink = new int(processCalls_);
            delete allocationSink;
        }
        if (sleepWanted_)
            host_->sleep();
    }

private:
    IMpUnknown* findInterface(const MpGuid& iid) override
    {
        if (iid == MP_IID_AUDIO_PLUGIN2 || iid == MP_IID_AUDIO_PLUGIN || iid == MP_IID_UNKNOWN)
            return static_cast<IMpPlugin2*>(this);
        if (iid == MP_IID_LEGACY_INITIALIZATION)
            return static_cast<IoldSchoolInitialisation*>(this);
        return nullptr;
    }

    InterfacePtr<IMpAudioHost> host_;
    std::map<int32_t, float*> buffers_;
    std::vector<int32_t> declaredAudio_;
    std::vector<int32_t> pinList_;
    int32_t processCalls_ = 0;
    bool sleepWanted_ = false;
    bool allocate_ = false;
    bool through_ = false;
};

class GuiStore
{
protected:
    int32_t store(int32_t pinIndex, int32_t size, const void* data, bool anyIndex)
    {
        if (pinIndex < 0 || (!anyIndex && pinIndex > 3) || size < 0)
            return MP_FAIL;
        const auto* bytes = static_cast<const uint8_t*>(data);
        values_[pinIndex].assign(bytes, bytes + size);
        return MP_OK;
    }
    template <class Host>
    int32_t sendBack(Host* host, int32_t pinIndex, int32_t voice, bool anyIndex)
    {
        if (pinIndex < 0 || (!anyIndex && pinIndex > 3))
            return MP_FAIL;
        const auto& value = values_[pinIndex];
        if (!host)
            return MP_FAIL;
        host->pinTransmit(pinIndex, static_cast<int32_t>(value.size()), value.data(), voice);
        return MP_OK;
    }

    std::map<int32_t, std::vector<uint8_t>> values_;
};

class GuiProbe final : public Implements<Lifetime::counted, IMpUserInterface2B>, GuiStore
{
public:
    int32_t setHost(IMpUnknown* host) override
    {
        return host_.acquire(host, MP_IID_UI_HOST2) ? MP_OK : MP_NOSUPPORT;
    }
    // Initialise sends a marker on pin 99, so a test sees that it arrived.
    int32_t initialize() override
    {
        const uint8_t marker = 1;
        if (!host_)
            return MP_FAIL;
        host_->pinTransmit(99, 1, &marker, 0);
        return MP_OK;
    }
    int32_t setPin(int32_t pinIndex, int32_t, int32_t size, const void* data) override
    {
        return store(pinIndex, size, data, false);
    }
    int32_t notifyPin(int32_t pinIndex, int32_t voice) override
    {
        return sendBack(host_.get(), pinIndex, voice, false);
    }
    int32_t receiveMessageFromAudio(int32_t, int32_t, const void*) override { return MP_FAIL; }
    int32_t populateContextMenu(float, float, IMpUnknown*) override { return MP_FAIL; }
    int32_t onContextMenu(int32_t) override { return MP_FAIL; }
    int32_t getToolTip(float, float, IMpUnknown*) override { return MP_FAIL; }

private:
    IMpUnknown* findInterface(const MpGuid& iid) override
    {
        if (iid == MP_IID_GUI_PLUGIN2B || iid == MP_IID_GUI_PLUGIN2 || iid == MP_IID_UNKNOWN)
            return static_cast<IMpUserInterface2B*>(this);
        return nullptr;
    }

    InterfacePtr<IMpUserInterfaceHost2> host_;
};

// The older interface: the host comes at creation, and a host without the older GUI host is refused.
class OldGuiProbe final : public Implements<Lifetime::counted, IMpUserInterface, IoldSchoolInitialisation>,
                          GuiStore
{
public:
    int32_t initialize() override { return MP_OK; }
    // Any index is accepted, as by a module that makes pins on demand.
    int32_t setPin(int32_t pinIndex, int32_t, int32_t size, const void* data) override
    {
        return store(pinIndex, size, data, true);
    }
    int32_t notifyPin(int32_t pinIndex, int32_t voice) override
    {
        return sendBack(host_.get(), pinIndex, voice, true);
    }
    int32_t receiveMessageFromAudio(int32_t, int32_t, const void*) override { return MP_OK; }
    int32_t onIdle() override { return MP_OK; }

    int32_t setHost(IMpUnknown* host) override
    {
        return host_.acquire(host, MP_IID_UI_HOST) ? MP_OK : MP_FAIL;
    }

private:
    IMpUnknown* findInterface(const MpGuid& iid) override
    {
        if (iid == MP_IID_GUI_PLUGIN || iid == MP_IID_UNKNOWN)
            return static_cast<IMpUserInterface*>(this);
        if (iid == MP_IID_LEGACY_INITIALIZATION)
            return static_cast<IoldSchoolInitialisation*>(this);
        return nullptr;
    }

    InterfacePtr<IMpUserInterfaceHost> host_;
};

struct Entry
{
    int32_t subtype;
    const char16_t* identifier;
    IMpUnknown* (*create)();
};

// In table order: by subtype, then identifier. "Unlisted" is not in the description; "Failing"
// fails its creation.
const Entry entries[] = {
    {0, u"Failing", [] { return static_cast<IMpUnknown*>(nullptr); }},
    {0, u"Probe", [] { return static_cast<IMpUnknown*>(static_cast<IMpPlugin2*>(new AudioProbe)); }},
    {0, u"ProbeThrough",
     [] { return static_cast<IMpUnknown*>(static_cast<IMpPlugin2*>(new AudioProbe(true))); }},
    {0, u"Unlisted", [] { return static_cast<IMpUnknown*>(static_cast<IMpPlugin2*>(new AudioProbe)); }},
    {1, u"ProbeGuiOld",
     [] { return static_cast<IMpUnknown*>(static_cast<IMpUserInterface*>(new OldGuiProbe)); }},
    {2, u"ProbeGui", [] { return static_cast<IMpUnknown*>(static_cast<IMpUserInterface2B*>(new GuiProbe)); }},
};

class Factory final : public Implements<Lifetime::permanent, IMpFactory2>
{
public:
    int32_t createInstance(const char16_t* uniqueId, int32_t subtype, IMpUnknown* host,
                           void** returnInterface) override
    {
        const auto result = createInstance2(uniqueId, subtype, returnInterface);
        if (result != MP_OK)
            return result;
        auto instance = InterfacePtr<IMpUnknown>::adopt(*returnInterface);
        *returnInterface = nullptr;
        const auto initialisation =
            InterfacePtr<IoldSchoolInitialisation>::query(instance.get(), MP_IID_LEGACY_INITIALIZATION);
        if (initialisation && initialisation->setHost(host) == MP_FAIL)
            return MP_FAIL;
        *returnInterface = instance.detach();
        return MP_OK;
    }
    int32_t createInstance2(const char16_t* uniqueId, int32_t subtype, void** returnInterface) override
    {
        if (!returnInterface)
            return MP_FAIL;
        *returnInterface = nullptr;
        if (!uniqueId)
            return MP_NOSUPPORT;
        for (const auto& entry : entries)
            if (entry.subtype == subtype && std::u16string(entry.identifier) == uniqueId)
            {
                auto* instance = entry.create();
                if (!instance)
                    return MP_FAIL;
                *returnInterface = instance;
                return MP_OK;
            }
        return MP_NOSUPPORT;
    }
    int32_t getModuleCount(int32_t* returnCount) override
    {
        if (!returnCount)
            return MP_FAIL;
        *returnCount = static_cast<int32_t>(sizeof entries / sizeof entries[0]);
        return MP_OK;
    }
    int32_t getModuleInfo(int32_t index, int32_t* returnSubtype, const char16_t** returnIdentifier) override
    {
        int32_t count = 0;
        getModuleCount(&count);
        if (index < 0 || index >= count || !returnSubtype || !returnIdentifier)
            return MP_FAIL;
        *returnSubtype = entries[index].subtype;
        *returnIdentifier = entries[index].identifier;
        return MP_OK;
    }

private:
    IMpUnknown* findInterface(const MpGuid& iid) override
    {
        if (iid == MP_IID_FACTORY2 || iid == MP_IID_FACTORY || iid == MP_IID_UNKNOWN)
            return static_cast<IMpFactory2*>(this);
        return nullptr;
    }
};

} // namespace

PROBE_EXPORT int32_t MP_GetFactory(void** returnInterface)
{
    static Factory factory;
    if (!returnInterface)
        return MP_FAIL;
    *returnInterface = static_cast<IMpUnknown*>(&factory);
    return MP_OK;
}
