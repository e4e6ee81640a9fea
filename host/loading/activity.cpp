#include "semhost/activity.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace semhost
{

namespace
{

// Constant-initialised and trivially destroyed: reading it needs no guard, also in a signal handler.
thread_local const Activity* current = nullptr;

} // namespace

namespace
{

// Borrowed by moved-from activities: still two empty texts.
constexpr char noText[2] = {'\0', '\0'};

std::string_view kept(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

} // namespace

Activity::Activity(const std::filesystem::path& pack, std::string_view doing)
{
    const std::string packText = pack.string();
    make(packText, doing);
}

Activity::Activity(const Activity& other)
{
    make(other.pack(), other.doing());
}

Activity& Activity::operator=(const Activity& other)
{
    if (this != &other)
        make(other.pack(), other.doing());
    return *this;
}

Activity::Activity(Activity&& other) noexcept : record_(other.record_), text_(std::move(other.text_))
{
    other.record_ = {noText, 0, 0, sealOf(noText, sizeof noText)};
}

Activity& Activity::operator=(Activity&& other) noexcept
{
    if (this != &other)
    {
        record_ = other.record_;
        text_ = std::move(other.text_);
        other.record_ = {noText, 0, 0, sealOf(noText, sizeof noText)};
    }
    return *this;
}

Activity::~Activity() = default;

void Activity::make(std::string_view pack, std::string_view doing)
{
    const auto packText = kept(pack, packBytes);
    const auto doingText = kept(doing, doingBytes);
    const std::size_t length = packText.size() + 1 + doingText.size() + 1;
    auto text = std::make_unique<char[]>(length);
    std::memcpy(text.get(), packText.data(), packText.size());
    text[packText.size()] = '\0';
    std::memcpy(text.get() + packText.size() + 1, doingText.data(), doingText.size());
    text[length - 1] = '\0';
    record_ = {text.get(), static_cast<std::uint32_t>(packText.size()),
               static_cast<std::uint32_t>(doingText.size()), sealOf(text.get(), length)};
    text_ = std::move(text);
}

std::uint64_t Activity::sealOf(const char* text, std::size_t length) noexcept
{
    // FNV-1a: enough to tell bytes written over from bytes as they were made.
    std::uint64_t seal = 0xcbf29ce484222325ull;
    for (std::size_t n = 0; n < length; ++n)
    {
        seal ^= static_cast<unsigned char>(text[n]);
        seal *= 0x100000001b3ull;
    }
    return seal ^ length;
}

ActivityScope::ActivityScope(const Activity& activity) noexcept : previous_(current)
{
    current = &activity;
    // The handler runs on this thread: what it reads must be in memory before the call it guards.
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

ActivityScope::~ActivityScope()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    current = previous_;
}

const Activity* currentActivity() noexcept
{
    return current;
}

namespace packimages
{

namespace
{

// Plain storage, constant-initialised and trivially destroyed: a handler may read it while the
// program's own finalisers run, and after them.
struct Image
{
    std::atomic<std::uintptr_t> begin{0}, end{0}; // end 0: the entry is unused or being rewritten
    std::atomic<int> loads{0};
    std::atomic<unsigned> noted{0}; // when it was noted: the highest is the newest
    char pack[1024];
};

constexpr int imageCount = imageSlots;
Image images[imageCount];
std::atomic<unsigned> notings{0};
std::mutex noting; // between threads that load packs; never taken by a reader

bool samePack(const Image& image, const std::string& pack)
{
    return std::strncmp(image.pack, pack.c_str(), sizeof image.pack - 1) == 0;
}

} // namespace

int loaded(const std::filesystem::path& pack, std::uintptr_t begin, std::uintptr_t end) noexcept
{
    if (begin >= end)
        return -1;
    try
    {
        const std::string name = pack.string();
        const std::lock_guard lock(noting);
        for (int n = 0; n < imageCount; ++n)
        {
            auto& image = images[n];
            if (image.begin.load() == begin && image.end.load() == end && samePack(image, name))
            {
                image.loads.fetch_add(1);
                image.noted.store(notings.fetch_add(1) + 1);
                return n;
            }
        }
        // An unused entry, else the one unloaded longest ago.
        int chosen = -1;
        for (int n = 0; n < imageCount; ++n)
        {
            const auto& image = images[n];
            if (image.loads.load() != 0)
                continue;
            if (chosen < 0 || image.noted.load() < images[chosen].noted.load())
                chosen = n;
        }
        if (chosen < 0)
            return -1;
        auto& image = images[chosen];
        image.end.store(0); // a reader skips it while it is rewritten
        const auto length = std::min(name.size(), sizeof image.pack - 1);
        std::memcpy(image.pack, name.data(), length);
        image.pack[length] = '\0';
        image.loads.store(1);
        image.noted.store(notings.fetch_add(1) + 1);
        image.begin.store(begin);
        image.end.store(end);
        return chosen;
    }
    catch (...)
    {
        return -1; // a name that cannot be copied: the image goes unnoted
    }
}

void unloaded(int ticket) noexcept
{
    if (ticket < 0 || ticket >= imageCount)
        return;
    const std::lock_guard lock(noting);
    if (images[ticket].loads.load() > 0)
        images[ticket].loads.fetch_sub(1);
}

Found at(std::uintptr_t address) noexcept
{
    const Image* newest = nullptr;
    for (const auto& image : images)
    {
        const auto end = image.end.load();
        if (end == 0 || address < image.begin.load() || address >= end)
            continue;
        if (!newest || image.noted.load() > newest->noted.load())
            newest = &image;
    }
    if (!newest)
        return {};
    return {newest->pack, newest->loads.load() > 0};
}

const char* noted(int n) noexcept
{
    if (n < 0 || n >= imageCount || images[n].end.load() == 0)
        return nullptr;
    return images[n].pack;
}

} // namespace packimages

} // namespace semhost
