// Writing audio files block by block, as semhost run streams its outputs.
#include "host_test_support.h"

#include "semhost/audio_file.h"
#include "semhost/error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace
{

std::string firstBytes(const std::filesystem::path& path, std::size_t count)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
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
        semhost::AudioFileWriter writer(path, 48000);
        const float samples[3] = {1.0f, 2.0f, 3.0f};
        writer.write(samples, 3);
    }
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
