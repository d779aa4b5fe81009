#include "library/file_read_stream.hpp"

#include <gtest/gtest.h>

#include "audio_fixture.hpp"

namespace orvalin {
namespace {

using fixture::TempDir;
using testing::write_file;
using Position = TagLib::IOStream::Position;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
  return bytes;
}

// Reads served from the window, across its edges, straight from the file, clipped at the end,
// after refused and far seeks: each must give exactly the bytes at that place of the file.
TEST(TrackReaderStream, EveryReadGivesTheBytesAtThatPlace) {
  TempDir dir;
  const std::string bytes = pattern(200000);
  write_file(dir / "a.mp3", bytes);
  FileReadStream stream(dir / "a.mp3");
  ASSERT_TRUE(stream.isOpen());
  EXPECT_TRUE(stream.readOnly());
  EXPECT_EQ(stream.length(), 200000);

  struct Step {
    long offset;
    Position from;
    unsigned long length;
    long expect_at;  // where the bytes read come from
    std::size_t expect_size;
  } steps[] = {
      {0, Position::Beginning, 10, 0, 10},
      {0, Position::Current, 4096, 10, 4096},
      {100000, Position::Beginning, 70000, 100000, 70000},  // larger than the window
      {0, Position::Current, 50000, 170000, 30000},          // cut at the end
      {0, Position::Current, 10, 200000, 0},
      {-128, Position::End, 200, 199872, 128},
      {-70000, Position::End, 1024, 130000, 1024},  // before the window at the end
      {65530, Position::Beginning, 20, 65530, 20},  // over the edge of a window
      {-5, Position::Current, 10, 65545, 10},
      {-1, Position::Beginning, 5, 65555, 5},  // refused: reads on from where it was
      {300000, Position::Beginning, 10, 300000, 0},
  };
  for (const auto& s : steps) {
    stream.seek(s.offset, s.from);
    const long at = stream.tell();
    EXPECT_EQ(at, s.expect_at) << "seek " << s.offset;
    const auto read = stream.readBlock(s.length);
    ASSERT_EQ(read.size(), s.expect_size) << "at " << s.expect_at;
    if (s.expect_size > 0) {
      EXPECT_EQ(std::string(read.data(), read.size()), bytes.substr(static_cast<std::size_t>(s.expect_at), s.expect_size))
          << "at " << s.expect_at;
    }
    EXPECT_EQ(stream.tell(), at + static_cast<long>(s.expect_size));
  }
}

TEST(TrackReaderStream, SmallAndMissingFiles) {
  TempDir dir;
  write_file(dir / "small.flac", "fLaC and little else");
  FileReadStream small(dir / "small.flac");
  const auto all = small.readBlock(1 << 20);
  EXPECT_EQ(std::string(all.data(), all.size()), "fLaC and little else");

  FileReadStream missing(dir / "missing.mp3");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.length(), 0);
  EXPECT_TRUE(missing.readBlock(10).isEmpty());
}

}  // namespace
}  // namespace orvalin
