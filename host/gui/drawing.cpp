/*
 * Plays the drawing side of a host for a plug-in module: it hands out a factory, brushes, text
 * formats and a device context, and writes each call it receives through them into a list. During
 * a render the same calls can also be passed to a Painter. GraphicsHost::Implementation holds the
 * shared state, namely the live resources, the recorded calls and the first failure, which the
 * render throws once the module has returned. draw() runs a module through pins, initialise,
 * measure, arrange and render in that order, and the functions between turn recorded calls into
 * text or JSON.
 */
#include "semhost/drawing.h"

#include "semhost/activity.h"
#include "semhost/error.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace semhost
{

// Keys in the order they are set, so that "call" leads every object.
using Json = nlohmann::ordered_json;
using gmpi::IMpUnknown;
using gmpi::MP_FAIL;
using gmpi::MP_NOSUPPORT;
using gmpi::MP_OK;
using gmpi::MpGuid;

namespace
{

// Answers one of `offered` with `self`, holding a new reference.
template <class Self>
int32_t answerQuery(Self* self, const MpGuid& iid, void** returnInterface,
                    std::initializer_list<MpGuid> offered)
{
    // Without a place to put the answer nothing is counted. Otherwise the pointer is cleared
    // first, so a caller that asks for an unknown id finds null there and not an old value.
    if (returnInterface == nullptr)
        return MP_FAIL;
    *returnInterface = nullptr;
    for (const auto& candidate : offered)
        if (iid == candidate)
        {
            *returnInterface = self;
            // The reference counted here belongs to the caller, who has to give it back with
            // release().
            self->addRef();
            return MP_OK;
        }
    return MP_NOSUPPORT;
}

DrawingCall callOf(DrawingOperation operation)
{
    DrawingCall call;
    call.operation = operation;
    return call;
}

// Declared ahead because Resource keeps a reference to its owner. Resource::release() needs the
// whole type and is therefore defined after Resources.
class Resources;

// A brush or text format the host made for the module. The module's last release removes it from the
// host's table, so that a later use of it is seen as foreign instead of reaching freed memory.
template <class Interface>
class Resource final : public Interface
{
public:
    using Payload = std::conditional_t<std::is_same_v<Interface, gmpi_gui_api::IMpSolidColorBrush>, MpColor,
                                       TextFormatSpec>;

    // The iid is the one specific interface this object answers to, besides the unknown interface.
    // It must match the Interface argument, because queryInterface() hands out the same pointer
    // for it.
    Resource(Resources& owner, std::int32_t serial, Payload payload, MpGuid iid)
        : owner_(owner), serial_(serial), payload_(std::move(payload)), iid_(iid)
    {
    }

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
    {
        // A solid colour brush also answers to the id of its base interface. A text format asked
        // for that id falls through to the general answer and gets MP_NOSUPPORT, because its iid_
        // is a different one.
        if (iid == gmpi_gui_api::MP_IID_BRUSH && iid_ == gmpi_gui_api::MP_IID_SOLID_COLOR_BRUSH)
            return answerQuery(this, iid, returnInterface, {gmpi_gui_api::MP_IID_BRUSH});
        return answerQuery(this, iid, returnInterface, {gmpi::MP_IID_UNKNOWN, iid_});
    }
    int32_t addRef() override { return ++references_; }
    int32_t release() override;

    std::int32_t serial() const { return serial_; }
    const Payload& payload() const { return payload_; }

private:
    // Stays valid for the resource's whole life, since the owner's table holds the only owning
    // pointer to the resource.
    Resources& owner_;
    std::int32_t serial_;
    Payload payload_;
    MpGuid iid_;
    // Starts at one for the pointer given to the module at creation, which is why the create calls
    // add no reference of their own.
    int32_t references_ = 1;
};

using Brush = Resource<gmpi_gui_api::IMpSolidColorBrush>;
using TextFormat = Resource<gmpi_gui_api::IMpTextFormat>;

// The resources alive now, found by the address the module holds. Looking an address up never reads
// through it, so whatever a module passes is safe to check.
class Resources
{
public:
    Brush& makeBrush(const MpColor& color)
    {
        auto brush =
            std::make_unique<Brush>(*this, nextBrush_++, color, gmpi_gui_api::MP_IID_SOLID_COLOR_BRUSH);
        // Taken before the pointer is moved into the map. The move changes who owns the brush but
        // not where it lies, so the reference stays good.
        Brush& made = *brush;
        // The key is the address as an IMpBrush, the type in which the module passes brushes back.
        // findBrush() and forget() must use the same conversion, or the raw addresses could differ
        // and the lookup would miss.
        brushes_.emplace(static_cast<const void*>(static_cast<gmpi_gui_api::IMpBrush*>(&made)),
                         std::move(brush));
        return made;
    }
    TextFormat& makeTextFormat(TextFormatSpec settings)
    {
        auto format = std::make_unique<TextFormat>(*this, nextTextFormat_++, std::move(settings),
                                                   gmpi_gui_api::MP_IID_TEXT_FORMAT);
        TextFormat& made = *format;
        textFormats_.emplace(static_cast<const void*>(static_cast<gmpi_gui_api::IMpTextFormat*>(&made)),
                             std::move(format));
        return made;
    }

    const Brush* findBrush(const gmpi_gui_api::IMpBrush* brush) const
    {
        const auto found = brushes_.find(brush);
        return found == brushes_.end() ? nullptr : found->second.get();
    }
    const TextFormat* findTextFormat(const gmpi_gui_api::IMpTextFormat* format) const
    {
        // Compares addresses only. The object read afterwards is the one in the table, never the
        // pointer that came in.
        const auto found = textFormats_.find(format);
        return found == textFormats_.end() ? nullptr : found->second.get();
    }

    // The number a recorded call shows for what the module passed.
    template <class Found>
    static std::int32_t serialOf(const void* passed, const Found* found)
    {
        // Tells two kinds of missing resource apart: a null pointer gives kNoResource, while a
        // pointer that is not in the table gives kForeignResource.
        if (passed == nullptr)
            return kNoResource;
        return found ? found->serial() : kForeignResource;
    }

    // Erasing the entry destroys the brush, so the caller must not touch it afterwards.
    void forget(const Brush* brush) { brushes_.erase(static_cast<const gmpi_gui_api::IMpBrush*>(brush)); }
    void forget(const TextFormat* format)
    {
        textFormats_.erase(static_cast<const gmpi_gui_api::IMpTextFormat*>(format));
    }

    std::size_t held() const { return brushes_.size() + textFormats_.size(); }

private:
    // These maps own the resources. An entry leaves when the module's last reference is released,
    // or together with the whole table.
    std::map<const void*, std::unique_ptr<Brush>> brushes_;
    std::map<const void*, std::unique_ptr<TextFormat>> textFormats_;
    // Brushes and text formats are numbered separately, each from 0, and a number is not given out
    // again after a release. Make a brush, release it and make another, and the recorded numbers
    // are 0 and 1.
    std::int32_t nextBrush_ = 0;
    std::int32_t nextTextFormat_ = 0;
};

template <class Interface>
int32_t Resource<Interface>::release()
{
    // Kept in a local because the count is a member, and the member no longer exists once forget()
    // has returned.
    const int32_t remaining = --references_;
    if (remaining == 0)
        owner_.forget(this); // destroys this object
    return remaining;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Graphics host and drawing factory

class GraphicsHost::Implementation final : public gmpi_gui_api::IMpGraphicsHost
{
public:
    // Creates text formats in the table of the host it belongs to, so that drawTextU() can find
    // them again by address.
    class Factory final : public gmpi_gui_api::IMpDrawingFactory
    {
    public:
        explicit Factory(Implementation& host) : host_(host) {}

        int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
        {
            return answerQuery(this, iid, returnInterface,
                               {gmpi::MP_IID_UNKNOWN, gmpi_gui_api::MP_IID_DRAWING_FACTORY});
        }
        // The host owns the factory; the count only keeps the calls balanced.
        int32_t addRef() override { return ++references_; }
        int32_t release() override { return --references_; }

        int32_t createTextFormat(const char* fontFamilyName, IMpUnknown* fontCollection, int32_t fontWeight,
                                 int32_t fontStyle, int32_t fontStretch, float fontSize,
                                 const char* localeName,
                                 gmpi_gui_api::IMpTextFormat** returnTextFormat) override
        {
            // The whole body runs inside guarded(), so an exception, such as a failed allocation,
            // turns into MP_FAIL for the module and a kept message for the host.
            return host_.guarded(
                [&]
                {
                    DrawingCall call = callOf(DrawingOperation::CreateTextFormat);
                    call.format.fontFamily = fontFamilyName ? fontFamilyName : "";
                    // Only the presence of a collection is noted; the object itself is not used.
                    call.format.fontCollection = fontCollection != nullptr;
                    call.format.weight = fontWeight;
                    call.format.style = fontStyle;
                    call.format.stretch = fontStretch;
                    call.format.size = fontSize;
                    // A null locale leaves the field unset, and the output shows that as none or
                    // null. A null family name, in contrast, is recorded as empty text.
                    if (localeName)
                        call.format.locale = localeName;
                    // The attempt is recorded even though it fails, so the list still shows what
                    // the module asked for. No text format is made in this case.
                    if (returnTextFormat == nullptr)
                    {
                        host_.record(std::move(call));
                        return MP_FAIL;
                    }
                    // The settings are copied here, not moved, because the same call is recorded
                    // afterwards with its format.
                    TextFormat& made = host_.resources.makeTextFormat(call.format);
                    call.textFormat = made.serial();
                    // The serial has to be in the call by now, since recording moves the call
                    // away. The module's pointer is written last, so a throw while recording
                    // leaves it untouched.
                    host_.record(std::move(call));
                    *returnTextFormat = &made;
                    return MP_OK;
                });
        }

    private:
        Implementation& host_;
        int32_t references_ = 1;
    };

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
    {
        return answerQuery(this, iid, returnInterface,
                           {gmpi::MP_IID_UNKNOWN, gmpi_gui_api::MP_IID_GRAPHICS_HOST});
    }
    // The GraphicsHost owns this object and outlives the module.
    int32_t addRef() override { return ++references_; }
    int32_t release() override { return --references_; }

    // Every request gets the same factory, a member of this object, with one more reference
    // counted each time.
    int32_t getDrawingFactory(gmpi_gui_api::IMpDrawingFactory** returnFactory) override
    {
        return guarded(
            [&]
            {
                record(callOf(DrawingOperation::GetDrawingFactory));
                if (returnFactory == nullptr)
                    return MP_FAIL;
                factory.addRef();
                *returnFactory = &factory;
                return MP_OK;
            });
    }

    void invalidateRect(const MpRect* invalidRect) override
    {
        guarded(
            [&]
            {
                DrawingCall call = callOf(DrawingOperation::InvalidateRect);
                // A null rectangle means the whole area. The flag keeps that apart from a
                // rectangle whose sides are all zero.
                call.wholeArea = invalidRect == nullptr;
                if (invalidRect)
                    call.rect = *invalidRect;
                record(std::move(call));
                return MP_OK;
            });
    }

    // Appends at the end, so the list is in the order in which the calls were made.
    void record(DrawingCall call) { calls.push_back(std::move(call)); }

    // Nothing thrown on the host's side may reach the module: the first failure is kept for the host.
    template <class Call>
    int32_t guarded(Call&& call) noexcept
    {
        // This function is noexcept, so whatever the call throws has to be caught here; an
        // exception that got out would end the process.
        try
        {
            return call();
        }
        catch (const std::exception& error)
        {
            fail(error.what());
        }
        catch (...)
        {
            fail("the drawing host failed");
        }
        // Reached only after one of the catch blocks. Drawing calls that return nothing drop this
        // value, and for them the kept message is the only sign of the failure.
        return MP_FAIL;
    }
    void fail(const char* message) noexcept
    {
        // Later failures are ignored, as they may only follow from the first. A message kept here
        // also stops further painter calls until the next render clears it.
        if (failure.empty())
        {
            // Copying the message may need memory and throw in turn. That is swallowed, because
            // this function is noexcept as well.
            try
            {
                failure = message;
            }
            catch (...)
            {
            }
        }
    }

    // The factory only stores the reference while it is constructed, so it may come before the
    // members below, which do not exist yet at that point.
    Factory factory{*this};
    // Belongs to the host and not to one render, so a brush or text format the module keeps is
    // still found in a later render.
    Resources resources;
    // Grows across all activity, in and outside a render, until takeCalls() empties it.
    std::vector<DrawingCall> calls;
    // Empty means no failure. render() clears it at the start and throws it at the end.
    std::string failure;

private:
    int32_t references_ = 1;
};

namespace
{

// ---------------------------------------------------------------------------------------------------
// Drawing context

class RecordingContext final : public gmpi_gui_api::IMpDeviceContext
{
public:
    using Host = GraphicsHost::Implementation;

    // The painter may be null; the calls are then recorded and nothing is painted.
    RecordingContext(Host& host, Painter* painter) : host_(host), painter_(painter) {}

    int32_t queryInterface(const MpGuid& iid, void** returnInterface) override
    {
        return answerQuery(this, iid, returnInterface,
                           {gmpi::MP_IID_UNKNOWN, gmpi_gui_api::MP_IID_DEVICE_CONTEXT});
    }
    // Lives on the host's stack for one render call.
    int32_t addRef() override { return ++references_; }
    int32_t release() override { return --references_; }

    int32_t createSolidColorBrush(const MpColor& color,
                                  gmpi_gui_api::IMpSolidColorBrush** returnBrush) override
    {
        // The painter is not told about a new brush. It gets the colour with each drawing call
        // that uses the brush.
        return host_.guarded(
            [&]
            {
                DrawingCall call = callOf(DrawingOperation::CreateSolidColorBrush);
                call.color = color;
                if (returnBrush == nullptr)
                {
                    host_.record(std::move(call));
                    return MP_FAIL;
                }
                Brush& made = host_.resources.makeBrush(color);
                call.brush = made.serial();
                host_.record(std::move(call));
                *returnBrush = &made;
                return MP_OK;
            });
    }

    void drawLine(const MpPoint& point0, const MpPoint& point1, gmpi_gui_api::IMpBrush* brush,
                  float strokeWidth, gmpi_gui_api::IMpStrokeStyle* strokeStyle) override
    {
        host_.guarded(
            [&]
            {
                // The brush is looked up once, and the result serves both the recorded serial and
                // the colour for the painter.
                const Brush* found = host_.resources.findBrush(brush);
                DrawingCall call = callOf(DrawingOperation::DrawLine);
                call.from = point0;
                call.to = point1;
                call.brush = Resources::serialOf(brush, found);
                call.strokeWidth = strokeWidth;
                call.strokeStyle = strokeStyle != nullptr;
                host_.record(std::move(call));
                // Recording comes first and does not depend on this test, so a line with a null or
                // foreign brush appears in the list but is not painted.
                if (found)
                    paint([&] { painter_->drawLine(point0, point1, found->payload(), strokeWidth); });
                return MP_OK;
            });
    }

    void fillRectangle(const MpRect& rect, gmpi_gui_api::IMpBrush* brush) override
    {
        host_.guarded(
            [&]
            {
                const Brush* found = host_.resources.findBrush(brush);
                DrawingCall call = callOf(DrawingOperation::FillRectangle);
                call.rect = rect;
                call.brush = Resources::serialOf(brush, found);
                host_.record(std::move(call));
                if (found)
                    paint([&] { painter_->fillRectangle(rect, found->payload()); });
                return MP_OK;
            });
    }

    void drawTextU(const char* utf8String, int32_t stringLength, gmpi_gui_api::IMpTextFormat* textFormat,
                   const MpRect& layoutRect, gmpi_gui_api::IMpBrush* brush, int32_t options) override
    {
        host_.guarded(
            [&]
            {
                const Brush* foundBrush = host_.resources.findBrush(brush);
                const TextFormat* foundFormat = host_.resources.findTextFormat(textFormat);
                DrawingCall call = callOf(DrawingOperation::DrawText);
                // Text is copied only for a positive length, since a negative one cast to size_t
                // would become huge. The length is recorded as passed: with -1 the text is empty
                // and textLength is -1.
                if (utf8String != nullptr && stringLength > 0)
                    call.text.assign(utf8String, static_cast<std::size_t>(stringLength));
                call.textLength = stringLength;
                call.textFormat = Resources::serialOf(textFormat, foundFormat);
                call.rect = layoutRect;
                call.brush = Resources::serialOf(brush, foundBrush);
                call.options = options;
                // A copy for the painter, because the call and the text in it are moved into the
                // list on the next line.
                const std::string text = call.text;
                host_.record(std::move(call));
                // Painting text needs both resources. If either one is null or foreign, the call
                // is only recorded.
                if (foundBrush && foundFormat)
                    paint(
                        [&] {
                            painter_->drawText(text, foundFormat->payload(), layoutRect,
                                               foundBrush->payload(), options);
                        });
                return MP_OK;
            });
    }

    void pushAxisAlignedClip(const MpRect& clipRect) override
    {
        host_.guarded(
            [&]
            {
                DrawingCall call = callOf(DrawingOperation::PushAxisAlignedClip);
                call.rect = clipRect;
                host_.record(std::move(call));
                // Counts only pushes the painter has carried out. Without a painter, or after a
                // failure, the count stays as it is and no pop is sent for this push.
                if (paint([&] { painter_->pushClip(clipRect); }))
                    ++paintedClips_;
                return MP_OK;
            });
    }

    void popAxisAlignedClip() override
    {
        host_.guarded(
            [&]
            {
                host_.record(callOf(DrawingOperation::PopAxisAlignedClip));
                // A pop without its push is recorded, but the painter's clips stay balanced.
                if (paintedClips_ > 0 && paint([&] { painter_->popClip(); }))
                    --paintedClips_;
                return MP_OK;
            });
    }

    // Pops what the module left pushed, so that the painter ends as it began.
    void finish()
    {
        // Two pushes and one pop leave a count of 1, so one pop is sent here. The loop also ends
        // when paint() answers false, as it would otherwise never stop after a failure.
        while (paintedClips_ > 0 && paint([&] { painter_->popClip(); }))
            --paintedClips_;
    }

private:
    // Runs a painter call unless there is no painter or it has failed before; answers whether it ran.
    template <class Call>
    bool paint(Call&& call)
    {
        // Any kept failure stops the painting, not just one from the painter. Recording goes on
        // regardless.
        if (painter_ == nullptr || !host_.failure.empty())
            return false;
        // Caught here and not left to guarded(), because the clip count needs to know whether the
        // call succeeded, and finish() runs outside guarded().
        try
        {
            call();
            return true;
        }
        catch (const std::exception& error)
        {
            host_.fail(error.what());
        }
        catch (...)
        {
            host_.fail("the painter failed");
        }
        return false;
    }

    Host& host_;
    Painter* painter_;
    int32_t references_ = 1;
    // The clips now open in the painter, which can be fewer than the module has pushed.
    int paintedClips_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// GraphicsHost, DrawingView

GraphicsHost::GraphicsHost() : implementation_(std::make_unique<Implementation>()) {}

// Defined here, where Implementation is a complete type, because destroying the owning pointer
// needs its destructor.
GraphicsHost::~GraphicsHost() = default;

// Gives out the pointer without counting a reference; it is valid as long as this GraphicsHost
// lives.
gmpi::IMpUnknown* GraphicsHost::unknown()
{
    return implementation_.get();
}

std::int32_t GraphicsHost::render(gmpi_gui_api::IMpGraphics& module, Painter* painter)
{
    // Clears what an earlier render or a call outside rendering has left, so that the painter is
    // not blocked from the start.
    implementation_->failure.clear();
    RecordingContext context(*implementation_, painter);
    const std::int32_t result = module.render(&context);
    // Comes before the failure check, because a pop sent here can itself fail and must still be
    // reported.
    context.finish();
    // A failure on the host's side outranks the module's answer: it is thrown even if the module
    // returned MP_OK.
    if (!implementation_->failure.empty())
        throw Error(implementation_->failure);
    return result;
}

std::int32_t GraphicsHost::render(DrawingView& view, Painter* painter)
{
    return render(view.graphics(), painter);
}

// Refers to the live list, which grows with further calls and is emptied by takeCalls().
const std::vector<DrawingCall>& GraphicsHost::calls() const
{
    return implementation_->calls;
}

std::vector<DrawingCall> GraphicsHost::takeCalls()
{
    std::vector<DrawingCall> taken;
    // The swap hands over the whole list without copying and leaves an empty one, so the next
    // calls start a fresh list.
    taken.swap(implementation_->calls);
    return taken;
}

// Counts brushes and text formats the module has not yet released fully.
std::size_t GraphicsHost::heldResources() const
{
    return implementation_->resources.held();
}

DrawingView::DrawingView(GuiSession& session)
{
    void* found = nullptr;
    // A successful query comes with a reference, which the destructor gives back. If this throws,
    // the destructor does not run, and there is no interface to release.
    if (session.queryInterface(gmpi_gui_api::MP_IID_GRAPHICS, &found) != MP_OK || found == nullptr)
        throw Error("module " + quoteValue(session.description().identifier) +
                    " does not draw (it offers no IMpGraphics)");
    graphics_ = static_cast<gmpi_gui_api::IMpGraphics*>(found);
}

DrawingView::~DrawingView()
{
    graphics_->release();
}

std::int32_t DrawingView::measure(const MpSize& available, MpSize& desired)
{
    return graphics_->measure(available, &desired);
}

std::int32_t DrawingView::arrange(const MpRect& rect)
{
    return graphics_->arrange(rect);
}

// ---------------------------------------------------------------------------------------------------
// Formatting

namespace
{

// Gives a float in one of two forms: exact is its bit pattern as eight hex digits, otherwise the
// shortest decimal that reads back as the same float. 1.0f is 3f800000 in the first and 1 in the
// second.
std::string number(float value, bool exact)
{
    char text[32];
    if (exact)
    {
        std::uint32_t bits;
        // Copying the bytes is the well-defined way to read a float's bits; a pointer cast would
        // break the aliasing rules.
        std::memcpy(&bits, &value, sizeof bits);
        std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bits));
        return text;
    }
    // to_chars writes no terminating zero, so the string is built from the end it returns.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string resource(const char* kind, std::int32_t serial)
{
    if (serial == kNoResource)
        return std::string(kind) + " none";
    if (serial == kForeignResource)
        return std::string(kind) + " foreign";
    return std::string(kind) + " " + std::to_string(serial);
}

// Quotes and escapes text as JSON does, so a line break in a module's text becomes \n and a
// description stays on one line.
std::string jsonQuoted(std::string_view text)
{
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json jsonNumber(float value)
{
    // JSON has no numbers for these values, and the library would write them as null. Strings keep
    // NaN and the two infinities apart.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    // Through the float's shortest decimal form, so that 0.11f is written 0.11, not 0.10999999940395355.
    const std::string text = number(value, false);
    double wide = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    return wide;
}

Json jsonRect(const MpRect& rect)
{
    // The elements are numbers or strings and not arrays, so the library reads the braces as a
    // JSON array, not as an object.
    return {jsonNumber(rect.left), jsonNumber(rect.top), jsonNumber(rect.right), jsonNumber(rect.bottom)};
}

Json jsonPoint(const MpPoint& point)
{
    return {jsonNumber(point.x), jsonNumber(point.y)};
}

Json jsonResource(std::int32_t serial)
{
    // A number is a known resource, null means that none was passed, and "foreign" stands for an
    // address the host did not know.
    if (serial == kNoResource)
        return nullptr;
    if (serial == kForeignResource)
        return "foreign";
    return serial;
}

Json jsonCall(const DrawingCall& call)
{
    Json object;
    switch (call.operation)
    {
    case DrawingOperation::GetDrawingFactory:
        object["call"] = "getDrawingFactory";
        break;
    case DrawingOperation::CreateTextFormat:
        object["call"] = "createTextFormat";
        object["fontFamily"] = call.format.fontFamily;
        object["fontCollection"] = call.format.fontCollection;
        object["weight"] = call.format.weight;
        object["style"] = call.format.style;
        object["stretch"] = call.format.stretch;
        object["size"] = jsonNumber(call.format.size);
        // The key is always written, with null for a missing locale. Both branches are wrapped in
        // Json because the conditional operator needs one common type.
        object["locale"] = call.format.locale ? Json(*call.format.locale) : Json(nullptr);
        object["textFormat"] = jsonResource(call.textFormat);
        break;
    case DrawingOperation::InvalidateRect:
        object["call"] = "invalidateRect";
        object["rect"] = call.wholeArea ? Json(nullptr) : jsonRect(call.rect);
        break;
    case DrawingOperation::CreateSolidColorBrush:
        object["call"] = "createSolidColorBrush";
        object["color"] = {jsonNumber(call.color.red), jsonNumber(call.color.green),
                           jsonNumber(call.color.blue), jsonNumber(call.color.alpha)};
        object["brush"] = jsonResource(call.brush);
        break;
    case DrawingOperation::DrawLine:
        object["call"] = "drawLine";
        object["from"] = jsonPoint(call.from);
        object["to"] = jsonPoint(call.to);
        object["brush"] = jsonResource(call.brush);
        object["width"] = jsonNumber(call.strokeWidth);
        object["strokeStyle"] = call.strokeStyle;
        break;
    case DrawingOperation::FillRectangle:
        object["call"] = "fillRectangle";
        object["rect"] = jsonRect(call.rect);
        object["brush"] = jsonResource(call.brush);
        break;
    case DrawingOperation::DrawText:
        object["call"] = "drawText";
        object["text"] = call.text;
        // The length as the module passed it, which can differ from the size of the text, for
        // example when it is negative.
        object["length"] = call.textLength;
        object["textFormat"] = jsonResource(call.textFormat);
        object["rect"] = jsonRect(call.rect);
        object["brush"] = jsonResource(call.brush);
        object["options"] = call.options;
        break;
    case DrawingOperation::PushAxisAlignedClip:
        object["call"] = "pushAxisAlignedClip";
        object["rect"] = jsonRect(call.rect);
        break;
    case DrawingOperation::PopAxisAlignedClip:
        object["call"] = "popAxisAlignedClip";
        break;
    }
    return object;
}

Json jsonCalls(const std::vector<DrawingCall>& calls)
{
    // Made an array explicitly, because a default Json is null and an empty list would then come
    // out as null.
    Json array = Json::array();
    for (const auto& call : calls)
        array.push_back(jsonCall(call));
    return array;
}

// Text from a module is any bytes: what is not UTF-8 is written as U+FFFD rather than refused.
std::string compact(const Json& json)
{
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One call per line, so that a file of a thousand lines reads and diffs well.
std::string callLines(const Json& calls)
{
    // Without this, an empty list would be spread over two lines.
    if (calls.empty())
        return "[]";
    std::string text = "[\n";
    // The comma follows every element but the last, as JSON allows no trailing one. In a list of
    // two, n = 0 gets a comma and n = 1 does not.
    for (std::size_t n = 0; n < calls.size(); ++n)
        text += "    " + compact(calls[n]) + (n + 1 < calls.size() ? ",\n" : "\n");
    return text + "  ]";
}

} // namespace

// Gives one line of text per call. With exactFloats each float is written as its bits, so two
// descriptions can be compared without any rounding in between.
std::string describe(const DrawingCall& call, bool exactFloats)
{
    const auto n = [&](float value) { return number(value, exactFloats); };
    const auto rect = [&](const MpRect& r)
    { return n(r.left) + " " + n(r.top) + " " + n(r.right) + " " + n(r.bottom); };
    switch (call.operation)
    {
    case DrawingOperation::GetDrawingFactory:
        return "getDrawingFactory";
    case DrawingOperation::CreateTextFormat:
        return "createTextFormat " + jsonQuoted(call.format.fontFamily) + " collection " +
               (call.format.fontCollection ? "some" : "none") + " weight " +
               std::to_string(call.format.weight) + " style " + std::to_string(call.format.style) +
               " stretch " + std::to_string(call.format.stretch) + " size " + n(call.format.size) +
               " locale " + (call.format.locale ? jsonQuoted(*call.format.locale) : std::string("none")) +
               " -> " + resource("textFormat", call.textFormat);
    case DrawingOperation::InvalidateRect:
        // A null rectangle reads "invalidateRect all"; one from 0, 0 to 10, 20 reads
        // "invalidateRect 0 0 10 20".
        return "invalidateRect " + (call.wholeArea ? std::string("all") : rect(call.rect));
    case DrawingOperation::CreateSolidColorBrush:
        // The arrow leads to what the call produced. An opaque red as the first brush reads
        // "createSolidColorBrush 1 0 0 1 -> brush 0".
        return "createSolidColorBrush " + n(call.color.red) + " " + n(call.color.green) + " " +
               n(call.color.blue) + " " + n(call.color.alpha) + " -> " + resource("brush", call.brush);
    case DrawingOperation::DrawLine:
        return "drawLine " + n(call.from.x) + " " + n(call.from.y) + " " + n(call.to.x) + " " + n(call.to.y) +
               " " + resource("brush", call.brush) + " width " + n(call.strokeWidth) + " stroke " +
               (call.strokeStyle ? "some" : "none");
    case DrawingOperation::FillRectangle:
        return "fillRectangle " + rect(call.rect) + " " + resource("brush", call.brush);
    case DrawingOperation::DrawText:
        return "drawText " + jsonQuoted(call.text) + " " + std::to_string(call.textLength) + " " +
               resource("textFormat", call.textFormat) + " " + rect(call.rect) + " " +
               resource("brush", call.brush) + " options " + std::to_string(call.options);
    case DrawingOperation::PushAxisAlignedClip:
        return "pushAxisAlignedClip " + rect(call.rect);
    case DrawingOperation::PopAxisAlignedClip:
        return "popAxisAlignedClip";
    }
    // Reached only if the operation holds a value that none of the cases names.
    return "?";
}

std::string drawingCallsJson(const std::vector<DrawingCall>& calls)
{
    return callLines(jsonCalls(calls)) + "\n";
}

// ---------------------------------------------------------------------------------------------------
// semhost render

namespace
{

void expectOk(std::int32_t answer, const std::string& what, const ModuleDescription& module)
{
    // Anything other than MP_OK counts as a refusal, and the message names the module, its answer
    // and the step.
    if (answer != MP_OK)
        throw Error("module " + quoteValue(module.identifier) + " answered " + std::to_string(answer) +
                    " to " + what);
}

} // namespace

DrawResult draw(Pack& pack, std::string_view identifier, const DrawRequest& request, Painter* painter)
{
    const Activity drawing(pack.path(), "drawing with module " + quoteValue(identifier));
    const ActivityScope scope(drawing);
    // The order of these locals matters. They are destroyed in reverse, so the view releases the
    // module's drawing interface before the session goes, and the graphics host outlives both.
    GraphicsHost graphics;
    GuiSettings settings;
    settings.graphicsHost = graphics.unknown();
    GuiSession session(pack, identifier, settings);
    DrawingView view(session);
    const ModuleDescription& module = session.description();

    // All requested pins are checked before the first one is set, so a wrong index stops the run
    // before any value reaches the module.
    for (const auto& [index, value] : request.sets)
    {
        bool described = false;
        for (const auto& pin : module.pins)
            described = described || pin.index == index;
        if (!described)
            throw Error("module " + quoteValue(module.identifier) + " has no described pin " +
                        std::to_string(index));
    }
    for (const auto& pin : module.pins)
    {
        const auto set = request.sets.find(pin.index);
        const std::string named = pinLabel(pin);
        // Each described pin gets a value, the requested one if there is one and its default
        // otherwise, and is notified straight after. All of this comes before initialise.
        expectOk(session.setPin(pin.index, set != request.sets.end() ? set->second : pin.defaultValue),
                 "set " + named, module);
        expectOk(session.notifyPin(pin.index), "notify " + named, module);
    }
    expectOk(session.initialize(), "initialise", module);

    DrawResult result;
    const float width = static_cast<float>(request.width);
    const float height = static_cast<float>(request.height);
    // The desired size is only reported. Arrange gets the requested size, whatever the module
    // answered here.
    expectOk(view.measure({width, height}, result.desired), "measure", module);
    expectOk(view.arrange({0.0f, 0.0f, width, height}), "arrange", module);
    // Takes out everything recorded up to arrange, so that result.calls holds the render alone.
    // After one createTextFormat and two invalidateRect calls, invalidations is 2 and the list is
    // empty. Resources made in this phase keep their serials, so the render may name a text format
    // whose creation is not listed.
    for (const auto& call : graphics.takeCalls())
        if (call.operation == DrawingOperation::InvalidateRect)
            ++result.invalidations;
    expectOk(graphics.render(view, painter), "render", module);
    // An invalidateRect made during the render stays in this list and is not added to
    // invalidations.
    result.calls = graphics.takeCalls();
    return result;
}

std::string drawResultJson(const DrawRequest& request, const DrawResult& result)
{
    const Json size = {request.width, request.height};
    const Json desired = {jsonNumber(result.desired.width), jsonNumber(result.desired.height)};
    // Put together by hand because dump() would write everything either on one line or fully
    // indented, while here each call takes one line. The closing bracket from callLines() is
    // indented to fit under "render".
    return "{\n  \"size\": " + compact(size) + ",\n  \"desired\": " + compact(desired) +
           ",\n  \"invalidations\": " + std::to_string(result.invalidations) +
           ",\n  \"render\": " + callLines(jsonCalls(result.calls)) + "\n}\n";
}

} // namespace semhost
