#include "semhost/audio_file.h"

#include "semhost/error.h"
#include "semhost/output_files.h"

#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace semhost
{

namespace
{

// Samples gathered before a write to the file, and read from it at once: 64 KB, which the heap holds
// (a larger buffer is new memory from the system, each page of it paid for as it is first touched,
// which for a short render costs more than the writes it saves).
constexpr std::size_t pendingSamples = 16384;

// libsndfile and the codec libraries under it are opened when the first audio file is read, not when
// the program starts: most commands read no audio file, and loading them costs more than the rest of
// a short render.
struct Sndfile
{
    decltype(&::sf_open) open = nullptr;
    decltype(&::sf_close) close = nullptr;
    decltype(&::sf_strerror) strerror = nullptr;
    decltype(&::sf_readf_float) readFloat = nullptr;
    std::string failure; // why it could not be loaded, or nothing
};

// Its soname since version 1.0: the one binary interface the headers describe.
constexpr const char* sndfileLibrary = "libsndfile.so.1";

template <class Function>
bool bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Sndfile& sndfile()
{
    static const Sndfile loaded = []
    {
        Sndfile made;
        void* library = dlopen(sndfileLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library)
        {
            const char* reason = dlerror();
            made.failure = std::string("cannot load ") + sndfileLibrary + " (" +
                           (reason ? reason : "no reason given") + "; install libsndfile1)";
            return made;
        }
        // Kept open for the rest of the process: files may be open until it ends.
        if (!bind(library, "sf_open", made.open) || !bind(library, "sf_close", made.close) ||
            !bind(library, "sf_strerror", made.strerror) || !bind(library, "sf_readf_float", made.readFloat))
            made.failure = std::string(sndfileLibrary) + " lacks a function semhost uses";
        return made;
    }();
    if (!loaded.failure.empty())
        throw Error(loaded.failure);
    return loaded;
}

} // namespace

AudioFileReader::AudioFileReader(std::filesystem::path path) : path_(std::move(path))
{
    SF_INFO info{};
    SNDFILE* file = sndfile().open(path_.string().c_str(), SFM_READ, &info);
    if (!file)
        throw Error("cannot read the audio file " + path_.string() + ": " + sndfile().strerror(nullptr));
    if (info.channels != 1)
    {
        sndfile().close(file);
        throw Error("the audio file " + path_.string() + " has " + std::to_string(info.channels) +
                    " channels; only mono files can feed an input");
    }
    // What a read into memory could hold; a file streamed keeps to it too, so that both ways of reading
    // refuse the same files.
    if (info.frames < 0 ||
        static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::size_t>::max() / 4)
    {
        sndfile().close(file);
        throw Error("the audio file " + path_.string() + " has an unusable length");
    }
    file_ = file;
    frames_ = info.frames;
    sampleRate_ = info.samplerate;
}

AudioFileReader::~AudioFileReader()
{
    if (file_)
        sndfile().close(static_cast<SNDFILE*>(file_));
}

std::size_t AudioFileReader::read(float* samples, std::size_t count)
{
    std::size_t given = 0;
    while (given < count)
    {
        if (next_ == pending_.size())
        {
            const auto left = static_cast<std::uint64_t>(frames_ - fetched_);
            if (left == 0)
                break;
            // A piece as large as the buffer gains nothing from passing through it.
            if (count - given >= pendingSamples)
            {
                const auto direct = static_cast<std::size_t>(std::min<std::uint64_t>(left, count - given));
                readFrames(samples + given, direct);
                given += direct;
                continue;
            }
            pending_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(left, pendingSamples)));
            readFrames(pending_.data(), pending_.size());
            next_ = 0;
        }
        const auto taken = std::min(count - given, pending_.size() - next_);
        std::copy_n(pending_.data() + next_, taken, samples + given);
        next_ += taken;
        given += taken;
    }
    return given;
}

void AudioFileReader::readFrames(float* samples, std::size_t count)
{
    const auto wanted = static_cast<sf_count_t>(count);
    if (sndfile().readFloat(static_cast<SNDFILE*>(file_), samples, wanted) != wanted)
        throw Error("the audio file " + path_.string() + " ended early");
    fetched_ += wanted;
}

AudioFile readAudioFile(const std::filesystem::path& path)
{
    AudioFileReader reader(path);
    AudioFile audio;
    audio.sampleRate = reader.sampleRate();
    audio.samples.resize(static_cast<std::size_t>(reader.frames()));
    reader.read(audio.samples.data(), audio.samples.size());
    return audio;
}

void writeWavFile(const std::filesystem::path& path, const std::vector<float>& samples, int sampleRate)
{
    AudioFileWriter writer(path, sampleRate);
    writer.write(samples.data(), samples.size());
    writer.commit();
}

namespace
{

void checkRate(const std::filesystem::path& path, int sampleRate)
{
    if (sampleRate < 1)
        throw Error("cannot write the audio file " + path.string() + ": a sample rate of " +
                    std::to_string(sampleRate) + " Hz does not fit a WAV header (1 or more)");
}

} // namespace

AudioFileWriter::AudioFileWriter(std::filesystem::path path, int sampleRate) : path_(std::move(path))
{
    if (path_.empty())
        throw Error("cannot write the audio file: the file name is empty");
    checkRate(path_, sampleRate);
    own_ = std::make_unique<OutputSet>();
    file_ = &own_->add(path_, "the audio file");
    open(sampleRate);
}

AudioFileWriter::AudioFileWriter(OutputFile& file, int sampleRate) : path_(file.path()), file_(&file)
{
    checkRate(path_, sampleRate);
    open(sampleRate);
}

void AudioFileWriter::open(int sampleRate)
{
    sampleRate_ = sampleRate;
    pending_.reserve(pendingSamples);
    // Room for the header, which commit() writes once the length is known.
    const std::vector<char> room(wavHeader(0, sampleRate).size(), '\0');
    writeAll(room.data(), room.size());
}

AudioFileWriter::~AudioFileWriter()
{
    discard();
}

void AudioFileWriter::write(const float* samples, std::size_t count)
{
    if (!open_)
        throw Error("the audio file " + path_.string() + " is already closed");
    while (count > 0)
    {
        const auto taken = std::min(count, pendingSamples - pending_.size());
        pending_.insert(pending_.end(), samples, samples + taken);
        samples += taken;
        count -= taken;
        written_ += taken;
        if (pending_.size() == pendingSamples)
            flush();
    }
}

void AudioFileWriter::flush()
{
    // The samples go to the file as they are in memory, which is the file's own byte order.
    static_assert(std::endian::native == std::endian::little, "WAV samples are little-endian");
    writeAll(reinterpret_cast<const char*>(pending_.data()), pending_.size() * sizeof(float));
    pending_.clear();
}

void AudioFileWriter::writeAll(const char* bytes, std::size_t size, std::optional<std::uint64_t> at)
{
    std::size_t done = 0;
    while (done < size)
    {
        const auto written =
            at ? ::pwrite(file_->descriptor(), bytes + done, size - done, static_cast<off_t>(*at + done))
               : ::write(file_->descriptor(), bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            const int error = written < 0 ? errno : EIO;
            throw Error("writing the audio file " + path_.string() + " failed: " + std::strerror(error));
        }
        done += static_cast<std::size_t>(written);
    }
}

void AudioFileWriter::commit()
{
    if (!open_)
        throw Error("the audio file " + path_.string() + " is already closed");
    try
    {
        flush();
        const auto header = wavHeader(written_, sampleRate_);
        writeAll(reinterpret_cast<const char*>(header.data()), header.size(), 0);
        open_ = false;
        file_->finish();
    }
    catch (...)
    {
        discard();
        throw;
    }
    if (own_)
        own_->commit();
}

void AudioFileWriter::discard()
{
    open_ = false;
    own_.reset();
}

std::vector<unsigned char> wavHeader(std::uint64_t frames, int sampleRate)
{
    std::vector<unsigned char> header(94);
    std::size_t at = 0;
    const auto put = [&](std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            header[at++] = static_cast<unsigned char>(value >> (8 * i));
    };
    const auto tag = [&](const char* name)
    {
        for (int i = 0; i < 4; ++i)
            header[at++] = static_cast<unsigned char>(name[i]);
    };
    constexpr std::uint64_t bytesPerFrame = 4;
    constexpr std::uint64_t fits = 0xFFFFFFFFu;
    // What the RIFF size counts: "WAVE", the ds64 or JUNK chunk (8 + 28), "fmt " (8 + 18), "fact"
    // (8 + 4), the data chunk's header (8) and the samples.
    const std::uint64_t dataBytes = frames * bytesPerFrame;
    const std::uint64_t riffBytes = 4 + 36 + 26 + 12 + 8 + dataBytes;
    const bool large = riffBytes > fits;

    tag(large ? "RF64" : "RIFF");
    put(large ? fits : riffBytes, 4);
    tag("WAVE");
    // A plain file keeps the room of the 64-bit sizes, so that the header has one length whatever the
    // file's.
    tag(large ? "ds64" : "JUNK");
    put(28, 4);
    put(large ? riffBytes : 0, 8);
    put(large ? dataBytes : 0, 8);
    put(large ? frames : 0, 8);
    put(0, 4); // no table of other chunks' sizes
    // Float samples are not PCM: their format chunk carries the size of its extension (none), and a
    // fact chunk the length in frames, as readers of such data expect.
    tag("fmt ");
    put(18, 4);
    put(3, 2); // IEEE float
    put(1, 2); // channels
    put(static_cast<std::uint32_t>(sampleRate), 4);
    put(std::min(static_cast<std::uint32_t>(sampleRate) * bytesPerFrame, fits), 4); // bytes per second
    put(bytesPerFrame, 2);                                                          // block align
    put(32, 2);                                                                     // bits per sample
    put(0, 2);                                                                      // extension size
    tag("fact");
    put(4, 4);
    put(large ? fits : frames, 4);
    tag("data");
    put(large ? fits : dataBytes, 4);
    return header;
}

} // namespace semhost
