/*
 * Hashes a byte stream in eight-byte little-endian blocks. write first tops up the pending tail,
 * then runs the whole blocks, then keeps the leftover for the next call, so splitting the input
 * differently over calls gives the same hash. finish works on a copy of the state, so writing can
 * go on after it.
 */
#include "library/siphash.hpp"

#include <bit>
#include <cstring>

namespace orvalin {

namespace {

std::uint64_t load_le(const char* p) {
  std::uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
};

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
  State s{v0_, v1_, v2_, v3_ ^ block};
  s.round();
  v0_ = s.v0 ^ block, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  while (tail_len_ != 0 && i < bytes.size()) {
    // Without the unsigned cast a byte of 0x80 or more could sign-extend and set all the higher
    // bits of the tail.
    tail_ |= std::uint64_t{static_cast<unsigned char>(bytes[i++])} << (8 * tail_len_);
    if (++tail_len_ == 8) {
      compress(tail_);
      tail_ = 0, tail_len_ = 0;
    }
  }
  // The whole blocks, the bulk of a picture, with the state kept in registers.
  State s{v0_, v1_, v2_, v3_};
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t block = load_le(bytes.data() + i);
    s.v3 ^= block;
    s.round();
    s.v0 ^= block;
  }
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
  for (; i < bytes.size(); ++i) {
    tail_ |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * tail_len_++);
  }
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(value >> (8 * i));
  write(std::string_view(le, 8));
}

std::uint64_t SipHasher13::finish() const {
  // The length modulo 256 fills the top byte, above at most seven tail bytes: after "abc" the
  // block is 0x0300000000636261.
  const std::uint64_t last = ((length_ & 0xff) << 56) | tail_;
  State s{v0_, v1_, v2_, v3_ ^ last};
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round(), s.round(), s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace orvalin
