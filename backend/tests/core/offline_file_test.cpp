// The offline folder's file name of a track id.
#include "core/offline_file.hpp"

#include <gtest/gtest.h>

#include <set>

#include "temp_dir.hpp"

namespace orvalin {
namespace {

TEST(OfflineFileName, OneCharacterForEachCharacterOfTheId) {
  struct Case {
    std::string id, name;
  };
  for (const Case& c : std::vector<Case>{
           {"brano-01", "brano-01"},
           {"a/b c", "a_b_c"},
           {"a.b", "a_b"},
           {"a_b", "a_b"},
           {"\u00E81", "_1"},              // è: two bytes, one character
           {"\u20AC\U0001F3B5x", "__x"},   // three- and four-byte characters
           {"../..", "_____"},
           {"AZaz09", "AZaz09"},
           {"", ""},
           {"\xff\x80z", "__z"},  // stray bytes count one each
       }) {
    EXPECT_EQ(sanitize_file_name(c.id), c.name) << c.id;
  }
  EXPECT_EQ(offline_track_path("/data/profile_audio", "a/b c"), "/data/profile_audio/a_b_c.mp3");
}

TEST(OfflineFileName, ALongIdGetsAShortNameOfItsOwn) {
  // The limit itself still counts as plain: a stem of exactly kLongestPlainOfflineStem characters
  // comes back unchanged.
  const std::string plain(kLongestPlainOfflineStem, 'a');
  EXPECT_EQ(offline_file_stem(plain), plain) << "ordinary ids keep their names";
  EXPECT_FALSE(is_hashed_offline_stem(offline_file_stem(plain)));
  // Both ids have 300 characters and differ in the last one, so a name made just by cutting them
  // would be the same for both.
  const std::string a = std::string(299, 'x') + "1", b = std::string(299, 'x') + "2";
  const std::string slashed = std::string(299, 'x') + "/";  // the same sanitised form as "…_"
  std::set<std::string> stems;
  // "/" and "_" at the end sanitise alike, so the name has to depend on the raw id. The last id is
  // 5000 stray lead bytes.
  for (const std::string& id : {a, b, slashed, std::string(299, 'x') + "_", std::string(5000, '\xC3')}) {
    const std::string stem = offline_file_stem(id);
    EXPECT_TRUE(is_hashed_offline_stem(stem)) << stem;
    EXPECT_LE(stem.size(), kLongestPlainOfflineStem);
    EXPECT_EQ(stem, offline_file_stem(id)) << "the same id, the same name";
    // A hashed stem still opens with the first 100 sanitised characters of its id.
    EXPECT_TRUE(stem.starts_with(sanitize_file_name(id).substr(0, 100)));
    stems.insert(stem);
  }
  EXPECT_EQ(stems.size(), 5u) << "long ids sharing their start keep files of their own";
}

TEST(OfflineFileName, AnyEntryAtThePathIsPresent) {
  testing::TempDir dir;
  testing::write_file(dir / "empty.mp3", "");
  std::filesystem::create_directory(dir / "folder.mp3");
  // The link exists but its target does not. Presence follows the link, while an empty file and a
  // folder both count as present.
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling.mp3");
  EXPECT_TRUE(offline_file_present(dir / "empty.mp3"));
  EXPECT_TRUE(offline_file_present(dir / "folder.mp3"));
  EXPECT_FALSE(offline_file_present(dir / "dangling.mp3"));
  EXPECT_FALSE(offline_file_present(dir / "missing.mp3"));
}

}  // namespace
}  // namespace orvalin
