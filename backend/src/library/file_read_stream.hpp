#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <taglib/tiostream.h>

namespace orvalin {

// A read-only file for the tag reader that serves its many small seeks and reads from one
// window of the file, read with pread: the stock stream costs a seek and a read call each time,
// some thirty system calls per file where this needs two or three.
class FileReadStream : public TagLib::IOStream {
 public:
  explicit FileReadStream(const std::filesystem::path& path);
  ~FileReadStream() override;
  FileReadStream(const FileReadStream&) = delete;
  FileReadStream& operator=(const FileReadStream&) = delete;

  TagLib::FileName name() const override { return path_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  // Reading only: the writing calls change nothing.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return fd_ >= 0; }
  // A position before the start is refused and the position stays, as with the stock stream.
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return length_; }
  void truncate(long) override {}

 private:
  // Reads `count` bytes at `offset` into `out`; how many arrived (fewer at the end or on error).
  std::size_t read_at(long offset, char* out, std::size_t count) const;

  std::string path_;
  int fd_ = -1;
  long length_ = 0;  // as the file was when opened
  long position_ = 0;
  std::vector<char> window_;  // the bytes from window_start_ on
  long window_start_ = 0;
};

}  // namespace orvalin
