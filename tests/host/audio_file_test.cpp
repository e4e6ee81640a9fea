// Writing audio files block by block, as semhost run streams its outputs.
#include "host_test_support.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

// Reads up to count bytes from the start of the file. A shorter file gives a shorter string and
// one that cannot be opened gives an empty one, so a caller may ask for more than it expects and
// see that nothing follows.
std::string firstBytes(const std::filesystem::path& path, std::size_t count)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    // gcount is what the read really delivered; without this cut a short file would come back
    // padded with zero bytes.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

// Reads size bytes at offset at as an unsigned little-endian number, from the highest byte down:
// 44 AC 00 00 gives 0xAC44, which is 44100. The bytes pass through unsigned char so that one above
// 0x7F is not sign-extended over the rest. Size may be at most 8, and at() throws when the string
// is too short.
std::uint64_t little(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

// A WAV's chunks by tag (payloads, the data chunk's up to 16 bytes), after the RIFF or RF64 word.
struct Chunks
{
    std::string form;
    std::uint64_t riffSize = 0;
    std::vector<std::string> order;
    std::map<std::string, std::string> payload;
    std::map<std::string, std::uint64_t> size;
};

// Walks the chunks from offset 12, past the form word, the RIFF size and WAVE. A tag that comes
// twice is listed twice in order, while payload and size keep the later one.
Chunks chunksOf(const std::string& bytes)
{
    Chunks chunks;
    chunks.form = bytes.substr(0, 4);
    chunks.riffSize = little(bytes, 4, 4);
    EXPECT_EQ(bytes.substr(8, 4), "WAVE");
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        const auto tag = bytes.substr(at, 4);
        const auto size = little(bytes, at + 4, 4);
        chunks.order.push_back(tag);
        chunks.size[tag] = size;
        // The data chunk may declare far more bytes than the string holds, as when only a header
        // is parsed. Its size is kept as declared, its payload cut to 16 bytes, and substr
        // shortens that further to what is there.
        const auto kept = tag == "data" ? std::min<std::uint64_t>(size, 16) : size;
        chunks.payload[tag] = bytes.substr(at + 8, static_cast<std::size_t>(kept));
        if (tag == "data")
            break;
        // A chunk of odd size is followed by a pad byte that its size does not count: an 18-byte
        // chunk moves on by 26, a 5-byte one by 14.
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return chunks;
}

std::string wholeFile(const std::filesystem::path& path)
{
    return firstBytes(path, static_cast<std::size_t>(std::filesystem::file_size(path)));
}

std::string headerBytes(std::uint64_t frames, int rate)
{
    const auto header = semhost::wavHeader(frames, rate);
    return std::string(header.begin(), header.end());
}

// Float data takes a format chunk of 18 bytes (format 3, an extension of size 0) and a fact chunk:
// the form readers of non-PCM WAV expect, without a warning. Past 4 GB the sizes move to ds64.
TEST(WavHeader, float_data_has_the_extended_format_chunk_a_fact_chunk_and_64_bit_sizes_past_4_gb)
{
    // The RIFF size covers the 94-byte header less its first 8 bytes, plus 4 bytes a frame, and
    // must fit in 32 bits. That makes 1073741802 frames the longest plain file, with a RIFF size
    // of 0xFFFFFFFE; one more frame would need 4294967298.
    constexpr std::uint64_t largestPlain = (0xFFFFFFFFull - 86) / 4;
    const struct
    {
        std::uint64_t frames;
        int rate;
        bool rf64;
    } cases[] = {
        {0, 48000, false},
        {1, 44100, false},
        {1000, 96000, false},
        {largestPlain, 48000, false},
        {largestPlain + 1, 48000, true},
        {std::uint64_t(1) << 40, 192000, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.frames) + " frames");
        const auto bytes = headerBytes(c.frames, c.rate);
        // 94 is 12 for the form, 8 + 28 for JUNK or ds64, 8 + 18 for the format, 8 + 4 for fact
        // and 8 for the head of the data chunk.
        ASSERT_EQ(bytes.size(), 94u) << "one length whatever the file's, so the samples never move";
        const auto chunks = chunksOf(bytes);
        EXPECT_EQ(chunks.form, c.rf64 ? "RF64" : "RIFF");
        EXPECT_EQ(chunks.order, (std::vector<std::string>{c.rf64 ? "ds64" : "JUNK", "fmt ", "fact", "data"}));
        const auto& format = chunks.payload.at("fmt ");
        ASSERT_EQ(format.size(), 18u);
        EXPECT_EQ(little(format, 0, 2), 3u) << "IEEE float";
        EXPECT_EQ(little(format, 2, 2), 1u) << "channels";
        EXPECT_EQ(little(format, 4, 4), static_cast<std::uint64_t>(c.rate));
        EXPECT_EQ(little(format, 8, 4), static_cast<std::uint64_t>(c.rate) * 4) << "bytes per second";
        EXPECT_EQ(little(format, 12, 2), 4u) << "block align";
        EXPECT_EQ(little(format, 14, 2), 32u) << "bits";
        EXPECT_EQ(little(format, 16, 2), 0u) << "extension size";
        const std::uint64_t dataBytes = c.frames * 4;
        const std::uint64_t riffBytes = bytes.size() - 8 + dataBytes;
        // In RF64 the 32-bit fields hold all ones to send the reader to ds64, which carries the
        // RIFF size, the data size and the frame count in 64 bits each, then the length of a table
        // that is empty here.
        if (c.rf64)
        {
            EXPECT_EQ(chunks.riffSize, 0xFFFFFFFFu);
            EXPECT_EQ(chunks.size.at("data"), 0xFFFFFFFFu);
            EXPECT_EQ(little(chunks.payload.at("fact"), 0, 4), 0xFFFFFFFFu);
            const auto& sizes = chunks.payload.at("ds64");
            ASSERT_EQ(sizes.size(), 28u);
            EXPECT_EQ(little(sizes, 0, 8), riffBytes);
            EXPECT_EQ(little(sizes, 8, 8), dataBytes);
            EXPECT_EQ(little(sizes, 16, 8), c.frames);
            EXPECT_EQ(little(sizes, 24, 4), 0u);
        }
        else
        {
            EXPECT_EQ(chunks.riffSize, riffBytes);
            EXPECT_EQ(chunks.size.at("data"), dataBytes);
            EXPECT_EQ(little(chunks.payload.at("fact"), 0, 4), c.frames);
            // JUNK holds the place of ds64 with the same 28 bytes, which is what keeps the header
            // at one length in both forms.
            EXPECT_EQ(chunks.payload.at("JUNK"), std::string(28, '\0'));
        }
    }
}

// The samples are stored as they are, bit for bit, whatever they hold, and read back so.
TEST(AudioFileWriter, every_float_is_written_and_read_back_bit_for_bit)
{
    const auto dir = hosttest::scratchDir("writer-bits");
    const float quiet = std::numeric_limits<float>::quiet_NaN();
    // Values that a conversion or a clamp on the way could alter: both zeros, a denormal, the
    // extremes, and NaNs that differ only in sign or payload.
    const std::vector<float> samples = {0.0f,
                                        -0.0f,
                                        0.5f,
                                        -2.5f,
                                        std::numeric_limits<float>::denorm_min(),
                                        -std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(),
                                        quiet,
                                        std::bit_cast<float>(0x7fc00123u),
                                        std::bit_cast<float>(0xffc00001u)};
    semhost::writeWavFile(dir / "bits.wav", samples, 48000);
    const auto bytes = wholeFile(dir / "bits.wav");
    ASSERT_EQ(bytes.size(), 94 + 4 * samples.size());
    const auto chunks = chunksOf(bytes);
    EXPECT_EQ(chunks.order, (std::vector<std::string>{"JUNK", "fmt ", "fact", "data"}));
    EXPECT_EQ(little(chunks.payload.at("fact"), 0, 4), samples.size());
    // Compared as integers, because a NaN equals nothing as a float and -0.0 equals 0.0.
    for (std::size_t n = 0; n < samples.size(); ++n)
        EXPECT_EQ(little(bytes, 94 + 4 * n, 4), std::bit_cast<std::uint32_t>(samples[n])) << "sample " << n;
    const auto read = semhost::readAudioFile(dir / "bits.wav");
    EXPECT_EQ(read.sampleRate, 48000);
    ASSERT_EQ(read.samples.size(), samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(read.samples[n]), std::bit_cast<std::uint32_t>(samples[n]))
            << "sample " << n;
}

// Files written before the header took its present form, and by other tools, still feed an input.
TEST(AudioFileReader, reads_the_float_wav_forms_written_before)
{
    const auto dir = hosttest::scratchDir("reader-forms");
    const std::vector<float> samples = {0.25f, -1.5f, 3.0f};
    std::string data;
    for (const float sample : samples)
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(std::bit_cast<std::uint32_t>(sample) >> (8 * i));
    const auto le = [](std::uint64_t value, int size)
    {
        std::string bytes;
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    };
    // Adds no pad byte, so a payload must have an even length, as those below have.
    const auto chunk = [&](const std::string& tag, const std::string& payload)
    { return tag + le(payload.size(), 4) + payload; };
    // 16 bytes: format 3, one channel, the rate, 48000 * 4 = 192000 bytes per second, a block of 4
    // bytes and 32 bits.
    const std::string plainFormat = le(3, 2) + le(1, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(32, 2);
    // The subformat GUID starts with the same format number 3. Its tail contains zero bytes, so
    // the length 8 must be given or the string would end at the first of them.
    const std::string floatGuid =
        le(3, 4) + le(0, 2) + le(0x10, 2) + std::string("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
    // The tag 0xFFFE replaces the first two bytes of the plain format. The extension of 22 bytes
    // is 2 for the valid bits, 4 for the channel mask and 16 for the GUID.
    const std::string extensible =
        le(0xFFFE, 2) + plainFormat.substr(2) + le(22, 2) + le(32, 2) + le(4, 4) + floatGuid;
    const std::string fact = chunk("fact", le(samples.size(), 4));
    // Version 1, no time stamp, then the peak: 0x40400000 is 3.0f, found at sample 2 of the data.
    const std::string peak = chunk("PEAK", le(1, 4) + le(0, 4) + le(0x40400000, 4) + le(2, 4));
    const struct
    {
        const char* name;
        std::string chunks;
    } forms[] = {
        {"a 16-byte format chunk, fact and peak chunks", chunk("fmt ", plainFormat) + fact + peak},
        {"an extensible format chunk with a float subformat", chunk("fmt ", extensible) + fact + peak},
        {"a JUNK chunk before an extensible format chunk",
         chunk("JUNK", std::string(24, '\0')) + chunk("fmt ", extensible) + fact},
        {"an 18-byte format chunk without a fact chunk", chunk("fmt ", plainFormat + le(0, 2))},
    };
    for (const auto& form : forms)
    {
        const auto body = "WAVE" + form.chunks + chunk("data", data);
        const auto path = dir / "form.wav";
        hosttest::writeFile(path, "RIFF" + le(body.size(), 4) + body);
        const auto read = semhost::readAudioFile(path);
        EXPECT_EQ(read.sampleRate, 48000) << form.name;
        EXPECT_EQ(read.samples, samples) << form.name;
    }
}

TEST(AudioFileWriter, blocks_written_in_turn_read_back_as_one_plain_wav)
{
    const auto dir = hosttest::scratchDir("writer");
    const auto path = dir / "out.wav";
    std::vector<float> expected;
    {
        semhost::AudioFileWriter writer(path, 44100);
        for (int block = 0; block < 5; ++block)
        {
            std::vector<float> samples(7);
            // No two of the 35 values are equal (block 4 ends at 4.75), so a block lost, repeated
            // or out of turn shows up in the comparison.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float>(block) + 0.125f * static_cast<float>(i);
            writer.write(samples.data(), samples.size());
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
        EXPECT_EQ(writer.written(), 35u);
        writer.commit();
    }
    // Small files keep the header every reader knows.
    EXPECT_EQ(firstBytes(path, 4), "RIFF");
    const auto audio = semhost::readAudioFile(path);
    EXPECT_EQ(audio.sampleRate, 44100);
    EXPECT_EQ(audio.samples, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav.partial"));
}

TEST(AudioFileWriter, a_render_that_never_commits_leaves_the_earlier_file_alone)
{
    const auto dir = hosttest::scratchDir("writer-abandoned");
    const auto path = dir / "out.wav";
    hosttest::writeFile(path, "earlier contents");
    {
        // The writer goes out of scope without commit, and what it was given must go with it.
        semhost::AudioFileWriter writer(path, 48000);
        const float samples[3] = {1.0f, 2.0f, 3.0f};
        writer.write(samples, 3);
    }
    // Asks for more than the 16 bytes of the earlier contents, so that anything appended would
    // show too.
    EXPECT_EQ(firstBytes(path, 100), "earlier contents");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav.partial"));
}

TEST(AudioFileWriter, a_folder_that_does_not_exist_is_an_error_naming_the_file)
{
    const auto dir = hosttest::scratchDir("writer-missing");
    try
    {
        semhost::AudioFileWriter writer(dir / "no" / "such" / "out.wav", 48000);
        FAIL() << "created";
    }
    catch (const semhost::Error& error)
    {
        EXPECT_NE(std::string(error.what()).find("out.wav"), std::string::npos) << error.what();
    }
}

} // namespace
