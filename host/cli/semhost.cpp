// semhost: load a pack, list its modules, render an audio module offline, run a scripted GUI session,
// paint a drawing module into a PNG, render a patch of connected modules, validate every module.
#include "progress.h"
#include "semhost/audio_file.h"
#include "semhost/cairo_canvas.h"
#include "semhost/drawing.h"
#include "semhost/error.h"
#include "semhost/gui_host.h"
#include "semhost/pack.h"
#include "semhost/patch.h"
#include "semhost/patch_files.h"
#include "semhost/plot.h"
#include "semhost/render.h"
#include "semhost/script.h"
#include "semhost/validate.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace
{

using semhost::Error;

// A whole number given to `option`, from `least` to `most`.
std::int64_t parseCount(const std::string& text, const std::string& option, std::int64_t least,
                        std::int64_t most, const std::string& unit = "")
{
    // from_chars takes neither leading spaces nor a '+', and stops at the first character that is
    // not a digit. For "48k" it reads 48 and stops at the 'k', short of the end, so the text is
    // refused; a number too large for 64 bits comes back as an error code.
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        value < least || value > most)
        throw Error("bad " + option + " '" + text + "' (a whole number from " + std::to_string(least) +
                    " to " + std::to_string(most) + (unit.empty() ? "" : " " + unit) + ")");
    return value;
}

// How many audio inputs a module whose description gives "audioInputs" is told about.
std::int32_t parseAudioInputs(const std::string& text)
{
    // The cast loses nothing as long as maximumAudioInputs fits 32 bits, since parseCount has
    // already refused anything above it.
    return static_cast<std::int32_t>(parseCount(text, "--audio-inputs", 0, semhost::maximumAudioInputs));
}

// Returns false, with `value` untouched, when the text is not a float literal. runCommand relies
// on that to tell --in PIN=0.5 from --in PIN=file.wav, so a file whose whole name reads as a
// number is taken as a constant.
bool parseNumber(const std::string& text, float& value)
{
    try
    {
        const auto bytes = semhost::parseValue(semhost::PinType::Float, text);
        // parseValue returns the value as raw bytes; copying them avoids reading a float through a
        // pointer that may not be aligned for one.
        std::memcpy(&value, bytes.data(), sizeof value);
        return true;
    }
    catch (const Error&)
    {
        return false;
    }
}

// Cuts at the first '=', so the value may hold more of them: "name=a=b" gives "name" and "a=b". An
// empty name ("=5") or an empty value ("name=") is refused. The message starts with the option,
// which lets `about` in runCommand pass it on unchanged.
std::pair<std::string, std::string> splitAssignment(const std::string& text, const char* option)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw Error(std::string(option) + " '" + text + "' must have the form PIN=...");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Prints tab-separated text: a line for each registered module, then indented lines for its pins.
// The modules come from what the pack registers and the pins from its description, so a module can
// be listed without pins.
int listCommand(const std::string& packPath)
{
    semhost::Pack pack(packPath);
    for (const auto& registered : pack.modules())
    {
        std::cout << registered.identifier << '\t' << registered.subtype << '\n';
        // Looked up by identifier and subtype together, so a description entry for the same
        // identifier under another subtype is not taken for this module.
        const auto* described = pack.description().find(registered.identifier, registered.subtype);
        if (!described)
        {
            std::cout << "\t(not described)\n";
            continue;
        }
        for (const auto& pin : described->listedPins())
            std::cout << '\t' << pin.index << '\t' << pin.name << '\t'
                      << (pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(pin.type) << '\n';
        // Pins made on demand have no entries of their own here: one line gives the first and last
        // index of the range and the name, direction and type they share.
        if (const auto& made = described->onDemandPins)
            std::cout << '\t' << made->first << ".." << made->last << '\t' << made->pin.name << '\t'
                      << (made->pin.direction == semhost::PinDirection::In ? "in" : "out") << '\t'
                      << semhost::pinTypeName(made->pin.type) << "\t(created on demand, when first set)\n";
        if (described->hasAudioInputs)
            std::cout << "\t(" << described->audioInputs
                      << " audio inputs listed; run --audio-inputs N lists N instead)\n";
    }
    return 0;
}

// Values as typed; runCommand parses them, so that its messages can quote the text. The optional
// ones keep "given but empty" apart from "not given": an empty --length is refused as a bad
// number, while a missing one leaves the length to renderLength.
struct RunOptions
{
    std::string pack;
    std::string identifier;
    std::string rate = "48000";
    std::string block = "64";
    std::optional<std::string> length;      // as given, also when empty
    std::optional<std::string> audioInputs; // as given, also when empty
    std::vector<std::string> inputs;
    std::vector<std::string> sets;
    std::vector<std::string> outputs;
    std::optional<std::string> report;
    bool flushDenormals = false;
};

// The most blocks a module is given at once; larger ones only take memory.
constexpr std::int64_t maximumBlockSize = 1 << 20;
// A WAV header holds the rate as a whole number of Hz; libsndfile takes up to a signed 32-bit int.
constexpr double maximumFileRate = 2147483647.0;

// Whether two paths name one file (the same path written two ways, a link, a hard link), so that two
// outputs never write one file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    // equivalent() compares the files themselves and so sees through links, but it needs them to
    // exist. An error counts as "not shown to be the same" and leads to the comparison of paths
    // below.
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // For outputs not made yet: the part of each path that exists is resolved and the rest is
    // tidied as text, so "out.wav" and "./out.wav" come out equal.
    const auto canonicalA = std::filesystem::weakly_canonical(std::filesystem::absolute(a, error), error);
    const auto canonicalB = std::filesystem::weakly_canonical(std::filesystem::absolute(b, error), error);
    // A path that could not be resolved is empty; without this test two failures would compare
    // equal and look like one file.
    return !canonicalA.empty() && canonicalA == canonicalB;
}

// A text file that appears at its path only when committed: until then it is "<file>.partial", removed
// if the run fails, so that a failed run leaves whatever was there.
class PendingTextFile
{
public:
    // Opens the temporary straight away, so a place that cannot be written is found before a long
    // render and not after it. If this throws, the destructor does not run, but then no temporary
    // was opened either.
    PendingTextFile(std::filesystem::path path, const std::string& what) : path_(std::move(path)), what_(what)
    {
        semhost::checkReplaceable(path_, what_);
        // The temporary stands beside the file that will really be replaced. Renaming onto a link
        // would replace the link itself, and a rename works within one file system.
        target_ = semhost::replacedFile(path_);
        temporary_ = target_;
        // += appends to the name without a separator, where /= would add a folder level:
        // "report.json" becomes "report.json.partial".
        temporary_ += ".partial";
        // Binary keeps line ends as they are written; trunc drops what an earlier temporary of the
        // same name may hold.
        file_.open(temporary_, std::ios::binary | std::ios::trunc);
        if (!file_)
            throw Error("cannot write " + what_ + " " + path_.string() + ": " + std::strerror(errno));
    }
    // Covers each way out without a commit, including an exception from the render or from
    // commit() itself.
    ~PendingTextFile()
    {
        // Closed before the removal, because Windows does not normally delete a file that is still
        // open.
        if (file_.is_open())
            file_.close();
        if (!committed_)
        {
            // The overload with an error code is used because an exception leaving a destructor
            // during unwinding would end the program.
            std::error_code ignored;
            std::filesystem::remove(temporary_, ignored);
        }
    }
    // A copy would hold the same temporary path, and whichever object went first would delete the
    // file under the other.
    PendingTextFile(const PendingTextFile&) = delete;
    PendingTextFile& operator=(const PendingTextFile&) = delete;

    // Meant to be called once, with the whole text: it closes the stream, and a second call would
    // have nothing open to write to.
    void commit(const std::string& text)
    {
        file_ << text;
        // Closing flushes the buffer, so a full disk may show up only here. The stream's state is
        // therefore tested after the close, and the rename is skipped if the state is bad.
        file_.close();
        std::error_code error;
        if (file_)
            std::filesystem::rename(temporary_, target_, error);
        if (!file_ || error)
            throw Error("writing " + what_ + " " + path_.string() + " failed" +
                        (error ? ": " + error.message() : std::string()));
        // Set after the rename has succeeded. On a failure it stays false and the destructor
        // removes the temporary.
        committed_ = true;
    }

private:
    std::filesystem::path path_;
    std::string what_;
    std::filesystem::path target_; // path_, or the file it links to
    std::filesystem::path temporary_;
    std::ofstream file_;
    bool committed_ = false;
};

// Works in a fixed order: options, pack and pins, inputs, render length, sets, outputs, then the
// files are made, the render runs and the files are committed. Everything that can be refused from
// the command line is refused before a file is made, and `request` gathers the callbacks through
// which the render reads and writes.
int runCommand(const RunOptions& options)
{
    semhost::RenderRequest request;
    float rate = 0.0f;
    if (!parseNumber(options.rate, rate) || !(rate > 0.0f) || !std::isfinite(rate))
        throw Error("bad --rate '" + options.rate + "' (a positive number of Hz)");
    request.settings.sampleRate = rate;
    // The upper limit is 1 << 20, which is 1048576, so the cast to 32 bits cannot cut the value.
    request.settings.blockSize =
        static_cast<std::int32_t>(parseCount(options.block, "--block", 1, maximumBlockSize, "samples"));
    if (options.length)
        request.length = parseCount(*options.length, "--length", 0, semhost::maximumRenderLength, "samples");
    request.flushDenormals = options.flushDenormals;
    // The file's header must say the rate the module ran at, or the file plays at another speed.
    if (!options.outputs.empty() &&
        (rate < 1.0f || static_cast<double>(rate) > maximumFileRate || std::floor(rate) != rate))
        throw Error("bad --rate '" + options.rate +
                    "' for --out: a WAV file holds a whole number of Hz from 1 to " +
                    std::to_string(static_cast<std::int64_t>(maximumFileRate)));

    semhost::Pack pack(options.pack);
    const auto& module = pack.module(options.identifier, 0);
    if (options.audioInputs)
    {
        request.settings.audioInputs = parseAudioInputs(*options.audioInputs);
        if (!module.hasAudioInputs)
            throw Error("--audio-inputs: module '" + module.identifier +
                        "' has a fixed set of pins (its description gives no \"audioInputs\")");
    }
    // Listed after --audio-inputs has been read, since the list depends on that number. `pinOf`
    // returns references into this list, so it must stay unchanged for the rest of the function.
    const auto pins = module.listedPins(request.settings.audioInputs);
    const auto named = [](const semhost::PinDescription& pin)
    { return "pin " + std::to_string(pin.index) + " '" + pin.name + "'"; };
    // Every message about one option's value starts with that option as it was given.
    const auto about = [](const std::string& option, const std::string& text, const auto& work)
    {
        try
        {
            return work();
        }
        catch (const Error& error)
        {
            // Some messages already start with the option: splitAssignment says "--in 'x' must
            // have the form PIN=...", which passes through unchanged. "bad sample 'x'" does not,
            // and becomes "--set name=1@x: bad sample 'x' ...".
            const std::string message = error.what();
            if (message.rfind(option + " ", 0) == 0)
                throw; // already about the option
            throw Error(option + " " + text + ": " + message);
        }
    };
    // The return type is spelled out because a lambda would otherwise return a copy of the
    // description.
    const auto pinOf = [&](const std::string& name) -> const semhost::PinDescription&
    { return semhost::findPin(pins, name, module.identifier); };

    std::map<std::int32_t, std::string> fed; // pin -> the --in that feeds it
    // Opened here, so that a file that cannot feed its input stops the run before any file is made, and
    // read block by block as the module renders.
    std::vector<std::unique_ptr<semhost::AudioFileReader>> readers;
    for (const auto& text : options.inputs)
    {
        about("--in", text,
              [&]
              {
                  const auto [name, source] = splitAssignment(text, "--in");
                  const auto& pin = pinOf(name);
                  if (pin.direction != semhost::PinDirection::In || pin.type != semhost::PinType::Audio)
                      throw Error(named(pin) + " is not an audio input; --in feeds audio inputs");
                  // emplace leaves an existing entry alone, so on a duplicate `place` points at
                  // the earlier --in, which the message then quotes.
                  if (const auto [place, added] = fed.emplace(pin.index, text); !added)
                      throw Error(named(pin) + " is already fed by --in " + place->second +
                                  "; one --in per input");
                  semhost::AudioInput input;
                  float value = 0.0f;
                  if (parseNumber(source, value))
                      input.constant = value;
                  else
                  {
                      // The reader lives on the heap, so this pointer stays good when the vector
                      // grows. `readers` must outlive the render, as the source below uses the
                      // pointer block by block.
                      auto* reader =
                          readers.emplace_back(std::make_unique<semhost::AudioFileReader>(source)).get();
                      // The file's length in frames, noted so that it is already in the request
                      // when renderLength is called below.
                      input.sourceLength = reader->frames();
                      // A file that ends before its header said is found only when it is read.
                      input.source = [reader, text](float* samples, std::int32_t count)
                      {
                          try
                          {
                              return static_cast<std::int32_t>(
                                  reader->read(samples, static_cast<std::size_t>(count)));
                          }
                          catch (const Error& error)
                          {
                              // Runs during the render, when `about` has long returned, so the
                              // option is put in front of the message here.
                              throw Error("--in " + text + ": " + error.what());
                          }
                      };
                  }
                  request.inputs[pin.index] = std::move(input);
              });
    }

    // Computed once all inputs are in the request, because their source lengths count when
    // --length is missing, and before the sets, whose samples are checked against it.
    const auto length = semhost::renderLength(request);
    for (const auto& text : options.sets)
    {
        about("--set", text,
              [&]
              {
                  const auto [name, assignment] = splitAssignment(text, "--set");
                  const auto& pin = pinOf(name);
                  if (pin.direction != semhost::PinDirection::In)
                      throw Error(named(pin) + " is an output; --set sets inputs");
                  if (pin.type == semhost::PinType::Audio)
                      throw Error(named(pin) + " is an audio input; feed it with --in");
                  // Without an '@' the whole text is the value and it is set at sample 0.
                  std::string literal = assignment;
                  std::int64_t sample = 0;
                  // The last '@' is the one that counts: "0.5@100" sets 0.5 at sample 100. A value
                  // that holds an '@' of its own needs a sample after it, as in "a@b@0", or its
                  // tail would be read as the sample number.
                  if (const auto at = assignment.rfind('@'); at != std::string::npos)
                  {
                      literal = assignment.substr(0, at);
                      sample = parseCount(assignment.substr(at + 1), "sample", 0,
                                          semhost::maximumRenderLength - 1);
                  }
                  // Never taken by any block, it would be dropped without a word.
                  if (sample >= length)
                      throw Error("sample " + std::to_string(sample) + " is past the end of the render (" +
                                  semhost::describeLength(length) + ")");
                  // Kept in the order given, and a pin may appear more than once, so that it can
                  // change in the course of the render.
                  request.sets.push_back(
                      {pin.index, sample, semhost::parseValue(pin.type, literal, &pin.items)});
              });
    }

    struct Output
    {
        std::int32_t pin;
        std::string option; // as given
        std::filesystem::path file;
    };
    // Collected and checked as a whole first; the writers are made in a later loop, so a clash in
    // the last --out is found before the first file is made.
    std::vector<Output> outputs;
    for (const auto& text : options.outputs)
    {
        about("--out", text,
              [&]
              {
                  const auto [name, file] = splitAssignment(text, "--out");
                  const auto& pin = pinOf(name);
                  if (pin.direction != semhost::PinDirection::Out || pin.type != semhost::PinType::Audio)
                      throw Error(named(pin) + " is not an audio output; --out writes audio outputs");
                  // Each new output is compared with those before it, which covers every pair by
                  // the end of the loop.
                  for (const auto& earlier : outputs)
                  {
                      if (earlier.pin == pin.index)
                          throw Error(named(pin) + " is already written by --out " + earlier.option +
                                      "; one file per output");
                      // Compared as files, not as text: "a.wav" and "./a.wav" would otherwise give
                      // two writers one target.
                      if (sameFile(earlier.file, file))
                          throw Error("the file " + file + " is already written by --out " + earlier.option +
                                      "; one output per file");
                  }
                  outputs.push_back({pin.index, text, file});
              });
    }
    if (options.report)
    {
        // Caught here because an empty name is still a report that was asked for; treating it as
        // absent would drop the report without a word.
        if (options.report->empty())
            throw Error("bad --report '' (a file name; leave --report out for no report)");
        for (const auto& output : outputs)
            if (sameFile(output.file, *options.report))
                throw Error("--report " + *options.report + ": the file is already written by --out " +
                            output.option + "; the report needs a file of its own");
    }

    // Every file is made (as "<file>.partial") before the first block, so that one that cannot be
    // written stops the run before it starts; none appears under its name unless the run succeeds.
    std::vector<std::unique_ptr<semhost::AudioFileWriter>> writers;
    for (const auto& output : outputs)
    {
        about("--out", output.option,
              [&]
              {
                  // The cast is exact, since the rate was found above to be a whole number from 1
                  // to 2147483647. That comparison is made in double: the float 2147483648 would
                  // equal the limit if the limit were rounded to float, and it would not fit an
                  // int.
                  writers.push_back(
                      std::make_unique<semhost::AudioFileWriter>(output.file, static_cast<int>(rate)));
                  // Captured as a plain pointer because the callback must be copyable and a
                  // unique_ptr is not. `writers` is declared in this function and so still holds
                  // the object while the render runs.
                  auto* writer = writers.back().get();
                  request.streams[output.pin] = [writer](const float* samples, std::int32_t count)
                  { writer->write(samples, static_cast<std::size_t>(count)); };
              });
    }
    // Built in place with emplace, as PendingTextFile can be neither copied nor moved. Left empty
    // when no report was asked for.
    std::optional<PendingTextFile> report;
    if (options.report)
        about("--report", *options.report, [&] { report.emplace(*options.report, "the report"); });

    std::optional<semhost::cli::Progress> progress;
    request.progress = [&progress](std::int64_t rendered, std::int64_t total)
    {
        // Made on the first call, because the total becomes known with it. If the callback is
        // never called there is no bar, hence the test after the render.
        if (!progress)
            progress.emplace("semhost: rendering", static_cast<std::uint64_t>(total), "samples");
        progress->update(static_cast<std::uint64_t>(rendered));
    };
    const auto result = semhost::render(pack, options.identifier, request);
    // The bar is wiped before the files are put in place, so that an error from a commit starts on
    // a clean line.
    if (progress)
        progress->finish();

    // Reached when the render has returned normally; an exception from it skips the commits.
    for (auto& writer : writers)
        writer->commit();
    if (report)
        report->commit(semhost::renderReportJson(result, pins));
    // The report was written last, after the audio files, so a failure there comes when those are
    // already in place.
    return 0;
}

// Drives one module with a script from a file or, without a path, from standard input; the replies
// go to standard output in both cases. The session is built on the pack and declared after it, so
// it is destroyed first.
int guiCommand(const std::string& packPath, const std::string& identifier,
               const std::optional<std::string>& scriptPath, bool defaults)
{
    semhost::Pack pack(packPath);
    semhost::GuiSession session(pack, identifier);
    semhost::ScriptOptions options;
    options.setDefaults = defaults;
    if (!scriptPath)
    {
        semhost::runScript(session, std::cin, std::cout, options);
        return 0;
    }
    if (scriptPath->empty())
        throw Error("bad --script '' (a file name; leave --script out to read standard input)");
    // A directory opens as a stream on some systems and reads as nothing: an empty script, silently.
    std::error_code error;
    // The error code goes unread: for a missing path this is false, and opening the stream below
    // reports the reason.
    if (std::filesystem::is_directory(*scriptPath, error))
        throw Error("cannot read the script " + *scriptPath + ": it is a directory");
    std::ifstream script(*scriptPath);
    if (!script)
        throw Error("cannot read the script " + *scriptPath + ": " + std::strerror(errno));
    semhost::runScript(session, script, std::cout, options);
    // A read error ends the script just as the end of the file does. bad() tells the two apart;
    // fail() would not do, since it is also set by an ordinary end of input.
    if (script.bad())
        throw Error("reading the script " + *scriptPath + " failed");
    return 0;
}

// semhost patch: a patch of modules, checked as a whole, then rendered (audio) or run (GUI).
struct PatchOptions
{
    // Unlike in RunOptions, an empty string here means "not given", so --length '' and no --length
    // act the same. patchCommand parses the numbers.
    std::string file;
    std::vector<std::string> packFolders;
    std::string outputFolder;
    std::string plot;
    std::vector<std::string> signals;
    std::string length;
    std::string log;
    bool stats = false;
    bool flushDenormals = false;
    std::string jobs;
};

// The cores this process may run on (taskset and container limits included).
std::size_t machineCores()
{
#ifdef __linux__
    // The set has a fixed size, and the call fails on a machine whose mask does not fit it; the
    // count below then takes over.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    // hardware_concurrency may return 0 when the number is unknown; at least one thread is needed.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The folder patchCommand searches for packs in addition to those given with --packs.
std::filesystem::path programFolder(const char* argv0)
{
    std::error_code error;
    // This link exists on Linux and names the running program whatever the working directory is.
    // Elsewhere reading it fails, and argv[0] is used instead, taken relative to the working
    // directory.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path();
    return std::filesystem::absolute(argv0, error).parent_path();
}

std::string readPatchFile(const std::string& file)
{
    // A patch is a few kilobytes; anything far larger is not one.
    constexpr std::uintmax_t most = 64u * 1024u * 1024u;
    std::error_code error;
    // False for a folder or a device as well as for a missing file, so that nothing without a
    // definite size gets to the read below.
    if (!std::filesystem::is_regular_file(file, error))
        throw Error("cannot read the patch " + file + ": no such file");
    // Checked before reading, so a wrong file is refused without being pulled into memory. The
    // limit is 67108864 bytes, and a file of exactly that size still passes.
    if (std::filesystem::file_size(file, error) > most)
        throw Error("the patch " + file + " is larger than 64 MiB");
    std::ifstream in(file, std::ios::binary);
    // The extra brackets round the first argument keep this from being read as the declaration of
    // a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof())
        throw Error("cannot read the patch " + file);
    return text;
}

// Loads the patch and settles all options, then renders the audio part and then runs the GUI part;
// a patch may have both. An error in either part leaves as an exception, so a failed render means
// the GUI part does not start.
int patchCommand(const PatchOptions& options, const char* argv0)
{
    std::vector<std::filesystem::path> folders(options.packFolders.begin(), options.packFolders.end());
    // Added last, after the folders given by the user, whose packs are meant to be found first.
    folders.push_back(programFolder(argv0));
    // Declared before the patch that is loaded through it, so it is destroyed after the patch.
    semhost::PackShelf packs(folders);
    const auto text = readPatchFile(options.file);
    const std::filesystem::path file(options.file);
    // For a patch given by a bare name, parent_path() is empty rather than ".".
    auto patch = semhost::loadPatch(text, file.filename().string(), packs, file.parent_path());

    semhost::PatchRenderOptions render;
    if (!options.length.empty())
    {
        render.length = parseCount(options.length, "--length", 0, semhost::maximumRenderLength, "samples");
    }
    render.flushDenormals = options.flushDenormals;
    // More threads than cores only take turns on them.
    constexpr std::int64_t mostJobs = 1024;
    // The limit of 1024 applies to a number given by hand; the machine's own count is used as it
    // is.
    render.jobs = options.jobs.empty()
                      ? machineCores()
                      : static_cast<std::size_t>(parseCount(options.jobs, "--jobs", 1, mostJobs, "threads"));
    if (!options.plot.empty())
    {
        if (!patch.hasAudio())
            throw Error("--plot: the patch has no audio modules to plot");
        // Adds one more plot to those the patch already asks for. Its signals come from --signal;
        // failing that, from the signals the patch writes to files; failing that, from the patch's
        // first plot. With none of these there is nothing to draw and the option is refused.
        semhost::PatchPlot plot;
        plot.file = options.plot;
        plot.where = "--plot";
        for (const auto& name : options.signals)
            plot.signals.push_back(semhost::patchSignal(patch, name, "--signal " + name));
        if (plot.signals.empty())
            for (const auto& sink : patch.files)
                plot.signals.push_back(sink.from);
        // Read before this plot is added to the list, so front() is a plot of the patch itself.
        if (plot.signals.empty() && !patch.plots.empty())
            plot.signals = patch.plots.front().signals;
        if (plot.signals.empty())
            throw Error("--plot: name the signals to plot with --signal MODULE.PIN");
        // Once in the list it is handled like the patch's own plots and also appears among the
        // "wrote" lines below.
        patch.plots.push_back(std::move(plot));
    }
    else if (!options.signals.empty())
        throw Error("--signal names a signal for --plot, which is not given");

    if (patch.hasAudio())
    {
        semhost::PatchFiles files(options.outputFolder, semhost::openPlotFile);
        // The clock starts after the patch has been loaded, so the speed printed below covers the
        // render and not the loading.
        const auto started = std::chrono::steady_clock::now();
        semhost::PatchRenderResult result;
        {
            // This inner block ends the bar's life before the summary is printed. The callback in
            // `render` refers to `progress`, so `render` must not be used for another render after
            // the block.
            std::optional<semhost::cli::Progress> progress;
            render.progress = [&](std::int64_t done, std::int64_t total)
            {
                if (!progress)
                    progress.emplace("semhost: " + file.filename().string(),
                                     static_cast<std::uint64_t>(total), "samples");
                progress->update(static_cast<std::uint64_t>(done));
            };
            result = semhost::renderPatch(patch, files, render);
            if (progress)
                progress->finish();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // 96000 samples at 48000 Hz are 2 s of audio; rendered in 0.5 s, they are reported as 4 s
        // of audio per second.
        const double audio = static_cast<double>(result.length) / patch.sampleRate;
        std::cout << file.filename().string() << ": " << result.length << " samples (" << audio
                  << " s of audio) in " << seconds << " s";
        // A very short render can measure as zero on a coarse clock, and the division would print
        // infinity.
        if (seconds > 0.0)
            std::cout << ", " << audio / seconds << " s of audio per second";
        std::cout << "\n";
        // The paths are asked of `files`, which knows the output folder, so the lines show where
        // the files went and not the names as written in the patch.
        for (const auto& sink : patch.files)
            std::cout << "wrote " << files.outputPath(sink.file).string() << "\n";
        for (const auto& plot : patch.plots)
            std::cout << "wrote " << files.outputPath(plot.file).string() << "\n";
        if (options.stats)
            std::cout << semhost::formatPatchStats(result);
    }
    else if (options.stats)
        throw Error("--stats counts audio blocks; the patch has no audio modules");

    if (patch.hasGui())
    {
        std::ofstream logFile;
        if (!options.log.empty())
        {
            // Opened before the GUI part runs, so that a log that cannot be written is reported
            // before any step is taken.
            logFile.open(options.log, std::ios::binary);
            if (!logFile)
                throw Error("cannot write the log " + options.log);
        }
        // One name for both targets. logFile stays unopened when the log goes to standard output.
        std::ostream& log = options.log.empty() ? std::cout : logFile;
        semhost::GuiRunOptions gui;
        gui.onLog = [&](const semhost::GuiLogEntry& entry)
        { log << entry.step << "\t" << entry.text << "\n"; };
        semhost::runGuiPatch(patch, gui);
        // Flushed before the test, because a failed write may stay hidden in the buffer until
        // then.
        log.flush();
        if (!log)
            throw Error("cannot write the log " + options.log);
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------
// semhost render

struct DrawOptions
{
    // Kept as text until drawCommand checks it. Empty calls means no calls file, and empty
    // background means a transparent one.
    std::string pack;
    std::string identifier;
    std::string size;
    std::vector<std::string> sets;
    std::string out;
    std::string calls;
    std::string background;
};

// RRGGBB or RRGGBBAA in hex digits.
semhost::MpColor parseBackground(const std::string& text)
{
    // Left empty when parseHex throws, so bad digits and a wrong length end in the one message
    // below. The "hex:" put in front is the form parseHex is given its digits in.
    semhost::Bytes bytes;
    try
    {
        bytes = semhost::parseHex("hex:" + text);
    }
    catch (const Error&)
    {
    }
    if (bytes.size() != 3 && bytes.size() != 4)
        throw Error("bad --background '" + text + "' (RRGGBB or RRGGBBAA in hex digits)");
    // A missing fourth byte gives 1.0, so RRGGBB is opaque: 336699 becomes 0.2, 0.4, 0.6 and 1.0.
    // The first three bytes are present by now, since fewer were refused above.
    const auto channel = [&](std::size_t n)
    { return n < bytes.size() ? static_cast<float>(bytes[n]) / 255.0f : 1.0f; };
    return {channel(0), channel(1), channel(2), channel(3)};
}

std::pair<std::int32_t, std::int32_t> parseSize(const std::string& text)
{
    // Each way to fail ends in this message, which shows the whole value and not just the side
    // that was wrong.
    const auto bad = [&]
    {
        return Error("bad --size '" + text + "' (WIDTHxHEIGHT, 1 to " +
                     std::to_string(semhost::CairoCanvas::maximumSide) + " pixels each)");
    };
    // A small 'x' is required: "640X480" is refused here. With a second one, as in "10x20x30", the
    // height becomes "20x30", which parseCount refuses.
    const auto x = text.find('x');
    if (x == std::string::npos)
        throw bad();
    std::int64_t sides[2] = {0, 0};
    try
    {
        sides[0] = parseCount(text.substr(0, x), "--size width", 1, semhost::CairoCanvas::maximumSide);
        sides[1] = parseCount(text.substr(x + 1), "--size height", 1, semhost::CairoCanvas::maximumSide);
    }
    catch (const Error&)
    {
        // Replaces parseCount's own message, which would speak of a single side.
        throw bad();
    }
    for (const auto side : sides)
        if (side < 1 || side > semhost::CairoCanvas::maximumSide)
            throw bad();
    return {static_cast<std::int32_t>(sides[0]), static_cast<std::int32_t>(sides[1])};
}

// Writes every file or, when one cannot be written, none: each goes to a temporary beside its target
// first and is renamed into place once all of them are written.
void writeAllOrNothing(const std::vector<std::pair<std::string, std::string>>& files)
{
    namespace fs = std::filesystem;
    // Filled in the same order as `files`, one entry for each, so that the second loop can pair
    // them by index.
    std::vector<fs::path> temporaries;
    // Cleans up and returns the error instead of throwing it, so that the throw stays visible
    // where it happens. Removing a path that no longer exists does no harm, and failures to remove
    // are ignored in favour of the first error.
    const auto fail = [&](const std::string& path)
    {
        std::error_code ignored;
        for (const auto& temporary : temporaries)
            fs::remove(temporary, ignored);
        return Error("cannot write " + path);
    };
    for (const auto& [path, bytes] : files)
    {
        const fs::path temporary = path + ".partial";
        std::ofstream file(temporary, std::ios::binary);
        if (!file)
            throw fail(path);
        // Noted once the file is open, so that the clean-up touches temporaries this call has
        // opened and no others.
        temporaries.push_back(temporary);
        file << bytes;
        // Closed before the test, since the last bytes may be written, and may fail, only at the
        // close.
        file.close();
        if (!file)
            throw fail(path);
    }
    // Starts when all contents are on their way to disk under temporary names, so a full disk is
    // met above, while the targets are still untouched.
    for (std::size_t n = 0; n < files.size(); ++n)
    {
        std::error_code error;
        fs::rename(temporaries[n], files[n].first, error);
        if (error)
            throw fail(files[n].first);
    }
}

// Checks the options, draws the module onto a canvas in memory and writes the files at the end. An
// error before that last step therefore touches no file at all.
int drawCommand(const DrawOptions& options)
{
    const auto [width, height] = parseSize(options.size);
    const auto background = options.background.empty() ? semhost::MpColor{0.0f, 0.0f, 0.0f, 0.0f}
                                                       : parseBackground(options.background);
    // Tested before anything is drawn; two contents for one path would leave just one of them.
    if (!options.calls.empty() && sameFile(options.calls, options.out))
        throw Error("--out and --calls name the same file " + options.out);

    semhost::Pack pack(options.pack);
    const auto& module = pack.module(options.identifier);
    if (module.subtype == gmpi::MP_SUB_TYPE_AUDIO)
        throw Error("module '" + module.identifier + "' is an audio module; it does not draw");

    semhost::DrawRequest request;
    request.width = width;
    request.height = height;
    for (const auto& text : options.sets)
    {
        // Split outside the try, because its message already starts with --set and would get the
        // option a second time.
        const auto [name, literal] = splitAssignment(text, "--set");
        const auto& pin = semhost::findPin(module.pins, name, module.identifier);
        try
        {
            // Stored by pin index, so the last --set for a pin replaces an earlier one.
            request.sets[pin.index] = semhost::parseValue(pin.type, literal, &pin.items);
        }
        catch (const Error& error)
        {
            throw Error("--set " + text + ": " + error.what());
        }
    }

    semhost::CairoCanvas canvas(width, height);
    // Must come before the draw: the module paints on top of this colour.
    canvas.clear(background);
    const auto result = semhost::draw(pack, module.identifier, request, &canvas);
    // The picture is encoded after the draw has finished, and both contents are complete in memory
    // before either file is opened.
    std::vector<std::pair<std::string, std::string>> files = {{options.out, canvas.png()}};
    if (!options.calls.empty())
        files.emplace_back(options.calls, semhost::drawResultJson(request, result));
    writeAllOrNothing(files);
    return 0;
}

} // namespace

// Declares the subcommands, parses the command line and hands over to one command. Returns what
// the command returns, 1 when it throws, and 2 when the command line itself is wrong. The option
// variables are bound by reference and filled by parse(), so they must live in this function until
// the command has run.
int main(int argc, char** argv)
{
    CLI::App app{"semhost: a headless host for module packs"};
    // Exactly one subcommand must be given, which the chain of tests at the end relies on.
    app.require_subcommand(1);

    std::string listPack;
    auto* list = app.add_subcommand("list", "List the modules of a pack and their pins");
    list->add_option("PACK", listPack, "the pack (.sem)")->required();

    RunOptions run;
    auto* runApp = app.add_subcommand("run", "Render an audio module offline");
    runApp->add_option("PACK", run.pack, "the pack (.sem)")->required();
    runApp->add_option("IDENTIFIER", run.identifier, "the module's identifier")->required();
    runApp->add_option("--rate", run.rate, "sample rate in Hz (48000)");
    runApp->add_option("--block", run.block, "block size in samples (64)");
    // A plain string beside run.length, because the parsed text alone cannot say whether the
    // option was there; lengthOption->count() tells that afterwards. audioInputs and report work
    // the same way.
    std::string length;
    auto* lengthOption =
        runApp->add_option("--length", length,
                           "samples to render, 0 to " + std::to_string(semhost::maximumRenderLength) +
                               " (longest input file, else 48000)");
    std::string audioInputs;
    auto* audioInputsOption = runApp->add_option(
        "--audio-inputs", audioInputs,
        "0 to 64: audio inputs listed to a module whose description gives \"audioInputs\"");
    runApp->add_option("--in", run.inputs, "PIN=FILE or PIN=VALUE: feed an audio input")->take_all();
    runApp->add_option("--set", run.sets, "PIN=VALUE[@SAMPLE]: set a control input at a sample")->take_all();
    runApp->add_option("--out", run.outputs, "PIN=FILE.wav: write an audio output")->take_all();
    std::string report;
    auto* reportOption =
        runApp->add_option("--report", report, "write streaming, sleep and control reports as JSON");
    runApp->add_flag("--flush-denormals", run.flushDenormals, "flush denormals to zero while processing");

    std::string guiPack, guiIdentifier, guiScript;
    bool guiDefaults = false;
    auto* gui = app.add_subcommand("gui", "Run a scripted GUI session");
    gui->add_option("PACK", guiPack, "the pack (.sem)")->required();
    gui->add_option("IDENTIFIER", guiIdentifier, "the module's identifier")->required();
    // Kept so that its count can tell --script '' from no --script: the first is refused, the
    // second reads standard input.
    auto* scriptOption = gui->add_option("--script", guiScript, "script file (standard input without it)");
    gui->add_flag("--defaults", guiDefaults, "first set every pin to its description default");

    PatchOptions patchOptions;
    auto* patchApp =
        app.add_subcommand("patch", "Check and render a patch of modules (docs/patch-format.md)");
    patchApp->add_option("PATCH", patchOptions.file, "the patch (.json)")->required();
    patchApp
        ->add_option("--packs", patchOptions.packFolders, "a folder to find packs in (before semhost's own)")
        ->take_all();
    patchApp->add_option("--output-dir", patchOptions.outputFolder, "where relative output files go (.)");
    patchApp->add_option("--plot", patchOptions.plot, "FILE.png: plot signals over time");
    patchApp
        ->add_option("--signal", patchOptions.signals, "MODULE.PIN or SOURCE to plot (default: the outputs)")
        ->take_all();
    patchApp->add_option("--length", patchOptions.length, "samples to render (the patch's length)");
    patchApp->add_option("--log", patchOptions.log, "write the GUI log to a file (standard output)");
    patchApp->add_flag("--stats", patchOptions.stats, "print per module the blocks processed and slept");
    patchApp->add_flag("--flush-denormals", patchOptions.flushDenormals,
                       "flush denormals to zero while processing");
    patchApp->add_option("--jobs", patchOptions.jobs,
                         "N: threads that run the modules (the machine's cores; 1 renders on one thread)");

    DrawOptions draw;
    auto* render = app.add_subcommand("render", "Paint a drawing GUI module into a PNG");
    render->add_option("PACK", draw.pack, "the pack (.sem)")->required();
    render->add_option("IDENTIFIER", draw.identifier, "the module's identifier")->required();
    render
        ->add_option("--size", draw.size,
                     "WIDTHxHEIGHT: the image, and the rectangle the module is arranged in")
        ->required();
    render->add_option("--set", draw.sets, "PIN=VALUE: a pin's value instead of its default")->take_all();
    render->add_option("--out", draw.out, "FILE.png: the image to write")->required();
    render->add_option("--calls", draw.calls, "FILE.json: write the recorded drawing calls");
    render->add_option("--background", draw.background,
                       "RRGGBB[AA]: the image under the module (transparent)");

    // Listed for --help; its arguments are its own (the battery parses them in the core library, so
    // that the Windows program semhost-validate takes the same ones).
    app.add_subcommand("validate",
                       "Run the validation battery over every module of a pack: validate PACK.sem "
                       "[--module ID] [--seed N] [--repeat K] [--time-limit S] [--check N]")
        ->allow_extras()
        ->prefix_command();

    // CLI11 would only say that a subcommand is missing.
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "validate")
    {
        try
        {
            // argv + 2 is valid because `first` is not empty here, so argc is at least 2. With no
            // arguments after "validate" the list is empty.
            const std::vector<std::string> args(argv + 2, argv + argc);
            return semhost::validate::command(args, {semhost::validate::currentProgram(), "validate"},
                                              std::cout, std::cerr);
        }
        catch (const std::exception& error)
        {
            std::cerr << "semhost: " << semhost::printableMessage(error.what()) << "\n";
            // This call is outside the try blocks below, so it needs a handler of its own; an
            // exception leaving main would end the program abnormally.
            return 2;
        }
    }
    if (!first.empty() && first[0] != '-' && first != "list" && first != "run" && first != "gui" &&
        first != "patch" && first != "render")
    {
        // The word comes from the user and may hold control characters, so it goes through
        // printableMessage before it reaches the terminal.
        std::cerr << "semhost: unknown command '" << semhost::printableMessage(argv[1])
                  << "' (list, run, gui, patch, render or validate)\n";
        return 2;
    }

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& help)
    {
        // The help requests are derived from ParseError, so they must be caught before it;
        // otherwise --help would be reported as an error with code 2. exit() prints the help and
        // returns 0.
        return app.exit(help);
    }
    catch (const CLI::CallForAllHelp& help)
    {
        return app.exit(help);
    }
    catch (const CLI::ParseError& error)
    {
        std::cerr << "semhost: " << semhost::printableMessage(error.what()) << "\n";
        return 2;
    }

    try
    {
        // A subcommand converts to true when it was given on the command line.
        if (*list)
            return listCommand(listPack);
        if (*patchApp)
            return patchCommand(patchOptions, argv[0]);
        if (*runApp)
        {
            // Given but empty is not the same as not given.
            if (audioInputsOption->count() > 0)
                run.audioInputs = audioInputs;
            if (lengthOption->count() > 0)
                run.length = length;
            if (reportOption->count() > 0)
                run.report = report;
            return runCommand(run);
        }
        if (*render)
            return drawCommand(draw);
        // gui is what remains: the other commands were tested above, and "validate" as the first
        // word has returned long before.
        return guiCommand(guiPack, guiIdentifier,
                          scriptOption->count() > 0 ? std::optional<std::string>(guiScript) : std::nullopt,
                          guiDefaults);
    }
    catch (const std::exception& error)
    {
        // Sends out what the command has printed so far, so that in a terminal the error comes
        // after it and not in the middle.
        std::cout.flush();
        std::cerr << "semhost: " << semhost::printableMessage(error.what()) << "\n";
        return 1;
    }
}
