// Every file a command writes, under one policy (semhost_io; POSIX only):
//
// - a file appears under its name only when every file of its command has been written: until then
//   it is a temporary beside its place, made new (exclusive create, no link followed, a name unique
//   to this process), never whatever stands at a name the command could guess;
// - a command that fails, is refused or is interrupted (SIGINT, SIGTERM, SIGHUP once
//   removeOutputsOnInterrupt() is called) leaves every earlier file as it was, no temporary behind,
//   and removes again the folders it made;
// - a device, a FIFO, a socket or a directory is never replaced by a regular file;
// - a file named by the user (on the command line) is written where its symbolic link points; a
//   file named by a document (a patch's outputs) stays inside the folder the user chose for it: a
//   link in there may point elsewhere inside it, never out of it;
// - two names of one file (spelled differently, through links, hard links) are found before
//   anything is written, and names with control bytes are refused;
// - every failure is an Error that says what the system said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace semhost
{

class OutputSet;

// One file of an OutputSet, written through its temporary's descriptor. Writes are gathered into
// pieces of 64 KB, so that a report or a log can be written a line at a time as it is made.
class OutputFile
{
public:
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary's descriptor, open for reading and writing (libsndfile rewrites headers). Call
    // flush() first when write() was used too.
    int descriptor() const { return descriptor_; }
    // The file as it was named, for messages.
    const std::filesystem::path& path() const { return shown_; }
    const std::string& what() const { return what_; }

    // Throws Error with the system's reason when the bytes cannot be written.
    void write(std::string_view bytes);
    void flush();
    // Flushes and closes the temporary; nothing can be written after it. Throws Error when either
    // fails. Called by OutputSet::commit() for a file not finished yet.
    void finish();

private:
    friend class OutputSet;
    friend class ScratchFile;
    struct Pending; // the temporary as the interrupt handler sees it
    OutputFile() = default;

    std::filesystem::path shown_;
    std::string what_;
    int folder_ = -1;  // the folder the file goes into
    std::string name_; // its name there
    std::string temporary_;
    int descriptor_ = -1;
    std::uint64_t device_ = 0, inode_ = 0; // of the file that stood there when it was added, if any
    std::uint64_t folderDevice_ = 0, folderInode_ = 0;
    std::string buffer_;
    std::unique_ptr<Pending> pending_;
};

// The files of one command, made when they are added (so that a file that cannot be written stops
// the command before its work starts) and put in place together by commit().
class OutputSet
{
public:
    OutputSet();
    // Removes every temporary, and every folder the set made, unless commit() succeeded.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // A file the user named: a symbolic link is followed to the file it names (made when missing).
    // Refused: an empty name, control bytes, a missing folder, a directory, a device, a FIFO, a socket,
    // a file this set already writes. `what` names it in messages ("the audio file").
    OutputFile& add(const std::filesystem::path& path, const std::string& what);

    // A file a document named, `name` relative to `folder` (which the user named, and which is made
    // when missing, as are the folders inside it). Also refused: an absolute name, "..", and any link
    // that leads out of `folder`.
    OutputFile& addInside(const std::filesystem::path& folder, const std::filesystem::path& name,
                          const std::string& what);

    // Finishes every file and renames each into place. Throws Error when one cannot be; then those not
    // yet renamed are removed.
    void commit();
    // Removes every temporary and every folder the set made.
    void discard() noexcept;

    std::size_t size() const { return files_.size(); }

private:
    struct Folder;
    OutputFile& make(int folder, const std::string& name, const std::filesystem::path& shown,
                     const std::string& what);
    int openFolder(const std::filesystem::path& folder, const std::filesystem::path& shown);

    std::vector<std::unique_ptr<OutputFile>> files_;
    std::vector<std::unique_ptr<Folder>> folders_; // made by this set, in order
    bool committed_ = false;
};

// A file without a name on the file system of an OutputFile, for a part of it that is made ahead of
// its place in it (a report's later sections): it takes disk, not memory, and vanishes with the
// process whatever happens.
class ScratchFile
{
public:
    explicit ScratchFile(const OutputFile& beside);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(std::string_view bytes);
    // Appends everything written so far to `file`.
    void appendTo(OutputFile& file);

private:
    void flush();

    int descriptor_ = -1;
    std::filesystem::path shown_;
    std::string what_;
    std::string buffer_;
};

// Whether `text` holds a byte a file name should never have (a C0 control or DEL).
bool hasControlBytes(std::string_view text);

// From now on SIGINT, SIGTERM and SIGHUP first remove every pending temporary and every folder made
// for it, then call `announce` (when given; it must be async-signal-safe: the program's front end
// says there what was interrupted), then end the process as the signal does. For programs (the
// semhost CLI); call it once.
void removeOutputsOnInterrupt(void (*announce)(int signal) noexcept = nullptr);

// Removes every pending temporary and every folder made for one, at once. Async-signal-safe: for a
// crash handler about to end the process.
void removePendingOutputs() noexcept;

} // namespace semhost
