#pragma once
#include <cstdint>
#include <string_view>

namespace orvalin {

// SipHash-1-3 with both key words zero, fed a stream of bytes.
class SipHasher13 {
 public:
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;   // bytes not yet forming a whole block, little-endian
  unsigned tail_len_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace orvalin
