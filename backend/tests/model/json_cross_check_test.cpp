// Our writer and reader against an independent reader (python's json) over generated records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/json/json.hpp"
#include "model/records/lyrics.hpp"
#include "model/records/playlist.hpp"
#include "model/records/settings.hpp"
#include "model/records/track.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

// One document that holds all the record types, so a single file each way covers them. The
// comparison is member by member, and since NaN never equals itself, the generator must not
// produce one.
struct Corpus {
  std::vector<TrackDto> tracks;
  std::vector<Settings> settings;
  std::vector<Playlist> playlists;
  std::map<std::string, OptionalLyrics> lyrics;
  bool operator==(const Corpus&) const = default;
};

const auto& describe(json::Tag<Corpus>) {
  using json::field;
  // Ties each JSON key to its member for both writing and reading; built once, on first use.
  static const auto type = json::record<Corpus>("Corpus", field("tracks", &Corpus::tracks),
                                                field("settings", &Corpus::settings),
                                                field("playlists", &Corpus::playlists), field("lyrics", &Corpus::lyrics));
  return type;
}

// All values are drawn from one engine, so the order of the calls decides what each record gets.
// Adding a draw anywhere changes everything generated after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Joins up to twelve pieces chosen for being awkward in JSON: quotes, backslashes, control
  // characters and multi-byte characters. Each of the latter is one whole piece, so the result
  // stays valid UTF-8.
  std::string text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\r", "\b", "\f", std::string(1, '\x01'), std::string(1, '\x1f'),
        "\x7f", "\xc3\xa8", "\xc3\x9f", "\xe2\x80\xa8", "\xe6\x97\xa5", "\xf0\x9f\x8e\xb5", "\xef\xbf\xbf", "0", "{", "]"};
    std::string s;
    const int n = pick(0, 12);
    for (int i = 0; i < n; ++i) s += pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
    return s;
  }

  // Mixes ordinary values with the extremes of a double, all of them finite, as JSON has no way to
  // write infinity or NaN.
  double number() {
    switch (pick(0, 7)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(pick(0, 100000));
      case 3: return std::uniform_real_distribution<double>(0, 1000)(rng_);
      case 4: return std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng_), pick(-1070, 1020));
      // The factor lies between -1 and 1, so 2^1020 can't overflow, while exponents near -1070
      // reach the subnormal numbers.
      case 5: return std::numeric_limits<double>::denorm_min();
      case 6: return std::numeric_limits<double>::max();
      default: return std::pow(10.0, pick(-20, 20));
    }
  }

  // The largest value and the raw draws go beyond 2^53, where a reader that passed integers
  // through a double would lose digits.
  std::uint64_t u64() {
    switch (pick(0, 2)) {
      case 0: return std::numeric_limits<std::uint64_t>::max();
      case 1: return static_cast<std::uint64_t>(pick(0, 2'000'000'000));
      default: return rng_();
    }
  }

  // Null in about a third of the cases. The text may also be empty, so null and "" must stay
  // distinct on the way through.
  std::optional<std::string> maybe_text() { return pick(0, 2) == 0 ? std::nullopt : std::optional(text()); }

  TrackDto track() {
    TrackDto t;
    t.id = text();
    t.title = text();
    t.artist = text();
    t.album = text();
    t.genre = text();
    if (pick(0, 1)) t.year = static_cast<std::uint32_t>(rng_());
    t.duration_secs = number();
    t.cover = maybe_text();
    t.added_at = u64();
    t.sample_rate = static_cast<std::uint32_t>(rng_());
    t.format = pick(0, 1) ? "mp3" : "flac";
    return t;
  }

  Settings settings() {
    Settings s;
    s.music_folder = maybe_text();
    s.active_source = text();
    s.server_url = text();
    s.auth_token = maybe_text();
    s.profile_username = maybe_text();
    s.audio = {static_cast<std::uint32_t>(rng_()), static_cast<std::uint32_t>(pick(0, 100)),
               static_cast<std::uint32_t>(pick(0, 100)), pick(0, 1) == 1};
    return s;
  }

  Playlist playlist() {
    // Braces evaluate their items from left to right, so the three draws have a fixed order.
    Playlist p{text(), text(), text(), {}};
    const int n = pick(0, 4);
    for (int i = 0; i < n; ++i) p.tracks.push_back(text());
    return p;
  }

  OptionalLyrics lyrics() {
    if (pick(0, 3) == 0) return std::nullopt;
    return Lyrics{maybe_text(), maybe_text(), pick(0, 1) == 1};
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::mt19937_64 rng_;
};

using testing::file_text;
using testing::write_file;

TEST(JsonCrossCheck, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
  // A fixed seed, so that a failure can be repeated with the same records.
  Generator gen(20261216);
  Corpus corpus;
  for (int i = 0; i < 3000; ++i) corpus.tracks.push_back(gen.track());
  for (int i = 0; i < 500; ++i) corpus.settings.push_back(gen.settings());
  for (int i = 0; i < 500; ++i) corpus.playlists.push_back(gen.playlist());
  // The index keeps the keys apart when the same text is drawn twice: two empty texts become "0"
  // and "1", for instance.
  for (int i = 0; i < 500; ++i) corpus.lyrics[gen.text() + std::to_string(i)] = gen.lyrics();

  testing::TempDir tmp;
  const std::filesystem::path& dir = tmp.path();
  write_file(dir / "compact.json", json::write_compact(corpus));
  write_file(dir / "indented.json", json::write_indented(corpus));

  // The script gets the two files written here and the path at which it must leave its own output.
  const std::string command = std::string("python3 ") + ORV_CROSS_CHECK_SCRIPT + " " + (dir / "compact.json").string() +
                              " " + (dir / "indented.json").string() + " " + (dir / "python.json").string();
  // Stops here if python or the script fails, since the file read next would then be missing or
  // incomplete.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const std::string from_python = file_text(dir / "python.json");
  auto back = json::read_text<Corpus>(from_python);
  ASSERT_TRUE(back) << back.error().to_string();
  // Compares to a plain bool, so a mismatch does not print thousands of records.
  EXPECT_TRUE(*back == corpus);
  // Our own indented text reads back to the same records too.
  auto ours = json::read_text<Corpus>(file_text(dir / "indented.json"));
  ASSERT_TRUE(ours) << ours.error().to_string();
  EXPECT_TRUE(*ours == corpus);
}

}  // namespace
}  // namespace orvalin
