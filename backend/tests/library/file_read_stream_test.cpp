#include "library/file_read_stream.hpp"

#include <random>

#include <gtest/gtest.h>
#include <taglib/tfilestream.h>

#include "tagged_files.hpp"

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

std::string text_of(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// The tag reader's stock stream is the reference: every read and every position must agree
// with it byte for byte.
class AgainstStockStream {
 public:
  explicit AgainstStockStream(const std::filesystem::path& path) : ours_(path), stock_(path.c_str(), true) {}

  void seek(long offset, Position from) {
    ours_.seek(offset, from);
    stock_.seek(offset, from);
    ASSERT_EQ(ours_.tell(), stock_.tell()) << "after seek " << offset << " from " << from;
  }
  void read(unsigned long length) {
    const long at = stock_.tell();
    const auto mine = ours_.readBlock(length);
    const auto theirs = stock_.readBlock(length);
    ASSERT_EQ(mine.size(), theirs.size()) << "read of " << length << " at " << at;
    ASSERT_TRUE(mine == theirs) << "read of " << length << " at " << at;
    ASSERT_EQ(ours_.tell(), stock_.tell()) << "after read of " << length << " at " << at;
  }

 private:
  FileReadStream ours_;
  TagLib::FileStream stock_;
};

// Reads of 61-66 KiB, the sizes of large picture blocks and comments, at every offset within a
// page, and from a window loaded at another place first.
TEST(TrackReaderStream, ReadsNearTheWindowSizeAtEveryPageOffset) {
  TempDir dir;
  const auto path = dir / "a.flac";
  write_file(path, pattern(300000));
  AgainstStockStream streams(path);
  for (long in_page = 0; in_page < 4096; ++in_page) {
    const long at = 8192 + in_page;
    const unsigned long length = 61440 + static_cast<unsigned long>((in_page * 7) % 5120);
    streams.seek(at - 4, Position::Beginning);
    streams.read(4);  // a block header first, as the tag reader does
    streams.read(length);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Random sequences of seeks from every origin and reads of every size class, over files
// shorter and longer than the window.
TEST(TrackReaderStream, RandomSeeksAndReadsMatchTheStockStream) {
  TempDir dir;
  std::mt19937 random(1234);
  for (const std::size_t size : {0ul, 1000ul, 61440ul, 65535ul, 65536ul, 65537ul, 70000ul, 140000ul, 300001ul}) {
    const auto path = dir / ("f" + std::to_string(size) + ".mp3");
    write_file(path, pattern(size));
    AgainstStockStream streams(path);
    const long length = static_cast<long>(size);
    for (int step = 0; step < 400; ++step) {
      switch (random() % 4) {
        case 0: streams.seek(static_cast<long>(random() % (size + 5000)) - 100, Position::Beginning); break;
        case 1: streams.seek(static_cast<long>(random() % 140000) - 70000, Position::Current); break;
        case 2: streams.seek(-static_cast<long>(random() % (size + 200)), Position::End); break;
        default: break;  // read on from where the last read ended
      }
      unsigned long n;
      switch (random() % 4) {
        case 0: n = random() % 64; break;
        case 1: n = random() % 8192; break;
        case 2: n = 61440 + random() % 6144; break;  // 60-66 KiB
        default: n = random() % static_cast<unsigned long>(length + 70000); break;
      }
      streams.read(n);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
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
      EXPECT_EQ(text_of(read), bytes.substr(static_cast<std::size_t>(s.expect_at), s.expect_size)) << "at " << s.expect_at;
    }
    EXPECT_EQ(stream.tell(), at + static_cast<long>(s.expect_size));
  }
}

TEST(TrackReaderStream, SmallAndMissingFiles) {
  TempDir dir;
  write_file(dir / "small.flac", "fLaC and little else");
  FileReadStream small(dir / "small.flac");
  EXPECT_EQ(text_of(small.readBlock(1 << 20)), "fLaC and little else");

  FileReadStream missing(dir / "missing.mp3");
  EXPECT_FALSE(missing.isOpen());
  EXPECT_EQ(missing.length(), 0);
  EXPECT_TRUE(missing.readBlock(10).isEmpty());
}

}  // namespace
}  // namespace orvalin
