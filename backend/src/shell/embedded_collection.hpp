#pragma once
// A set of files compiled into the program by orv_embed_assets, each Brotli-compressed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalin {

struct EmbeddedFile {
  const char* key;   // "/index.html"
  const char* mime;  // "text/html"
  const unsigned char* data;
  std::size_t compressed_size;
  std::size_t size;
};

struct EmbeddedCollection {
  const EmbeddedFile* files;
  std::size_t count;
  const unsigned short* slots;  // open addressing; 0 = empty, else file index + 1
  std::size_t slot_count;       // a power of two

  const EmbeddedFile* find(std::string_view key) const noexcept;
  std::vector<std::string_view> keys() const;
};

// The bytes of one file, decompressed into a buffer of its own; nullopt if the stream is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

}  // namespace orvalin
