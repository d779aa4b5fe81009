#pragma once
// Which files the cover protocol may serve: only plain files directly in the covers folder. The
// requested path is judged as text first; the file is then opened inside the folder without
// following links, so nothing swapped in between a check and the open can lead elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalin {

enum class CoverAccess { Allowed, Refused, NotFound };

// A cover larger than this is refused: the page never needs one, and it would have to be read whole.
inline constexpr std::uint64_t cover_size_cap = 32u * 1024u * 1024u;

// The file name in `requested` (the absolute path the page asked for) when it is `covers_dir`,
// "/" and one plain name: not empty, not ".", no "/", no "..", no NUL. Touches no disk.
std::optional<std::string> requested_cover_name(std::string_view covers_dir, std::string_view requested);

// An open cover file, owning its descriptor.
class CoverFile {
 public:
  CoverFile() = default;
  CoverFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  CoverFile(CoverFile&& other) noexcept;
  CoverFile& operator=(CoverFile&& other) noexcept;
  CoverFile(const CoverFile&) = delete;
  CoverFile& operator=(const CoverFile&) = delete;
  ~CoverFile();

  std::uint64_t size() const { return size_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() noexcept;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct CoverOpening {
  CoverAccess access;
  CoverFile file;  // open when Allowed
};

// Opens `name` in `covers_dir`: refused when it is a link, not a regular file, larger than
// `cap` or not readable; not found when it (or the folder) does not exist. Never blocks on a
// FIFO or a device.
CoverOpening open_cover(const std::string& covers_dir, const std::string& name, std::uint64_t cap = cover_size_cap);

// The MIME type a cover is served with, from its file name.
std::string cover_mime(std::string_view path);

}  // namespace orvalin
