/*
 * Looks up embedded files by key in a prebuilt hash table and unpacks them on demand; the table is
 * only read here.
 */
#include "shell/embedded_collection.hpp"

#include <brotli/decode.h>

#include <cstring>

#include "shell/embedded_hash.hpp"

namespace orvalin {

const EmbeddedFile* EmbeddedCollection::find(std::string_view key) const noexcept {
  if (slot_count == 0) return nullptr;
  const std::size_t mask = slot_count - 1;
  // Linear probing: with 8 slots the mask is 7, so a hash that masks to 7 tries slot 7, then 0.
  // The probe count ends the search when the table has no empty slot.
  for (std::size_t s = embedded_hash(key) & mask, probes = 0; probes < slot_count; s = (s + 1) & mask, ++probes) {
    const unsigned slot = slots[s];
    if (slot == 0) return nullptr;
    const EmbeddedFile& f = files[slot - 1];
    if (key == f.key) return &f;
  }
  return nullptr;
}

std::vector<std::string_view> EmbeddedCollection::keys() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(files[i].key);
  return out;
}

std::optional<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = file.size;
  // BrotliDecoderDecompress refuses a zero-sized output buffer pointer; give it one byte.
  uint8_t spare = 0;
  uint8_t* dest = file.size == 0 ? &spare : reinterpret_cast<uint8_t*>(out.data());
  if (file.size == 0) decoded = 1;
  if (BrotliDecoderDecompress(file.compressed_size, file.data, &decoded, dest) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  // decoded now holds the number of bytes written, so a stream shorter than the recorded size
  // fails too.
  if ((file.size == 0 && decoded != 0) || (file.size != 0 && decoded != file.size)) return std::nullopt;
  return out;
}

}  // namespace orvalin
