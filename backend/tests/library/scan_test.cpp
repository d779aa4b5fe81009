#include "library/scan.hpp"

#include <dirent.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "tagged_files.hpp"
#include "without_dac_override.hpp"
#include "core/log.hpp"
#include "library/cover_store.hpp"
#include "library/scan_cache_file.hpp"
#include "library/track_key.hpp"
#include "library/track_reader.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using fixture::make_audio_file;
using fixture::PictureSpec;
using testing::file_text;
using fixture::set_mtime;
using fixture::TagKind;
using fixture::TagValues;
using testing::WithoutDacOverride;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TagValues titled(std::string title, std::vector<PictureSpec> pictures = {}) {
  return {TagKind::Id3v2, std::move(title), "", "", "", {}, std::move(pictures)};
}

class Scan : public ::testing::Test {
 protected:
  std::vector<TrackDto> scan() { return scan_music_folder(music, paths); }
  std::vector<std::string> ids(const std::vector<TrackDto>& tracks) {
    std::vector<std::string> out;
    for (const auto& t : tracks) out.push_back(t.id);
    return out;
  }
  const TrackDto& by_id(const std::vector<TrackDto>& tracks, const std::string& id) {
    for (const auto& t : tracks) {
      if (t.id == id) return t;
    }
    throw std::runtime_error("no track " + id);
  }
  ScanCache stored() { return load_scan_cache(paths.scan_cache); }

  fixture::TempDir dir;
  fs::path music = dir / "music";
  ScanPaths paths{dir / "data" / "scan_cache.json", dir / "data" / "covers"};
  log::Capture logs;
};

TEST_F(Scan, KeepsRegularAudioFilesKeyedByTheirRelativePath) {
  make_audio_file(music / "Artist" / "Album" / "01 Song.MP3");
  make_audio_file(music / "Artist" / "b\\c.mp3");  // a backslash is part of a Linux file name
  make_audio_file(music / "x.Flac");
  make_audio_file(music / "folder.mp3" / "inner.mp3");
  make_audio_file(music / "\xFF" / "a.mp3");
  for (auto name : {"y.mp4", "z.ogg", "w.wav", "mp3", ".mp3", "notes.txt"}) write_file(music / name, "x");
  ASSERT_EQ(::mkfifo((music / "pipe.mp3").c_str(), 0644), 0);  // opening it would block the reader

  const auto tracks = scan();
  EXPECT_THAT(ids(tracks), UnorderedElementsAre("Artist/Album/01 Song.MP3", "Artist/b\\c.mp3", "x.Flac",
                                                "folder.mp3/inner.mp3", key_from_relative_path("\xFF/a.mp3")));
  EXPECT_EQ(by_id(tracks, "Artist/Album/01 Song.MP3").format, "mp3");
  EXPECT_EQ(by_id(tracks, "Artist/Album/01 Song.MP3").title, "01 Song");
  EXPECT_EQ(by_id(tracks, "x.Flac").format, "flac");
  EXPECT_EQ(stored().entries.size(), 5u);
  EXPECT_TRUE(logs.of(kScanLogTarget).empty());
}

TEST_F(Scan, SymbolicLinksAreNotFollowedBelowTheRoot) {
  const auto real = dir / "real";
  make_audio_file(real / "a.mp3");
  make_audio_file(dir / "elsewhere" / "b.mp3");
  fs::create_symlink(dir / "elsewhere", real / "linked folder");
  fs::create_symlink(dir / "elsewhere" / "b.mp3", real / "linked.mp3");
  fs::create_symlink(real, music);  // the music folder itself may be a link

  EXPECT_THAT(ids(scan()), ElementsAre("a.mp3"));
}

TEST_F(Scan, ResultIsSortedByLowerCasedTitleAndCarriesTheModificationTime) {
  for (auto name : {"\xC3\xA1""bc.mp3", "Abd.mp3", "abc.mp3"}) make_audio_file(music / name);
  set_mtime(music / "abc.mp3", 1600000000);
  set_mtime(music / "Abd.mp3", -100);  // before 1970

  const auto tracks = scan();
  ASSERT_THAT(ids(tracks), ElementsAre("abc.mp3", "Abd.mp3", "\xC3\xA1""bc.mp3"));
  EXPECT_EQ(tracks[0].added_at, 1600000000u);
  EXPECT_EQ(tracks[1].added_at, 0u);
  const auto cache = stored();
  EXPECT_EQ(cache.entries.at("abc.mp3").mtime, 1600000000u);
  EXPECT_EQ(cache.entries.at("Abd.mp3").mtime, 0u);
  EXPECT_EQ(cache.entries.at("abc.mp3").track.added_at, 0u);  // only the returned list carries it
}

TEST_F(Scan, UnchangedFilesAreNotOpenedAgain) {
  const auto junk = music / "junk.mp3";
  make_audio_file(dir / "real.mp3", {titled("Real Song", {{"image/jpeg", "cover"}})});
  const auto size = fs::file_size(dir / "real.mp3");
  write_file(junk, std::string(size, '\0'));
  set_mtime(junk, 1500000000);

  auto tracks = scan();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0], [&] {
    auto t = failure_record(junk, "junk.mp3");
    t.added_at = 1500000000;
    return t;
  }());

  // Same size, same second: a hit, so the real contents are not seen, and the failure stays.
  fs::copy_file(dir / "real.mp3", junk, fs::copy_options::overwrite_existing);
  set_mtime(junk, 1500000000);
  EXPECT_EQ(scan()[0].title, "junk");

  // Touched: read again.
  set_mtime(junk, 1500000001);
  tracks = scan();
  EXPECT_EQ(tracks[0].title, "Real Song");
  ASSERT_TRUE(tracks[0].cover);
}

TEST_F(Scan, ResizedOrRenamedFilesAreReadAgain) {
  const auto song = music / "song.mp3";
  make_audio_file(song, {titled("One")});
  set_mtime(song, 1500000000);
  EXPECT_EQ(scan()[0].title, "One");

  // The tag keeps its padding, so the file grows only by the bytes added at its end.
  fixture::write_tags(song, {titled("Two")});
  fs::resize_file(song, fs::file_size(song) + 100);
  set_mtime(song, 1500000000);
  EXPECT_EQ(scan()[0].title, "Two");

  fs::rename(song, music / "renamed.mp3");
  const auto tracks = scan();
  EXPECT_THAT(ids(tracks), ElementsAre("renamed.mp3"));
  EXPECT_EQ(tracks[0].title, "Two");
  const auto cache = stored();
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.begin()->first, "renamed.mp3");
}

TEST_F(Scan, TheStoredCacheFollowsGoneFilesAndIsLeftAloneWhenNothingChanged) {
  make_audio_file(music / "a.mp3");
  make_audio_file(music / "b.mp3");
  scan();
  set_mtime(paths.scan_cache, 1000);
  scan();
  struct stat st;
  ASSERT_EQ(::stat(paths.scan_cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  fs::remove(music / "b.mp3");
  EXPECT_THAT(ids(scan()), ElementsAre("a.mp3"));
  const auto cache = stored();
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_EQ(cache.entries.begin()->first, "a.mp3");
}

// Names in a legacy encoding: "\xFF-a" and "\xFE-a" must not share a key, and each key must
// lead back to its own file, scan after scan, without the cache being rewritten.
TEST_F(Scan, NamesThatAreNotTextAreEachListedAndLeadBackToTheirFile) {
  const std::string names[] = {"\xFF-a.mp3", "\xFE-a.mp3", "Caf\xE9/\xE0 la une.mp3"};
  for (std::size_t i = 0; i < std::size(names); ++i) make_audio_file(music / names[i], {titled("Song " + std::to_string(i))});

  for (int round = 0; round < 3; ++round) {
    const auto tracks = scan();
    ASSERT_EQ(tracks.size(), std::size(names)) << "scan " << round;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      const auto& track = by_id(tracks, key_from_relative_path(names[i]));
      EXPECT_EQ(track.title, "Song " + std::to_string(i)) << "scan " << round;
      EXPECT_EQ(music_file_from_key(music, track.id), music / names[i]) << "scan " << round;
    }
    EXPECT_EQ(stored().entries.size(), std::size(names));
    if (round == 0) set_mtime(paths.scan_cache, 1000);
    struct stat st;
    ASSERT_EQ(::stat(paths.scan_cache.c_str(), &st), 0);
    if (round > 0) {
      EXPECT_EQ(st.st_mtim.tv_sec, 1000) << "scan " << round << " rewrote the cache";
    }
  }
}

// A covers folder deleted, or one cover removed by hand: the page would ask for files that are
// not there, so the next scan reads those tracks again and writes their covers back.
TEST_F(Scan, CoversThatWentMissingAreWrittenAgain) {
  make_audio_file(music / "a.mp3", {titled("A", {{"image/jpeg", "cover a"}})});
  make_audio_file(music / "b.mp3", {titled("B", {{"image/png", "cover b"}})});
  make_audio_file(music / "c.mp3", {titled("C")});
  const auto first = scan();
  const auto cover_a = *by_id(first, "a.mp3").cover, cover_b = *by_id(first, "b.mp3").cover;

  fs::remove_all(paths.covers_dir);
  auto tracks = scan();
  EXPECT_EQ(by_id(tracks, "a.mp3").cover, cover_a);
  EXPECT_EQ(by_id(tracks, "b.mp3").cover, cover_b);
  EXPECT_EQ(file_text(cover_a), "cover a");
  EXPECT_EQ(file_text(cover_b), "cover b");
  struct stat st;
  ASSERT_EQ(::stat(cover_a.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::remove(cover_b);
  EXPECT_EQ(by_id(scan(), "b.mp3").cover, cover_b);
  EXPECT_EQ(file_text(cover_b), "cover b");

  // With every cover there, nothing is read and the cache is left as it is.
  set_mtime(paths.scan_cache, 1000);
  EXPECT_EQ(scan(), tracks);
  ASSERT_EQ(::stat(paths.scan_cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.covers_dir), fs::directory_iterator()), 2);
}

// Covers that cannot be written in one scan (a folder without write access, a file where the
// folder should be) leave those tracks without a cover in that scan only: the next one reads
// them again, and once the folder is fixed the covers appear.
TEST_F(Scan, CoversThatCouldNotBeWrittenAppearOnceTheFolderIsFixed) {
  make_audio_file(music / "a.mp3", {titled("A", {{"image/jpeg", "cover a"}})});
  make_audio_file(music / "b.mp3", {titled("B", {{"image/jpeg", "cover a"}})});  // the same picture
  make_audio_file(music / "c.mp3", {titled("C")});
  struct Case {
    const char* what;
    std::function<void()> break_folder, fix_folder;
  } cases[] = {
      {"a file in its place", [&] { write_file(paths.covers_dir, "not a folder"); }, [&] { fs::remove(paths.covers_dir); }},
      {"no write access",
       [&] {
         fs::create_directories(paths.covers_dir);
         fs::permissions(paths.covers_dir, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [&] { fs::permissions(paths.covers_dir, fs::perms::owner_all); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(paths.covers_dir);
    fs::remove(paths.scan_cache);
    c.break_folder();
    // One thread, the one without the capabilities that write anywhere, so the refusal holds also as root.
    WithoutDacOverride no_override;
    std::vector<TrackDto> tracks;
    tbb::task_arena(1).execute([&] { tracks = scan(); });
    if (fs::exists(paths.covers_dir / cover_file_name("cover a", "image/jpeg"))) {
      c.fix_folder();
      GTEST_SKIP() << "cannot take write access away here (capabilities that cannot be dropped)";
    }
    EXPECT_EQ(by_id(tracks, "a.mp3").cover, std::nullopt) << c.what;
    EXPECT_EQ(by_id(tracks, "b.mp3").cover, std::nullopt) << c.what;
    EXPECT_EQ(by_id(tracks, "a.mp3").title, "A") << c.what;
    const auto cache = stored();
    EXPECT_EQ(cache.entries.at("a.mp3").size, kReadAgainSize) << c.what;
    EXPECT_EQ(cache.entries.at("b.mp3").size, kReadAgainSize) << c.what;
    EXPECT_EQ(cache.entries.at("c.mp3").size, fs::file_size(music / "c.mp3")) << c.what;
    EXPECT_EQ(by_id(tracks, "a.mp3").added_at, cache.entries.at("a.mp3").mtime) << c.what;

    c.fix_folder();
    tracks = scan();
    ASSERT_TRUE(by_id(tracks, "a.mp3").cover) << c.what;
    EXPECT_EQ(by_id(tracks, "b.mp3").cover, by_id(tracks, "a.mp3").cover) << c.what;
    EXPECT_EQ(file_text(*by_id(tracks, "a.mp3").cover), "cover a") << c.what;
    EXPECT_EQ(stored().entries.at("a.mp3").size, fs::file_size(music / "a.mp3")) << c.what;
  }
}

// A file saved between the walk's stamp and the one taken after its read may have been read in
// its old form: it is stored under the earlier stamp (or, when both fall in the same second at
// the same size, as to be read again), so the next scan reads it again.
TEST_F(Scan, AFileSavedWhileItWasReadIsReadAgainNextTime) {
  struct Case {
    const char* what;
    long long seconds_later;
    long nanoseconds;
  } cases[] = {{"a later second", 5, 0}, {"the same second", 0, 500000000}};
  const auto song = music / "song.mp3";
  for (const auto& c : cases) {
    make_audio_file(song, {titled("Old")});
    set_mtime(song, 1500000000);
    const FileStamp before = *file_stamp(song);
    fixture::write_tags(song, {titled("New")});
    set_mtime(song, 1500000000 + c.seconds_later, c.nanoseconds);

    ScanCovers covers(paths.covers_dir);
    auto [key, entry] = read_scan_entry({"song.mp3", song, before}, covers);
    EXPECT_EQ(entry.mtime, 1500000000u) << c.what;
    EXPECT_EQ(entry.size, c.seconds_later == 0 ? kReadAgainSize : before.size) << c.what;

    // What a read that saw the file just before the save would have kept.
    entry.track.title = "Old";
    ScanCache cache;
    cache.entries.emplace(key, entry);
    ASSERT_TRUE(save_scan_cache(cache, paths.scan_cache));
    EXPECT_EQ(scan()[0].title, "New") << c.what;
    EXPECT_EQ(scan()[0].title, "New") << c.what;
  }
}

TEST_F(Scan, AnUnreadableFolderKeepsEveryCover) {
  make_audio_file(music / "a.mp3", {titled("A", {{"image/jpeg", "cover a"}})});
  make_audio_file(music / "locked" / "b.mp3");
  write_file(paths.covers_dir / "orphan.jpg", "o");
  fs::permissions(music / "locked", fs::perms::none);

  WithoutDacOverride no_override;
  if (DIR* probe = ::opendir((music / "locked").c_str())) {
    ::closedir(probe);
    GTEST_SKIP() << "cannot make a folder unreadable here (running with capabilities that cannot be dropped); "
                    "the clean-up's refusal is covered by CoverCleanUp.AfterAnIncompleteScanTouchesNothing";
  }
  const auto tracks = scan();
  EXPECT_THAT(ids(tracks), ElementsAre("a.mp3"));
  EXPECT_TRUE(fs::exists(paths.covers_dir / "orphan.jpg"));
  const auto records = logs.of(kScanLogTarget);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "scan incompleto (1 voci non lette): copertine lasciate stare");
}

TEST_F(Scan, ACleanScanRemovesOrphanCovers) {
  make_audio_file(music / "a.mp3", {titled("A", {{"image/jpeg", "cover a"}})});
  make_audio_file(music / "b.mp3", {titled("B", {{"image/png", "cover b"}})});
  scan();
  write_file(paths.covers_dir / "stray.png", "s");
  fs::remove(music / "b.mp3");

  const auto tracks = scan();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_TRUE(fs::exists(*tracks[0].cover));
  EXPECT_FALSE(fs::exists(paths.covers_dir / cover_file_name("cover b", "image/png")));
  EXPECT_FALSE(fs::exists(paths.covers_dir / "stray.png"));
  const auto records = logs.of(kScanLogTarget);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "copertine orfane rimosse: 2");
}

TEST_F(Scan, AnEmptyFolderSavesAnEmptyCacheAndKeepsCovers) {
  fs::create_directories(music);
  write_file(paths.covers_dir / "orphan.jpg", "o");
  write_file(paths.scan_cache, "not json");
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(file_text(paths.scan_cache), "{\n  \"entries\": {}\n}");
  EXPECT_TRUE(fs::exists(paths.covers_dir / "orphan.jpg"));
}

TEST_F(Scan, ParallelReadingGivesTheSequentialResult) {
  for (int i = 0; i < 40; ++i) {
    const auto name = "Album " + std::to_string(i % 4) + "/" + std::to_string(i) + (i % 5 == 0 ? ".flac" : ".mp3");
    const auto kind = i % 5 == 0 ? TagKind::Xiph : TagKind::Id3v2;
    std::vector<PictureSpec> pictures;
    if (i % 3 != 0) pictures.push_back({"image/jpeg", "album " + std::to_string(i % 4)});
    make_audio_file(music / name, {{kind, "Title " + std::to_string(i * 7 % 40), "Artist", "", "", {}, pictures}});
  }
  write_file(music / "junk.mp3", "junk");

  const auto parallel = scan();
  const ScanPaths sequential_paths{dir / "seq" / "scan_cache.json", dir / "seq" / "covers"};
  std::vector<TrackDto> sequential;
  tbb::task_arena(1).execute([&] { sequential = scan_music_folder(music, sequential_paths); });

  ASSERT_EQ(parallel.size(), 41u);
  ASSERT_EQ(sequential.size(), parallel.size());
  for (std::size_t i = 0; i < parallel.size(); ++i) {
    auto p = parallel[i], s = sequential[i];
    if (p.cover) p.cover = fs::path(*p.cover).filename().string();
    if (s.cover) s.cover = fs::path(*s.cover).filename().string();
    EXPECT_EQ(p, s) << i;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(paths.covers_dir), fs::directory_iterator()), 4);
}

}  // namespace
}  // namespace orvalin
