#include "audio/decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/channel_map.hpp"
#include "tone_files.hpp"
#include "eventually.hpp"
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
  for (const auto& path : {testing::make_flac(dir / "s.flac", t), testing::make_mp3(dir / "s.mp3", t),
                           testing::make_mp3(dir / "free.mp3", t, "--freeformat -b 128")}) {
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

// A file cut short ends where it is cut; a damaged stretch inside a FLAC file is skipped and the
// rest plays. Nothing throws or loops.
TEST(Decoders, CutFilesEndAndDamagedFlacPlaysOn) {
  testing::TempDir dir;
  const ToneSpec t{1.0, 44100, 16, 2, "sine 1000", 0.5};
  const std::string mp3 = bytes_of(testing::make_mp3(dir / "a.mp3", t));
  const std::string flac = bytes_of(testing::make_flac(dir / "a.flac", t));
  std::string broken = flac;
  for (std::size_t i = flac.size() / 2; i < flac.size() / 2 + 400; ++i) broken[i] = static_cast<char>(i * 37);
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;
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
    if (c.whole) {
      EXPECT_EQ(s.size(), 44100u * 2);
    } else {
      EXPECT_GT(s.size(), 44100u * 2 / 4);
      EXPECT_LT(s.size(), 44100u * 2);
    }
    EXPECT_FALSE(d->next());
    EXPECT_FALSE(d->damage()->raised());
  }
}

// FLAC files edited byte by byte as files from the wild come: each plays at the level and for the
// length its frames hold, whatever STREAMINFO says, or is refused where it cannot be played right.
namespace flac_edit {

std::size_t audio_start(const std::string& f) {
  std::size_t p = 4;
  for (;;) {
    const bool last = (static_cast<unsigned char>(f[p]) & 0x80) != 0;
    const std::size_t length = (std::size_t(static_cast<unsigned char>(f[p + 1])) << 16) |
                               (std::size_t(static_cast<unsigned char>(f[p + 2])) << 8) | static_cast<unsigned char>(f[p + 3]);
    p += 4 + length;
    if (last) return p;
  }
}
unsigned char& at(std::string& f, std::size_t i) { return reinterpret_cast<unsigned char&>(f[i]); }
// STREAMINFO starts at byte 8: block sizes, frame sizes, then rate(20) channels(3) depth(5) length(36).
std::string with_depth(std::string f, unsigned bits) {
  const unsigned v = bits - 1;
  at(f, 20) = static_cast<unsigned char>((at(f, 20) & 0xFE) | (v >> 4));
  at(f, 21) = static_cast<unsigned char>((at(f, 21) & 0x0F) | ((v & 0xF) << 4));
  return f;
}
std::string with_max_block(std::string f, unsigned frames) {
  at(f, 10) = static_cast<unsigned char>(frames >> 8);
  at(f, 11) = static_cast<unsigned char>(frames & 0xFF);
  return f;
}
std::string with_length(std::string f, std::uint64_t samples) {
  at(f, 21) = static_cast<unsigned char>((at(f, 21) & 0xF0) | ((samples >> 32) & 0xF));
  for (int i = 0; i < 4; ++i) at(f, 22 + i) = static_cast<unsigned char>(samples >> (24 - 8 * i));
  return f;
}
std::string flipped(std::string f, double where) {
  const std::size_t start = audio_start(f);
  at(f, start + std::size_t(double(f.size() - start) * where)) ^= 0xFF;
  return f;
}
// The frames of `b` after those of `a`, under `a`'s header.
std::string joined(const std::string& a, const std::string& b) { return a + b.substr(audio_start(b)); }
std::string without_frames(const std::string& f) { return f.substr(0, audio_start(f)) + std::string(20000, '\x5a'); }
std::string frames_of(const std::string& f) { return f.substr(audio_start(f)); }
// The marker and one empty padding block, marked last: metadata without STREAMINFO.
std::string without_streaminfo(const std::string& f) { return std::string("fLaC\x81\0\0\x04\0\0\0\0", 12) + frames_of(f); }

std::uint8_t crc8(const std::string& f, std::size_t from, std::size_t to) {
  std::uint8_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint8_t>(f[i]);
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}
std::uint16_t crc16(const std::string& f, std::size_t from, std::size_t to) {
  std::uint16_t crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(f[i]) << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}
// Frames of 65,535 samples of one constant (a CONSTANT subframe does not depend on the block
// size) made frames of 65,536: each header's 16-bit size field and both checksums rewritten.
// Assumes mono frames with small frame numbers and a rate told by its code, as flac writes them.
std::string with_blocks_of_65536(std::string f) {
  std::vector<std::size_t> starts;
  for (std::size_t p = audio_start(f); p + 1 < f.size(); ++p) {
    if (at(f, p) == 0xFF && at(f, p + 1) == 0xF8) starts.push_back(p);
  }
  starts.push_back(f.size());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::size_t h = starts[i];
    if (at(f, h + 2) >> 4 != 7 || at(f, h + 5) != 0xFF || at(f, h + 6) != 0xFE) continue;  // not 65,535
    at(f, h + 6) = 0xFF;
    at(f, h + 7) = crc8(f, h, h + 7);
    const std::size_t end = starts[i + 1];
    const std::uint16_t crc = crc16(f, h, end - 2);
    at(f, end - 2) = static_cast<unsigned char>(crc >> 8);
    at(f, end - 1) = static_cast<unsigned char>(crc & 0xFF);
  }
  return f;
}

}  // namespace flac_edit

TEST(FlacDecoder, EditedFilesPlayAtTheirFramesLevelAndLength) {
  using namespace flac_edit;
  testing::TempDir dir;
  const std::string a16 = bytes_of(testing::make_flac(dir / "a16.flac", ToneSpec{1.0, 44100, 16, 2, "sine 1000", 0.5}));
  const std::string b24 = bytes_of(testing::make_flac(dir / "b24.flac", ToneSpec{1.0, 44100, 24, 2, "sine 1000", 0.5}));
  const std::string c48 = bytes_of(testing::make_flac(dir / "c48.flac", ToneSpec{1.0, 48000, 16, 2, "sine 1000", 0.5}));
  const double level = 0.5 / std::sqrt(2.0);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t frames;  // 0: refused at open
    bool damage;         // ended before its frames ran out
  };
  const std::vector<Case> cases = {
      {"depth said 4", with_depth(a16, 4), 44100, false},
      {"depth said 32", with_depth(a16, 32), 44100, false},
      {"largest block said 16", with_max_block(a16, 16), 44100, false},
      {"length said half", with_length(a16, 22050), 44100, false},
      {"one flipped byte at 30 %", flipped(a16, 0.3), 44100, false},
      {"16 then 24 bit", joined(a16, b24), 88200, false},
      {"44.1 then 48 kHz", joined(a16, c48), 44100 + 48000, false},
      {"no frame at all", without_frames(a16), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "edited.flac";
    testing::write_file(path, c.bytes);
    auto d = open_decoder(path);
    if (c.frames == 0) {
      ASSERT_FALSE(d);
      EXPECT_NE(d.error().find("FLAC"), std::string::npos) << d.error();
      continue;
    }
    ASSERT_TRUE(d) << d.error();
    const auto s = decode_all(**d);
    EXPECT_EQ(s.size(), c.frames * 2);
    const auto left = testing::channel(s, 2, 0);
    // A stretch of each second at the tone's level (clear of the flipped frame): never a square
    // wave, never silence.
    for (std::size_t from = 0; from + 44100 <= left.size(); from += 44100) {
      EXPECT_NEAR(testing::rms(left, from + 4096 * 6, from + 4096 * 7), level, 0.01) << "second " << from / 44100;
    }
    EXPECT_EQ((*d)->damage()->raised(), c.damage);
  }
}

// What a decoder hands out as runs of one format: a sample counts in the rate and layout the
// decoder reports right after handing it out.
struct Run {
  std::uint32_t rate;
  std::uint16_t channels;
  std::size_t frames;
  std::vector<float> samples;
};
std::vector<Run> decode_runs(Decoder& d) {
  std::vector<Run> runs;
  while (auto s = d.next()) {
    if (runs.empty() || runs.back().rate != d.sample_rate() || runs.back().channels != d.channels()) {
      runs.push_back(Run{d.sample_rate(), d.channels(), 0, {}});
    }
    Run& run = runs.back();
    run.samples.push_back(*s);
    run.frames = run.samples.size() / run.channels;
  }
  return runs;
}

// Files the decoders meet in the wild, made here: each plays whole, in the rate and layout of
// its frames, for as long as its audio goes.
TEST(Decoders, FilesFromTheWildPlayWhole) {
  using namespace flac_edit;
  testing::TempDir dir;
  const ToneSpec tone{0.5, 44100, 16, 2, "sine 1000", 0.5};
  const std::string flac = bytes_of(testing::make_flac(dir / "a.flac", tone));
  const std::string mono = bytes_of(testing::make_flac(dir / "m.flac", ToneSpec{0.5, 44100, 16, 1, "sine 1000", 0.5}));
  const std::string mp3_44 = bytes_of(testing::make_mp3(dir / "a44.mp3", tone, "-b 192 -t"));
  const std::string mp3_48 = bytes_of(testing::make_mp3(dir / "a48.mp3", ToneSpec{0.5, 48000, 16, 2, "sine 1000", 0.5}, "-b 192 -t"));
  const std::string long_mp3 = bytes_of(testing::make_mp3(dir / "long.mp3", ToneSpec{6.0, 44100, 16, 2, "sine 1000", 0.5}));
  // A constant level in blocks of 65,535, straight from sox (its synth rings at the start).
  testing::run_tool("sox -D -t s16 -r 44100 -c 1 /dev/zero " + testing::quoted(dir / "dc.wav") + " trim 0 3 dcshift 0.125");
  testing::run_tool("flac --silent --force --lax --blocksize=65535 -o " + testing::quoted(dir / "dc.flac") + " " +
                    testing::quoted(dir / "dc.wav"));
  // Junk in the middle of an MP3, with the header of an 8 kHz frame here and there in it.
  std::string junk(4000, '\0');
  std::uint32_t x = 12345;
  for (char& c : junk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t at : {100u, 1500u, 2900u}) junk.replace(at, 4, "\xff\xe3\x48\xc4");
  const std::string text_junk(3000, 'j');

  struct Expected {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    std::size_t slack;  // how many frames more it may hold
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Expected> runs;
    double level;  // RMS of the first channel of every run; 0: not looked at
  };
  const double tone_level = 0.5 / std::sqrt(2.0);
  // An MP3 without its encoder's tag keeps its delay and padding: up to two frames more.
  const std::size_t untrimmed = 2 * 1152;
  const std::vector<Case> cases = {
      {"free-format MP3", bytes_of(testing::make_mp3(dir / "ff.mp3", tone, "--freeformat -b 450")),
       {{44100, 2, 22050, 0}}, tone_level},
      {"FLAC starting at a frame header", frames_of(flac), {{44100, 2, 22050, 0}}, tone_level},
      {"FLAC frames after junk", text_junk + frames_of(flac), {{44100, 2, 22050, 0}}, tone_level},
      {"FLAC after junk", text_junk + flac, {{44100, 2, 22050, 0}}, tone_level},
      {"FLAC without STREAMINFO", without_streaminfo(flac), {{44100, 2, 22050, 0}}, tone_level},
      {"FLAC in blocks of 65,536", with_blocks_of_65536(bytes_of(dir / "dc.flac")), {{44100, 1, 2 * 65536 + 1230, 0}}, 0.125},
      {"FLAC stereo then mono", joined(flac, mono), {{44100, 2, 22050, 0}, {44100, 1, 22050, 0}}, tone_level},
      {"MP3 of 44.1 then 48 kHz", mp3_44 + mp3_48, {{44100, 2, 22050, untrimmed}, {48000, 2, 24000, untrimmed}}, tone_level},
      {"MP3 with junk in its middle", long_mp3.substr(0, long_mp3.size() / 2) + junk + long_mp3.substr(long_mp3.size() / 2),
       // mpg123 may take a few tenths of a second after the junk to find the frames again.
       {{44100, 2, 5 * 44100, 44100}}, tone_level},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "case";
    testing::write_file(path, c.bytes);
    auto d = open_decoder(path);
    if (!d) {
      ADD_FAILURE() << d.error();
      continue;
    }
    const auto runs = decode_runs(**d);
    EXPECT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < std::min(runs.size(), c.runs.size()); ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      EXPECT_EQ(runs[i].rate, c.runs[i].rate);
      EXPECT_EQ(runs[i].channels, c.runs[i].channels);
      EXPECT_NEAR(double(runs[i].frames), double(c.runs[i].frames + c.runs[i].slack / 2), double(c.runs[i].slack / 2));
      // At the start and at the end of the run, clear of an encoder's delay and padding.
      const auto first = testing::channel(runs[i].samples, runs[i].channels, 0);
      for (const std::size_t from : {std::size_t(4096), first.size() - std::min(first.size(), std::size_t(4096 + 8192))}) {
        const std::vector<float> window(first.begin() + from, first.begin() + std::min(first.size(), from + 8192));
        if (c.level > 0) {
          EXPECT_NEAR(testing::rms(window), c.level, 0.02) << "from frame " << from;
        }
        if (c.level == tone_level) {
          EXPECT_NEAR(testing::frequency(window, runs[i].rate), 1000.0, 5.0) << "from frame " << from;
        }
      }
    }
    EXPECT_FALSE((*d)->damage()->raised()) << (*d)->damage()->text();
  }
}

// The back centre of a 6.1 FLAC file reaches both sides, a side channel its own.
TEST(Decoders, A61FlacFileKeepsItsChannelsPlaces) {
  testing::TempDir dir;
  // FL FR FC LFE BC SL SR: 1 kHz at the back centre, 3 kHz at the left side.
  const ToneSpec t{0.5, 48000, 16, 7, "sine 0 sine 0 sine 0 sine 0 sine 1000 sine 3000 sine 0", 0.5};
  // sox writes no channel mask for 7 channels; FLAC's own order is what is meant.
  auto d = open_ok(testing::make_flac(dir / "61.flac", t, "--channel-map=none"));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->channels(), 7u);
  const auto s = decode_all(*d);
  std::vector<float> stereo(s.size() / 7 * 2);
  ChannelMap(7, 2).apply(s.data(), s.size() / 7, stereo.data());
  const auto left = testing::channel(stereo, 2, 0);
  const auto right = testing::channel(stereo, 2, 1);
  std::vector<float> difference(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) difference[i] = left[i] - right[i];
  EXPECT_NEAR(testing::frequency(right, 48000), 1000.0, 5.0);        // the back centre alone
  EXPECT_NEAR(testing::frequency(difference, 48000), 3000.0, 10.0);  // the side, left only
  EXPECT_NEAR(testing::rms(right), testing::rms(difference), 0.01);  // each at the same weight
}

// A seek past the length STREAMINFO states lands where the frames hold that sample.
TEST(FlacDecoder, ASeekPastAnUnderstatedLengthLandsOnTheSample) {
  testing::TempDir dir;
  const std::string whole_bytes =
      bytes_of(testing::make_flac(dir / "w.flac", ToneSpec{1.0, 44100, 16, 2, "sine 300-3000", 0.5}));
  testing::write_file(dir / "half.flac", flac_edit::with_length(whole_bytes, 22050));
  auto whole = open_ok(dir / "w.flac");
  ASSERT_TRUE(whole);
  const auto all = decode_all(*whole);
  auto d = open_ok(dir / "half.flac");
  ASSERT_TRUE(d);
  for (double at : {0.75, 0.25, 0.9}) {
    ASSERT_TRUE(d->try_seek(at)) << at;
    const std::size_t from = std::size_t(std::llround(at * 44100)) * 2;
    for (std::size_t i = 0; i < 2000; ++i) {
      const auto s = d->next();
      ASSERT_TRUE(s) << "sample " << i << " after " << at;
      ASSERT_NEAR(*s, all[from + i], 1e-4) << "sample " << i << " after " << at;
    }
  }
  ASSERT_TRUE(d->try_seek(5.0));  // past the frames too: the track is over
  EXPECT_FALSE(d->next());
}

// A VBR file without a Xing or VBRI header: its length is what a scan of all its frames finds,
// to the sample that decoding gives.
TEST(Mp3Decoder, AFileWithoutALengthHeaderIsScannedForItsLength) {
  testing::TempDir dir;
  const auto path = testing::make_mp3(dir / "vbr.mp3", ToneSpec{3.0, 44100, 16, 2, "whitenoise pad 2 0", 0.5}, "-V 2 -t");
  auto d = open_ok(path);
  ASSERT_TRUE(d);
  const std::size_t frames = decode_all(*d).size() / 2;
  ASSERT_TRUE(testing::eventually([&] { return d->scanned_length()->secs().has_value(); }));
  EXPECT_NEAR(*d->scanned_length()->secs() * 44100, double(frames), 0.5);
}

// Bytes that are not audio, whatever their name: refused at once, not searched for seconds.
TEST(Mp3Decoder, RandomBytesNamedMp3AreRefusedQuickly) {
  testing::TempDir dir;
  std::string junk(3 << 20, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : junk) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  testing::write_file(dir / "photo.mp3", junk);
  const auto started = std::chrono::steady_clock::now();
  auto d = open_decoder(dir / "photo.mp3");
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "il file non contiene audio MP3 leggibile");
  EXPECT_LT(took, std::chrono::milliseconds(500));

  // Real frames after less than a mebibyte of junk still play, from their first frame.
  const auto mp3 = bytes_of(testing::make_mp3(dir / "a.mp3", ToneSpec{0.5, 44100, 16, 2, "sine 1000", 0.5}));
  testing::write_file(dir / "late.mp3", junk.substr(0, 900000) + mp3);
  auto late = open_ok(dir / "late.mp3");
  ASSERT_TRUE(late);
  EXPECT_GE(decode_all(*late).size(), 22050u * 2);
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
