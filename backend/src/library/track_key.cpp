#include "library/track_key.hpp"

#include <cstring>

#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

// Byte b (0x80-0xFF) <-> U+10FE00 + b, whose UTF-8 is F4 8F BA|BB xx. Plane 16's private use
// area: no script, no font and no tool puts it in file names, and none of it is a noncharacter.
constexpr unsigned char kLead0 = 0xF4, kLead1 = 0x8F;

void append_escape(std::string& out, unsigned char byte) {
  out.push_back(static_cast<char>(kLead0));
  out.push_back(static_cast<char>(kLead1));
  out.push_back(static_cast<char>(0xB8 | (byte >> 6)));
  out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
}

// Whether the four bytes at `p` are one code point of the escape block.
bool is_escape(const unsigned char* p, std::size_t left) {
  return left >= 4 && p[0] == kLead0 && p[1] == kLead1 && (p[2] == 0xBA || p[2] == 0xBB);
}

// Valid text, copied but for genuine code points of the escape block.
void append_valid(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const void* found = std::memchr(p, kLead0, left);
    const std::size_t plain = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - p) : left;
    out.append(reinterpret_cast<const char*>(p), plain);
    p += plain, left -= plain;
    if (left == 0) break;
    if (is_escape(p, left)) {
      for (int i = 0; i < 4; ++i) append_escape(out, p[i]);
      p += 4, left -= 4;
    } else {
      out.push_back(static_cast<char>(*p));
      ++p, --left;
    }
  }
}

bool is_walkable(std::string_view relative_path) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = relative_path.find('/', start);
    const auto part = relative_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string key_from_relative_path(std::string_view relative_path) {
  std::string key;
  key.reserve(relative_path.size());
  while (!relative_path.empty()) {
    const std::size_t valid = json::valid_utf8_prefix(relative_path);
    append_valid(key, relative_path.substr(0, valid));
    relative_path.remove_prefix(valid);
    if (relative_path.empty()) break;
    append_escape(key, static_cast<unsigned char>(relative_path.front()));
    relative_path.remove_prefix(1);
  }
  return key;
}

std::optional<std::string> relative_path_from_key(std::string_view key) {
  if (!json::is_valid_utf8(key)) return std::nullopt;
  std::string path;
  path.reserve(key.size());
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t left = key.size();
  while (left > 0) {
    if (is_escape(p, left)) {
      path.push_back(static_cast<char>(((p[2] & 0x03) << 6) | (p[3] & 0x3F)));
      p += 4, left -= 4;
    } else {
      path.push_back(static_cast<char>(*p));
      ++p, --left;
    }
  }
  // Escapes of bytes that make valid text together are no name's key: two keys would share a file.
  if (key_from_relative_path(path) != key || !is_walkable(path)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> music_file_from_key(const std::filesystem::path& music_folder, std::string_view key) {
  auto relative = relative_path_from_key(key);
  if (!relative) return std::nullopt;
  return music_folder / std::move(*relative);
}

}  // namespace orvalin
