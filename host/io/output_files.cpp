/*
 * Writes a command's output files to temporaries and renames them into place together, so that a
 * failure or an interrupt can undo the work. OutputSet resolves a name to an open folder
 * descriptor and a plain name, and make() creates the temporary there. Callers then fill the
 * OutputFile, and commit() finishes, checks and renames every file, while discard() removes what
 * is left. Each temporary and each folder made is also an entry in one process-wide list, which
 * the signal handler walks. An entry's `linked` flag tells both ways of cleaning up whether there
 * is still something to remove.
 */
#include "semhost/output_files.h"

#include "semhost/error.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace semhost
{

namespace
{

namespace fs = std::filesystem;

// Written in pieces of this size, so that a line-by-line report costs few system calls.
constexpr std::size_t pieceBytes = 64 * 1024;
// A temporary's name keeps this much of its file's name, so that it stays within NAME_MAX.
constexpr std::size_t keptNameBytes = 200;
// Links followed in a row before the name is taken for a loop.
constexpr int mostLinks = 40;

std::string reason(int error)
{
    return std::strerror(error);
}

// Writes out `bytes`, through short writes and interrupts; throws with the system's reason naming
// `what` `shown`.
void writeAll(int descriptor, std::string_view bytes, const std::string& what,
              const std::filesystem::path& shown)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // A write may take only part of the bytes, so each round goes on from `done`: of 100 bytes
        // with 60 taken, the next call offers the last 40.
        const auto written = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A return of 0 sets no errno, so it is reported as EIO; going round again could loop
            // for ever.
            const int error = written < 0 ? errno : EIO;
            throw Error("cannot write " + what + " " + shown.string() + ": " + reason(error));
        }
        done += static_cast<std::size_t>(written);
    }
}

// Writes out and empties `buffer` (on failure too: its bytes cannot be placed).
void writeBuffered(int descriptor, std::string& buffer, const std::string& what,
                   const std::filesystem::path& shown)
{
    try
    {
        writeAll(descriptor, buffer, what, shown);
    }
    catch (...)
    {
        buffer.clear();
        throw;
    }
    buffer.clear();
}

// --- what the interrupt handler removes ---------------------------------------------------------
//
// A list of (folder descriptor, name) of every temporary and every folder made for one, newest first:
// each folder is made before what goes into it, so the list empties folders before it removes them.
// It is changed only with the interrupt signals blocked on the changing thread and a flag taken, so
// that the handler never walks it half changed.

struct Registered
{
    // The entry only borrows this number: whoever owns the descriptor must keep it open for as
    // long as the entry is linked.
    int folder = -1;
    // A fixed array inside the entry, so that the handler reads the name without touching a
    // std::string. It starts zeroed and enlist() copies at most NAME_MAX bytes, so a NUL always
    // ends it.
    char name[NAME_MAX + 1] = {};
    bool isFolder = false;
    Registered* previous = nullptr;
    Registered* next = nullptr;
    // True while the list points at this entry. An entry must not be destroyed while it is set, or
    // the handler would follow a dangling pointer.
    bool linked = false;
};

Registered* newest = nullptr;
std::atomic_flag changing = ATOMIC_FLAG_INIT;

// Holds the list for one change. The signals are blocked before the flag is taken: the other way
// round, a signal on this thread could run the handler while its own thread holds the flag, and
// the handler would wait for something that cannot happen. Guards must not nest, as the inner one
// would spin for ever.
class ListGuard
{
public:
    ListGuard()
    {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        sigaddset(&interrupts, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &interrupts, &saved_);
        while (changing.test_and_set(std::memory_order_acquire))
        {
        }
    }
    ~ListGuard()
    {
        // The reverse order of the constructor, for the same reason. The saved mask is put back
        // rather than the signals unblocked, so that a caller who had blocked them keeps them
        // blocked.
        changing.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    sigset_t saved_;
};

// Puts the entry at the head of the list. The entry must stay at its address until delist(), which
// is why its owners keep it behind a unique_ptr.
void enlist(Registered& entry, int folder, const std::string& name, bool isFolder)
{
    ListGuard guard;
    entry.folder = folder;
    std::memcpy(entry.name, name.data(), std::min(name.size(), sizeof entry.name - 1));
    entry.isFolder = isFolder;
    entry.previous = nullptr;
    entry.next = newest;
    if (newest)
        newest->previous = &entry;
    newest = &entry;
    entry.linked = true;
}

void delist(Registered& entry)
{
    ListGuard guard;
    // An entry already taken out has stale neighbours, so a second call must leave them alone.
    if (!entry.linked)
        return;
    if (entry.previous)
        entry.previous->next = entry.next;
    else
        newest = entry.next;
    if (entry.next)
        entry.next->previous = entry.previous;
    entry.linked = false;
}

void (*announceInterrupt)(int) noexcept = nullptr;

// The files go first, so that they are removed whatever `announceInterrupt` does. The raised
// signal is blocked while its own handler runs, and so is delivered only on return.
extern "C" void removeAndResignal(int signal)
{
    removePendingOutputs();
    if (announceInterrupt)
        announceInterrupt(signal);
    // SA_RESETHAND put the default action back: the signal ends the process once the handler returns.
    raise(signal);
}

// The name as given, when it holds no byte a file name should not.
void checkName(const std::string& text, const fs::path& shown, const std::string& what)
{
    if (hasControlBytes(text))
        throw Error("cannot write " + what + " " + shown.string() +
                    ": the name holds a control character, which no output name may");
}

struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Sole owner of a descriptor, so that each throw on the way closes it; -1 means it holds none.
// release() hands the number on without closing it.
class Descriptor
{
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    int release()
    {
        const int held = descriptor_;
        descriptor_ = -1;
        return held;
    }
    // Closing the old descriptor here lets a walk down a path hold one folder open at a time.
    void reset(int descriptor)
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = descriptor;
    }

private:
    int descriptor_;
};

// `path`, with every symbolic link of its last part followed (a dangling one too: the file it names is
// made). Throws Error for a loop.
fs::path followLinks(const fs::path& path, const fs::path& shown, const std::string& what)
{
    fs::path file = path;
    // Each round follows one link, and the name reached must be looked at in a later round. A
    // chain of 39 links therefore succeeds in the 40th round, and one of 40 is refused as a loop.
    for (int step = 0; step < mostLinks; ++step)
    {
        struct stat status;
        // A failed lstat ends the search too: a missing file is one to be made, and any other
        // trouble shows up when its folder is opened.
        if (::lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return file;
        std::error_code error;
        const auto next = fs::read_symlink(file, error);
        if (error)
            throw Error("cannot write " + what + " " + shown.string() + ": " + error.message());
        // A relative link counts from the folder it lies in, not from the working directory:
        // `a/x.wav` linking to `../b/y.wav` gives `a/../b/y.wav`.
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
    throw Error("cannot write " + what + " " + shown.string() + ": " + reason(ELOOP));
}

// Whether `inner` (made canonical) lies in `outer` (canonical) or is it.
bool within(const fs::path& inner, const fs::path& outer)
{
    // Compares whole parts rather than characters, so `/out/ab` is not taken to lie in `/out/a`,
    // while `/out/a/b` is.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    {
        if (o->empty())
            continue; // the trailing "" of a path ending in a separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

// Its `folder` is the same descriptor as the OutputFile's `folder_`, which the OutputFile closes;
// so this type closes nothing.
struct OutputFile::Pending : Registered
{
};

// A folder the set made, held as its name in its parent. Unlike a Pending it owns `folder`, a
// duplicate of the parent's descriptor, because the walk that made it closes its own copy as it
// goes down.
struct OutputSet::Folder : Registered
{
    ~Folder()
    {
        if (folder >= 0)
            ::close(folder);
    }
};

bool hasControlBytes(std::string_view text)
{
    // The bytes are taken as unsigned: with a signed char, the bytes of UTF-8 letters beyond ASCII
    // would be negative and pass for controls.
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The flag is never given back, so a thread that wants to change the list afterwards waits until
// the process ends. This must not be called in a process that is to go on writing files.
void removePendingOutputs() noexcept
{
    // Another thread may be changing the list; it takes a few instructions. Past that, walk it anyway:
    // the process is about to end.
    for (int spin = 0; spin < 1000000 && changing.test_and_set(std::memory_order_acquire); ++spin)
    {
    }
    // Failures are ignored: an entry may be listed before its file exists, and a folder that holds
    // something else stays.
    for (auto* entry = newest; entry; entry = entry->next)
        ::unlinkat(entry->folder, entry->name, entry->isFolder ? AT_REMOVEDIR : 0);
    newest = nullptr;
}

void removeOutputsOnInterrupt(void (*announce)(int signal) noexcept)
{
    // Set before any handler is installed, so that the first signal already finds it.
    announceInterrupt = announce;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue; // started with the signal ignored (nohup): keep it so
        struct sigaction handler;
        std::memset(&handler, 0, sizeof handler);
        handler.sa_handler = removeAndResignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESETHAND;
        sigaction(signal, &handler, nullptr);
    }
}

// --- OutputFile ------------------------------------------------------------------------------------

OutputFile::~OutputFile()
{
    // Only closes. Bytes still in the buffer are dropped, and the temporary's name is left for the
    // OutputSet to rename or remove.
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (folder_ >= 0)
        ::close(folder_);
}

void OutputFile::write(std::string_view bytes)
{
    if (descriptor_ < 0)
        throw Error(what_ + " " + shown_.string() + " is already closed");
    // A piece of a buffer's size or more goes out as it is, after what the buffer holds.
    if (bytes.size() >= pieceBytes)
    {
        // What was gathered earlier must go out first to keep the order: with 10 bytes waiting and
        // a piece of 70000, the 10 are written and then the 70000, uncopied.
        flush();
        writeAll(descriptor_, bytes, what_, shown_);
        return;
    }
    buffer_.append(bytes);
    // Below 65536 bytes again whenever write() returns; in between, the buffer reaches at most
    // 65535 + 65535 bytes.
    if (buffer_.size() >= pieceBytes)
        flush();
}

void OutputFile::flush()
{
    writeBuffered(descriptor_, buffer_, what_, shown_);
}

void OutputFile::finish()
{
    // A file may be finished before its set is committed; commit() calls this again and it does
    // nothing.
    if (descriptor_ < 0)
        return;
    flush();
    const int closed = ::close(descriptor_);
    // Forgotten even when close failed, so that neither discard() nor the destructor closes a
    // number that may by then belong to another file.
    descriptor_ = -1;
    if (closed != 0)
        throw Error("cannot write " + what_ + " " + shown_.string() + ": " + reason(errno));
}

// --- OutputSet -------------------------------------------------------------------------------------

OutputSet::OutputSet() = default;

OutputSet::~OutputSet()
{
    // After a commit() that failed, this second discard() finds no entry linked and removes
    // nothing more.
    if (!committed_)
        discard();
}

OutputFile& OutputSet::add(const fs::path& path, const std::string& what)
{
    if (path.empty())
        throw Error("cannot write " + what + ": the file name is empty");
    checkName(path.string(), path, what);
    const auto target = followLinks(path, path, what);
    // Messages name the folder as the user typed it, unless a link led to another one, which the
    // user would not recognise from the typed path.
    const bool followed = target != path;
    const auto parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const auto shownParent =
        followed ? parent : (path.has_parent_path() ? path.parent_path() : fs::path("."));
    // From here on the folder is known by its descriptor, so the temporary and the rename go to
    // this same folder even if its path is renamed meanwhile.
    Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
    {
        const int error = errno;
        const std::string named = "cannot write " + what + " " + path.string() + ": ";
        if (error == ENOENT)
            throw Error(named + "there is no directory " + shownParent.string());
        if (error == ENOTDIR)
            throw Error(named + shownParent.string() + " is not a directory");
        throw Error(named + "cannot open the directory " + shownParent.string() + ": " + reason(error));
    }
    // A path ending in a separator has an empty file name, which make() refuses as a directory.
    const auto name = target.filename().string();
    return make(folder.release(), name, path, what);
}

// Opens `folder` part by part from the root, making what is missing, and returns a descriptor the
// caller must close. For `out/a/b` with only `out` there, it lists `a` and then `b`, so that
// cleaning up removes `b` first.
int OutputSet::openFolder(const fs::path& folder, const fs::path& shown)
{
    std::error_code ignored;
    const auto absolute = fs::absolute(folder, ignored);
    Descriptor current(::open(absolute.root_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0)
        throw Error("cannot open the folder " + shown.string() + ": " + reason(errno));
    fs::path reached = absolute.root_path();
    for (const auto& part : absolute.relative_path())
    {
        const auto name = part.string();
        if (name.empty() || name == ".")
            continue;
        reached /= part;
        // The user's own folder: its links are followed.
        int next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT)
        {
            if (::mkdirat(current.get(), name.c_str(), 0777) == 0)
            {
                // Only a folder this call made is listed. One that appeared in between (EEXIST)
                // belongs to someone else and must survive a discard().
                auto made = std::make_unique<Folder>();
                enlist(*made, ::dup(current.get()), name, true);
                folders_.push_back(std::move(made));
            }
            else if (errno != EEXIST)
                throw Error("cannot make the folder " + reached.string() + ": " + reason(errno));
            next = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (next < 0)
            throw Error("cannot make the folder " + shown.string() + ": " + reached.string() + ": " +
                        reason(errno));
        current.reset(next);
    }
    return current.release();
}

// Walks `name` below the folder without letting the system follow links. Each link met is resolved
// by hand, checked to stay inside, and turned into a new relative name, with which the walk starts
// again.
OutputFile& OutputSet::addInside(const fs::path& folder, const fs::path& name, const std::string& what)
{
    const auto base = folder.empty() ? fs::path(".") : folder;
    const auto shown = folder.empty() ? name : folder / name;
    checkName(name.string(), shown, what);
    checkName(folder.string(), shown, what);
    const std::string named = "cannot write " + what + " " + shown.string() + ": ";
    bool escapes = name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory();
    // Any ".." is refused, even a harmless one such as `a/../b.wav`: behind a link, ".." need not
    // lead where the text suggests.
    for (const auto& part : name)
        escapes = escapes || part == "..";
    if (escapes)
        throw Error(named + "the name must stay inside the folder " + base.string() +
                    " (no absolute path, no '..')");

    Descriptor root;
    try
    {
        root.reset(openFolder(base, base));
    }
    catch (const Error& error)
    {
        throw Error(named + error.what());
    }
    std::error_code ignored;
    // The folder's real path, against which link targets are compared. It is empty when it cannot
    // be found, and then every link is refused.
    const auto rootReal = fs::canonical(base, ignored);

    auto relative = name.lexically_normal();
    // One link is resolved per pass, so up to 40 links are followed before the name counts as a
    // loop.
    for (int step = 0; step <= mostLinks; ++step)
    {
        std::vector<std::string> parts;
        for (const auto& part : relative)
            if (!part.empty() && part != ".")
                parts.push_back(part.string());
        if (parts.empty())
            throw Error(named + "it is a directory");

        // A link found at parts[at]: where it leads, if that is inside the folder.
        const auto throughLink = [&](std::size_t at) -> fs::path
        {
            // For the folder `/r` and the name `a/b.wav` with `a` a link to `/r/c`, `link` is
            // `/r/a`, its target resolves to `/r/c`, the parts after the link are put back as
            // `/r/c/b.wav`, and the answer is `c/b.wav`.
            fs::path link = rootReal;
            for (std::size_t i = 0; i <= at; ++i)
                link /= parts[i];
            std::error_code error;
            const auto target = fs::read_symlink(link, error);
            if (error)
                throw Error(named + error.message());
            auto resolved =
                fs::weakly_canonical(target.is_absolute() ? target : link.parent_path() / target, error);
            if (error || rootReal.empty() || !within(resolved, rootReal))
                throw Error(named + link.lexically_relative(rootReal).string() + " is a link to " +
                            target.string() + ", outside the folder " + base.string() +
                            " (a file named by a patch stays inside it)");
            for (std::size_t i = at + 1; i < parts.size(); ++i)
                resolved /= parts[i];
            return resolved.lexically_relative(rootReal);
        };

        // A duplicate, because the walk closes each folder it leaves and `root` is needed again if
        // a link starts another pass.
        Descriptor current(::dup(root.get()));
        std::optional<fs::path> again;
        for (std::size_t i = 0; i + 1 < parts.size() && !again; ++i)
        {
            const char* part = parts[i].c_str();
            // With O_NOFOLLOW a link makes the open fail instead of quietly leading somewhere
            // else.
            int next = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && errno == ENOENT)
            {
                if (::mkdirat(current.get(), part, 0777) == 0)
                {
                    auto made = std::make_unique<Folder>();
                    enlist(*made, ::dup(current.get()), parts[i], true);
                    folders_.push_back(std::move(made));
                }
                else if (errno != EEXIST)
                    throw Error(named + "cannot make the folder " + parts[i] + ": " + reason(errno));
                next = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0)
            {
                // Kept now, because the fstatat below may overwrite errno.
                const int error = errno;
                struct stat status;
                // The file type is asked for rather than read from the error, as a link opened
                // with O_DIRECTORY can fail with ENOTDIR just as a plain file does.
                if (::fstatat(current.get(), part, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(status.st_mode))
                {
                    again = throughLink(i);
                    break;
                }
                throw Error(named + (error == ENOTDIR ? parts[i] + " is not a folder" : reason(error)));
            }
            current.reset(next);
        }
        if (again)
        {
            relative = *again;
            continue;
        }
        struct stat status;
        // The last part is looked at separately, since it need not exist and is never opened here:
        // a link is resolved like the others, anything else is for make() to judge.
        if (::fstatat(current.get(), parts.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode))
        {
            relative = throughLink(parts.size() - 1);
            continue;
        }
        return make(current.release(), parts.back(), shown, what);
    }
    throw Error(named + reason(ELOOP));
}

// Creates the temporary for `name` in `folder` and adds the file to the set. It takes over the
// descriptor `folder` and closes it on every failure.
OutputFile& OutputSet::make(int folder, const std::string& name, const fs::path& shown,
                            const std::string& what)
{
    Descriptor held(folder);
    const std::string named = "cannot write " + what + " " + shown.string() + ": ";
    if (name.empty() || name == "." || name == "..")
        throw Error(named + "it is a directory");
    auto file = std::unique_ptr<OutputFile>(new OutputFile());
    file->shown_ = shown;
    file->what_ = what;
    file->name_ = name;

    struct stat status;
    // Looks at the name itself, not through a link. A missing file is fine and leaves `inode_` at
    // 0, which the comparison below reads as nothing to compare.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISDIR(status.st_mode))
            throw Error(named + "it is a directory");
        if (S_ISLNK(status.st_mode))
            throw Error(named + "it became a symbolic link while it was looked at");
        if (!S_ISREG(status.st_mode))
            throw Error(named + "it is not a regular file (a device, a FIFO or a socket is never replaced)");
        file->device_ = static_cast<std::uint64_t>(status.st_dev);
        file->inode_ = static_cast<std::uint64_t>(status.st_ino);
    }
    else if (errno != ENOENT)
        throw Error(named + reason(errno));
    if (::fstat(folder, &status) != 0)
        throw Error(named + reason(errno));
    file->folderDevice_ = static_cast<std::uint64_t>(status.st_dev);
    file->folderInode_ = static_cast<std::uint64_t>(status.st_ino);

    for (const auto& earlier : files_)
    {
        // The name within the same folder catches two spellings of a file that does not exist yet,
        // such as `out/a.wav` and `./out/a.wav`; the inode catches two hard links to one that
        // does.
        const bool sameName = earlier->folderDevice_ == file->folderDevice_ &&
                              earlier->folderInode_ == file->folderInode_ && earlier->name_ == name;
        const bool sameInode =
            file->inode_ != 0 && earlier->device_ == file->device_ && earlier->inode_ == file->inode_;
        if (sameName || sameInode)
            throw Error(named + "it is the same file as " + earlier->what_ + " " + earlier->shown_.string() +
                        "; each output needs a file of its own");
    }

    // A name no other process and no earlier run would pick, made new: whatever stands at a name
    // someone could guess (a planted link, a file of another run) is never written through.
    static std::atomic<unsigned> made{0};
    // For `mix.wav` in process 4321 the first name is `mix.wav.4321-0.partial`. With 200 bytes
    // kept and two numbers of ten digits it comes to 230 bytes, within the usual limit of 255.
    const auto stem = name.substr(0, keptNameBytes) + "." + std::to_string(::getpid()) + "-";
    // Only a name already taken leads to another attempt, with the next number; any other error is
    // thrown at once.
    for (int attempt = 0; attempt < 100 && file->descriptor_ < 0; ++attempt)
    {
        file->temporary_ = stem + std::to_string(made++) + ".partial";
        // Replacing the entry of an earlier attempt is allowed because that one was delisted when
        // its open failed.
        file->pending_ = std::make_unique<OutputFile::Pending>();
        // Listed before it exists, so that an interrupt between the two leaves nothing behind.
        enlist(*file->pending_, folder, file->temporary_, false);
        file->descriptor_ = ::openat(folder, file->temporary_.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (file->descriptor_ < 0)
        {
            const int error = errno;
            delist(*file->pending_);
            if (error != EEXIST)
                throw Error(named + reason(error));
        }
    }
    if (file->descriptor_ < 0)
        throw Error(named + "no new temporary name could be made beside it");
    // The descriptor keeps its number as it changes owner, so the list entry that refers to it
    // stays valid.
    file->folder_ = held.release();
    files_.push_back(std::move(file));
    // The set holds pointers, so this reference stays good when later files make the vector grow.
    return *files_.back();
}

void OutputSet::commit()
{
    try
    {
        // Every file is written out and closed before the first rename, so that a full disk, for
        // one, is noticed while all the earlier files still stand.
        for (auto& file : files_)
            file->finish();
        // Checked again: something may have taken the name since the file was added.
        for (auto& file : files_)
        {
            struct stat status;
            // A symbolic link is let through here: rename replaces the link itself and leaves the
            // file it points to alone.
            if (::fstatat(file->folder_, file->name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
                throw Error("cannot write " + file->what_ + " " + file->shown_.string() +
                            ": it is no longer a regular file (a device, a FIFO, a socket or a directory is "
                            "never replaced)");
        }
        for (auto& file : files_)
        {
            // Both names are in one folder, so the rename replaces an earlier file in a single
            // step.
            if (::renameat(file->folder_, file->temporary_.c_str(), file->folder_, file->name_.c_str()) != 0)
                throw Error("cannot write " + file->what_ + " " + file->shown_.string() + ": " +
                            reason(errno));
            // Delisted one by one, so that when a later rename fails, discard() removes only the
            // temporaries that still exist.
            delist(*file->pending_);
        }
    }
    catch (...)
    {
        discard();
        throw;
    }
    // The folders now hold finished files and are to stay, so an interrupt from here on must not
    // try to remove them.
    for (auto& folder : folders_)
        delist(*folder);
    committed_ = true;
}

void OutputSet::discard() noexcept
{
    for (auto& file : files_)
    {
        if (file->descriptor_ >= 0)
        {
            ::close(file->descriptor_);
            file->descriptor_ = -1;
        }
        // The file is removed before its entry leaves the list: an interrupt in between only tries
        // again in vain, while the other order could leave the temporary behind.
        if (file->pending_ && file->pending_->linked)
        {
            ::unlinkat(file->folder_, file->temporary_.c_str(), 0);
            delist(*file->pending_);
        }
    }
    // Newest first: a folder made inside another goes before it. One that is not empty (someone else
    // put a file there meanwhile) stays.
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder)
        if ((*folder)->linked)
        {
            ::unlinkat((*folder)->folder, (*folder)->name, AT_REMOVEDIR);
            delist(**folder);
        }
}

// --- ScratchFile -----------------------------------------------------------------------------------

ScratchFile::ScratchFile(const OutputFile& beside) : shown_(beside.shown_), what_(beside.what_)
{
    // Opened through the OutputFile's own folder, so that its bytes take space on the disk the
    // output goes to.
    descriptor_ = ::openat(beside.folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        // A file system without unnamed files: the system's temporary folder, unlinked at once.
        if (std::FILE* file = std::tmpfile())
        {
            // The duplicate keeps the file alive after fclose() closes the stream's own
            // descriptor.
            descriptor_ = ::dup(fileno(file));
            std::fclose(file);
        }
    }
    if (descriptor_ < 0)
        throw Error("cannot write " + what_ + " " + shown_.string() + ": " + reason(errno));
}

ScratchFile::~ScratchFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

void ScratchFile::write(std::string_view bytes)
{
    buffer_.append(bytes);
    if (buffer_.size() >= pieceBytes)
        flush();
}

void ScratchFile::flush()
{
    writeBuffered(descriptor_, buffer_, what_, shown_);
}

void ScratchFile::appendTo(OutputFile& file)
{
    // The buffered tail must reach the file before it is read back. Reading to the end also leaves
    // the offset there, so later writes follow what is already stored, and another call would
    // append everything from the start again.
    flush();
    if (::lseek(descriptor_, 0, SEEK_SET) < 0)
        throw Error("cannot write " + what_ + " " + shown_.string() + ": " + reason(errno));
    std::string piece(pieceBytes, '\0');
    for (;;)
    {
        const auto got = ::read(descriptor_, piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error("cannot write " + what_ + " " + shown_.string() + ": " + reason(errno));
        if (got == 0)
            break;
        // A full piece of 64 KB goes straight through OutputFile::write(), while a shorter last
        // one waits in that file's buffer.
        file.write(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    }
}

} // namespace semhost
