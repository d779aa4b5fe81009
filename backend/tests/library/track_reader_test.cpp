/*
 * Checks how one audio file becomes a TrackDto. The fixture hands read_track_file a path, a key
 * and a covers folder, and the tests look at the returned fields and at the pictures left in that
 * folder. Inputs come from the tag helpers, from metaflac, or are put together byte by byte where
 * exact sizes matter. A file that can't be read, or a picture that can't be stored, still yields a
 * record, so the expectations also fix what each field falls back to.
 */
#include "library/track_reader.hpp"

#include <gtest/gtest.h>

#include "tagged_files.hpp"
#include "library/cover_store.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using fixture::make_audio_file;
using fixture::PictureSpec;
using testing::file_text;
using fixture::TagKind;
using fixture::TagValues;
using testing::write_file;

// A PNG picture first, then a JPEG one: the first is the cover, whatever its kind.
const PictureSpec kPng{"image/png", std::string("\x89PNG\r\n\x1a\nfront", 13)};
// The space ends the hex escape; without it the first letters of "back" would be taken as more hex
// digits.
const PictureSpec kJpeg{"image/jpeg", "\xFF\xD8\xFF back"};

class TrackReader : public ::testing::Test {
 protected:
  // The key differs from the path, so an id taken from the file name instead of the key would
  // show.
  TrackDto read(const std::string& name) { return read_track_file(dir / name, "key/" + name, covers); }

  // Must stay declared before covers, whose initializer uses it.
  fixture::TempDir dir;
  fs::path covers = dir / "covers";
};

TEST_F(TrackReader, ReadsTagsAndAudioProperties) {
  make_audio_file(dir / "a.mp3", {{TagKind::Id3v2, "Song", "Artist", "Album", "Rock", {{"TDRC", "2001-05-01"}}, {}}});
  make_audio_file(dir / "b.flac", {{TagKind::Xiph, "Brano", "Artista", "Disco", "Jazz", {{"DATE", "1999"}}, {}}});

  const auto mp3 = read("a.mp3");
  EXPECT_EQ(mp3.id, "key/a.mp3");
  EXPECT_EQ(mp3.title, "Song");
  EXPECT_EQ(mp3.artist, "Artist");
  EXPECT_EQ(mp3.album, "Album");
  EXPECT_EQ(mp3.genre, "Rock");
  EXPECT_EQ(mp3.year, 2001u);
  EXPECT_NEAR(mp3.duration_secs, 0.2, 0.06);  // the encoder pads the last frame
  EXPECT_EQ(mp3.sample_rate, 44100u);
  EXPECT_EQ(mp3.format, "mp3");
  EXPECT_EQ(mp3.cover, std::nullopt);
  // The reader leaves this at zero; a scan fills it in on the list it returns.
  EXPECT_EQ(mp3.added_at, 0u);

  const auto flac = read("b.flac");
  EXPECT_EQ(flac.title, "Brano");
  EXPECT_EQ(flac.artist, "Artista");
  EXPECT_EQ(flac.year, 1999u);
  EXPECT_DOUBLE_EQ(flac.duration_secs, 0.2);
  EXPECT_EQ(flac.format, "flac");
}

TEST_F(TrackReader, TitleFallsBackOnTheStem) {
  struct Case {
    std::string name;
    bool tagged;
    std::string title;
  } cases[] = {
      {"01 Song.mp3", true, "01 Song"},          // ID3v2 title empty
      {"live.take.mp3", false, "live.take"},     // no tag at all
      {"\xFF\xFE.mp3", true, "Sconosciuto"},     // the stem is not text
      {"Canzone.FLAC", true, "Canzone"},
  };
  for (const auto& c : cases) {
    const auto kind = c.name.ends_with("FLAC") ? TagKind::Xiph : TagKind::Id3v2;
    make_audio_file(dir / c.name, c.tagged ? std::vector<TagValues>{{kind, "", "Someone", "", "", {}, {}}}
                                           : std::vector<TagValues>{});
    const auto track = read(c.name);
    EXPECT_EQ(track.title, c.title) << c.name;
    // An empty or absent title is replaced on its own; the artist keeps what the tag says.
    EXPECT_EQ(track.artist, c.tagged ? "Someone" : "") << c.name;
    EXPECT_GT(track.duration_secs, 0.0) << c.name;
  }
}

TEST_F(TrackReader, YearComesFromTheRawItems) {
  // When both items are present, TYER wins over TDRC and YEAR over DATE, as the 1999 and 1985
  // cases show.
  struct Case {
    std::string name;
    TagKind kind;
    std::map<std::string, std::string> items;
    std::optional<std::uint32_t> year;
  } cases[] = {
      {"tyer.mp3", TagKind::Id3v2, {{"TYER", "1999"}, {"TDRC", "2001"}}, 1999},
      {"tdrc.mp3", TagKind::Id3v2, {{"TDRC", "2001-02-03"}}, 2001},
      {"none.mp3", TagKind::Id3v2, {}, std::nullopt},
      {"bad.mp3", TagKind::Id3v2, {{"TDRC", "May 2001"}}, std::nullopt},
      {"year.flac", TagKind::Xiph, {{"YEAR", "1985"}, {"DATE", "1990"}}, 1985},
      {"date.flac", TagKind::Xiph, {{"DATE", " 1990-07"}}, 1990},
      {"ape.mp3", TagKind::Ape, {{"YEAR", "1977"}}, 1977},
  };
  for (const auto& c : cases) {
    make_audio_file(dir / c.name, {{c.kind, "T", "", "", "", c.items, {}}});
    EXPECT_EQ(read(c.name).year, c.year) << c.name;
  }
}

TEST(YearFromText, FourDigitsAfterWhiteSpace) {
  // After leading white space the next four characters must be digits, and what follows them is
  // ignored: "19999" gives 1999, while "20 01" fails at its third character.
  struct Case {
    const char* text;
    std::optional<std::uint32_t> year;
  } cases[] = {
      {"2001", 2001}, {"  1987-03-01", 1987}, {"\t2020", 2020}, {"19999", 1999}, {"0042", 42},
      {"199", std::nullopt}, {"x1999", std::nullopt}, {"20 01", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(year_from_text(c.text), c.year) << '"' << c.text << '"';
}

TEST_F(TrackReader, ChoosesTheTagOfTheFileKindFirst) {
  // For MP3 the order is ID3v2, APE, ID3v1; for FLAC the Vorbis comment wins even over an ID3v2
  // tag.
  struct Case {
    std::string name;
    std::vector<TagValues> tags;
    std::string title;
  } cases[] = {
      {"v2-ape.mp3", {{TagKind::Id3v2, "id3v2", "", "", "", {}, {}}, {TagKind::Ape, "ape", "", "", "", {}, {}}}, "id3v2"},
      {"ape-v1.mp3", {{TagKind::Ape, "ape", "", "", "", {}, {}}, {TagKind::Id3v1, "id3v1", "", "", "", {}, {}}}, "ape"},
      {"v1.mp3", {{TagKind::Id3v1, "id3v1", "", "", "Rock", {{"YEAR", "1995"}}, {}}}, "id3v1"},
      {"xiph-v2.flac", {{TagKind::Id3v2, "id3v2", "", "", "", {}, {}}, {TagKind::Xiph, "vorbis", "", "", "", {}, {}}}, "vorbis"},
  };
  for (const auto& c : cases) {
    make_audio_file(dir / c.name, c.tags);
    EXPECT_EQ(read(c.name).title, c.title) << c.name;
  }
  const auto v1 = read("v1.mp3");
  EXPECT_EQ(v1.genre, "Rock");
  EXPECT_EQ(v1.year, 1995u);
}

TEST_F(TrackReader, TheFirstPictureOfTheChosenTagIsTheCover) {
  make_audio_file(dir / "two.mp3", {{TagKind::Id3v2, "T", "", "", "", {}, {kPng, kJpeg}}});
  make_audio_file(dir / "one.flac", {{TagKind::Xiph, "T", "", "", "", {}, {kJpeg}}});
  make_audio_file(dir / "ape.mp3", {{TagKind::Ape, "T", "", "", "", {}, {kPng}}});

  const auto two = read("two.mp3");
  ASSERT_TRUE(two.cover);
  EXPECT_EQ(*two.cover, (covers / cover_file_name(kPng.bytes, "image/png")).string());
  EXPECT_TRUE(two.cover->ends_with(".png"));
  EXPECT_EQ(file_text(*two.cover), kPng.bytes);
  // The second picture must not be stored at all, not merely left out of the record.
  EXPECT_FALSE(fs::exists(covers / cover_file_name(kJpeg.bytes, "image/jpeg")));

  EXPECT_EQ(read("one.flac").cover, (covers / cover_file_name(kJpeg.bytes, "image/jpeg")).string());
  EXPECT_EQ(read("ape.mp3").cover, two.cover);  // same picture, same file
  // Three files were read, but the PNG is shared by two of them, which leaves one PNG and one
  // JPEG.
  EXPECT_EQ(std::distance(fs::directory_iterator(covers), fs::directory_iterator()), 2);
}

TEST_F(TrackReader, ACoverThatCannotBeWrittenLeavesTheRestOfTheRecord) {
  make_audio_file(dir / "a.mp3", {{TagKind::Id3v2, "Song", "Artist", "", "", {}, {kJpeg}}});
  write_file(covers, "a file where the folder should be");
  const auto track = read("a.mp3");
  EXPECT_EQ(track.cover, std::nullopt);
  EXPECT_EQ(track.title, "Song");
  EXPECT_EQ(track.artist, "Artist");
}

// Bytes that look like a JPEG and differ all through, so a cut or shifted copy shows.
std::string jpeg_of_size(std::size_t size) {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  // The shifted term keeps the pattern from repeating every 256 bytes: index 4 gives 0x0C, while
  // index 260 gives 0x0C ^ 1 = 0x0D.
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>((i * 131) ^ (i >> 8)));
  return bytes;
}

// Blocks of 61-64 KiB, as a large cover or a long comment makes them, written by the reference
// tool: they must be read whole, not taken for damaged files.
TEST_F(TrackReader, FlacBlocksNearTheWindowSizeAreReadWithTheirTags) {
  // The picture block adds 42 bytes of fields around the image (32 fixed, 10 for the MIME type),
  // so it holds 65,442 bytes, just under 65,536.
  const std::string picture = jpeg_of_size(65400);
  write_file(dir / "cover.jpg", picture);
  write_file(dir / "comment.txt", std::string(63000, 'c'));
  const auto tags = "--set-tag=TITLE=Titolo --set-tag=ARTIST=Artista ";
  make_audio_file(dir / "picture.flac");
  // Type 3 is the front cover. The resolution is spelled out because the generated bytes hold no
  // real image header to take it from.
  fixture::run_tool(std::string("metaflac ") + tags + "--import-picture-from='3|image/jpeg||640x480x24|" +
                    (dir / "cover.jpg").string() + "' '" + (dir / "picture.flac").string() + "'");
  // A long recording's seek table puts the comment further into the file.
  make_audio_file(dir / "comment.flac");
  // At 18 bytes a seek point, 150 points can take up to 2,700 bytes ahead of the comment.
  fixture::run_tool(std::string("metaflac --add-seekpoint=150x ") + tags + "--set-tag-from-file=COMMENT='" +
                    (dir / "comment.txt").string() + "' '" + (dir / "comment.flac").string() + "'");

  for (const auto* name : {"picture.flac", "comment.flac"}) {
    const auto track = read(name);
    EXPECT_EQ(track.title, "Titolo") << name;
    EXPECT_EQ(track.artist, "Artista") << name;
    EXPECT_DOUBLE_EQ(track.duration_secs, 0.2) << name;
  }
  const auto with_picture = read("picture.flac");
  ASSERT_TRUE(with_picture.cover);
  // Compared inside EXPECT_TRUE so that a failure doesn't print both 65,400-byte strings.
  EXPECT_TRUE(file_text(*with_picture.cover) == picture);
}

// An ID3v2 tag of 65,530 bytes read from offset 10 ends past the first 64 KiB of the file; its
// last frame, the picture, must come out whole.
TEST_F(TrackReader, AnId3v2TagJustUnderTheWindowSizeKeepsItsWholePicture) {
  // Frame sizes in ID3v2.3 are plain big-endian numbers; only the size in the tag header is
  // syncsafe.
  auto be32 = [](std::size_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  };
  // The frame size 7 counts the encoding byte and the six letters, but not the 10-byte frame
  // header, so the whole frame takes 17 bytes.
  const std::string title_frame = std::string("TIT2") + be32(7) + std::string(2, '\0') + std::string(1, '\0') + "Titolo";
  const std::string apic_head = std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" + std::string(1, '\0');
  constexpr std::size_t kTagSize = 65530;
  // The picture fills what is left: 65,530 - 17 for the title frame - 10 for its own frame header
  // - 14 for the fields before the image = 65,489 bytes.
  const std::string picture = jpeg_of_size(kTagSize - title_frame.size() - 10 - apic_head.size());
  const std::string apic = std::string("APIC") + be32(apic_head.size() + picture.size()) + std::string(2, '\0') + apic_head + picture;
  ASSERT_EQ(title_frame.size() + apic.size(), kTagSize);
  std::string syncsafe;
  // Four groups of seven bits, highest first, with the top bit of each byte clear: 65,530 becomes
  // 00 03 7F 7A.
  for (int shift = 21; shift >= 0; shift -= 7) syncsafe.push_back(static_cast<char>((kTagSize >> shift) & 0x7F));
  // The explicit length keeps the zero bytes, which would otherwise end the literal early. With
  // the 10-byte header the tag is 65,540 bytes long, so the last four bytes of the picture lie
  // beyond the first 64 KiB.
  const std::string tag = std::string("ID3\x03\x00\x00", 6) + syncsafe + title_frame + apic;
  write_file(dir / "big tag.mp3", tag + file_text(fixture::tone("mp3")));

  const auto track = read("big tag.mp3");
  EXPECT_EQ(track.title, "Titolo");
  ASSERT_TRUE(track.cover);
  EXPECT_EQ(fs::file_size(*track.cover), picture.size());
  EXPECT_TRUE(file_text(*track.cover) == picture);
}

TEST_F(TrackReader, AFileTheTagReaderCannotReadGivesTheFailureRecord) {
  write_file(dir / "junk.mp3", "this is not audio at all");
  write_file(dir / "junk.flac", std::string(5000, '\0'));
  write_file(dir / "\xFF.mp3", "");
  for (const std::string name : {"junk.mp3", "junk.flac", "\xFF.mp3", "missing.mp3"}) {
    const auto track = read(name);
    // Fields not set here keep their defaults, so the comparison also proves that nothing else was
    // filled in.
    TrackDto expected;
    expected.id = "key/" + name;
    expected.title = name.starts_with("junk") ? "junk" : name == "missing.mp3" ? "missing" : "Sconosciuto";
    expected.format = name.ends_with("flac") ? "flac" : "mp3";
    EXPECT_EQ(track, expected) << name;
    EXPECT_EQ(track, failure_record(dir / name, "key/" + name));
  }
}

}  // namespace
}  // namespace orvalin
