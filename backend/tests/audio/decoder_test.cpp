#include "audio/decoder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::ToneSpec;

std::vector<float> decode_all(SampleSource& source) {
  std::vector<float> out;
  while (auto s = source.next()) out.push_back(*s);
  return out;
}

std::unique_ptr<Decoder> open_ok(const std::filesystem::path& path) {
  auto d = open_decoder(path);
  if (!d) ADD_FAILURE() << path << ": " << d.error();
  return d ? std::move(*d) : nullptr;
}

std::string bytes_of(const std::filesystem::path& p) { return testing::file_text(p); }

TEST(AudioSniff, TheFirstBytesTellTheFormat) {
  struct Case {
    std::string head;
    AudioFormat format;
  };
  const std::string id3 = std::string("ID3\x04\x00\x00\x00\x00\x00\x05", 10);
  const std::vector<Case> cases = {
      {"fLaC\0\0\0\x22", AudioFormat::Flac},
      {"\xff\xfb\x90\x00", AudioFormat::Mp3},
      {"RIFF", AudioFormat::Mp3},  // not FLAC: the MP3 decoder refuses it
      {"", AudioFormat::Mp3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_audio_format({reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size()}), c.format)
        << c.head;
  }
  const auto* h = reinterpret_cast<const unsigned char*>(id3.data());
  EXPECT_EQ(id3v2_tag_size({h, id3.size()}), 15u);
  const std::string footer = std::string("ID3\x04\x00\x10\x00\x00\x01\x00", 10);
  EXPECT_EQ(id3v2_tag_size({reinterpret_cast<const unsigned char*>(footer.data()), 10}), 10u + 128u + 10u);
  EXPECT_EQ(id3v2_tag_size({reinterpret_cast<const unsigned char*>("fLaC\0\0\0\0\0\0"), 10}), 0u);
}

TEST(FlacDecoder, EveryDepthAndChannelCountDecodesToTheSameLevel) {
  testing::TempDir dir;
  struct Case {
    unsigned bits, channels, rate;
  };
  for (const Case c : {Case{8, 2, 44100}, Case{16, 1, 22050}, Case{16, 6, 48000}, Case{24, 2, 48000}, Case{32, 2, 96000}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bit, " + std::to_string(c.channels) + " ch");
    ToneSpec t{0.25, c.rate, c.bits, c.channels, "sine 1000", 0.5};
    auto d = open_ok(testing::make_flac(dir / ("t" + std::to_string(c.bits) + "_" + std::to_string(c.channels) + ".flac"), t));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->channels(), c.channels);
    EXPECT_EQ(d->sample_rate(), c.rate);
    const auto s = decode_all(*d);
    EXPECT_EQ(s.size(), std::size_t(c.rate / 4) * c.channels);
    const auto first = testing::channel(s, c.channels, 0);
    EXPECT_NEAR(testing::rms(first), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(testing::frequency(first, c.rate), 1000.0, 5.0);
  }
}

// After a seek the samples are those of the whole decode at that sample.
TEST(Decoders, SeekLandsOnTheExactSample) {
  testing::TempDir dir;
  const ToneSpec t{1.0, 44100, 16, 2, "sine 300-3000", 0.5};
  for (const auto& path : {testing::make_flac(dir / "s.flac", t), testing::make_mp3(dir / "s.mp3", t)}) {
    SCOPED_TRACE(path.filename().string());
    auto whole = open_ok(path);
    ASSERT_TRUE(whole);
    const auto all = decode_all(*whole);
    auto d = open_ok(path);
    ASSERT_TRUE(d);
    for (double at : {0.6, 0.25}) {
      ASSERT_TRUE(d->try_seek(at));
      const std::size_t from = std::size_t(std::llround(at * 44100)) * 2;
      for (std::size_t i = 0; i < 2000; ++i) {
        const auto s = d->next();
        ASSERT_TRUE(s);
        ASSERT_NEAR(*s, all[from + i], 1e-4) << "sample " << i << " after " << at;
      }
    }
  }
}

TEST(Mp3Decoder, GaplessLengthWithTagsAndJunkBeforeTheFirstFrame) {
  testing::TempDir dir;
  const auto plain = testing::make_mp3(dir / "plain.mp3", ToneSpec{0.5, 44100, 16, 2, "sine 1000", 0.5});
  // An ID3v2 tag of 200 bytes, then 700 bytes of junk, then the frames.
  std::string tagged("ID3\x04\x00\x00\x00\x00\x01\x48", 10);
  tagged += std::string(200, '\0');
  tagged += std::string(700, '\x55');
  tagged += bytes_of(plain);
  testing::write_file(dir / "tagged.mp3", tagged);
  for (const char* name : {"plain.mp3", "tagged.mp3"}) {
    SCOPED_TRACE(name);
    auto d = open_ok(dir / name);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->sample_rate(), 44100u);
    EXPECT_EQ(d->channels(), 2u);
    const auto s = decode_all(*d);
    // The encoder's delay and padding are trimmed: exactly the samples encoded.
    EXPECT_EQ(s.size(), 22050u * 2);
    EXPECT_NEAR(testing::rms(testing::channel(s, 2, 0), 4000, 40000), 0.5 / std::sqrt(2.0), 0.02);
    EXPECT_FALSE(d->damage()->raised());
  }
}

TEST(Decoders, AFlacFileNamedMp3IsDecodedAsFlac) {
  testing::TempDir dir;
  auto d = open_ok(testing::make_flac(dir / "brano.mp3", ToneSpec{0.2, 48000, 24, 2}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sample_rate(), 48000u);
  EXPECT_EQ(decode_all(*d).size(), 9600u * 2);
}

// A file cut short or broken in the middle ends where the damage starts; it never throws or loops.
TEST(Decoders, DamagedFilesEndTheirStream) {
  testing::TempDir dir;
  const ToneSpec t{1.0, 44100, 16, 2, "sine 1000", 0.5};
  const std::string mp3 = bytes_of(testing::make_mp3(dir / "a.mp3", t));
  const std::string flac = bytes_of(testing::make_flac(dir / "a.flac", t));
  std::string broken = flac;
  for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 400; ++i) broken[i] = static_cast<char>(i * 37);
  struct Case {
    const char* name;
    std::string bytes;
    bool damage_known;
  };
  const std::vector<Case> cases = {
      {"cut.mp3", mp3.substr(0, mp3.size() / 2), false},
      {"cut.flac", flac.substr(0, flac.size() / 2), false},
      {"broken.flac", broken, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / c.name, c.bytes);
    auto d = open_ok(dir / c.name);
    ASSERT_TRUE(d);
    const auto s = decode_all(*d);
    EXPECT_GT(s.size(), 44100u * 2 / 4);
    EXPECT_LT(s.size(), 44100u * 2);
    EXPECT_FALSE(d->next());
    if (c.damage_known) {
      EXPECT_TRUE(d->damage()->raised());
    }
  }
}

TEST(Decoders, OpenFailuresHaveADisplayText) {
  testing::TempDir dir;
  testing::write_file(dir / "noise.mp3", std::string(5000, '\x01'));
  testing::write_file(dir / "fake.flac", "fLaC and nothing else");
  auto missing = open_decoder(dir / "assente.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  for (const char* name : {"noise.mp3", "fake.flac"}) {
    auto d = open_decoder(dir / name);
    ASSERT_FALSE(d) << name;
    EXPECT_FALSE(d.error().empty());
  }
}

}  // namespace
}  // namespace orvalin
