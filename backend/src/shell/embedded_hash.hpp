#pragma once
// The key hash shared by the build-time embedder and the run-time lookup: both sides must agree.
#include <cstdint>
#include <string_view>

namespace orvalin {

constexpr std::uint64_t embedded_hash(std::string_view key) noexcept {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace orvalin
