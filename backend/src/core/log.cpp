#include "core/log.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <mutex>

#include <spdlog/spdlog.h>

#include "model/json/utf8.hpp"

namespace orvalin::log {

struct Capture::Impl {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

namespace {

std::mutex captures_mutex;
std::vector<Capture::Impl*>& captures() {
  static std::vector<Capture::Impl*> list;
  return list;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
  }
  return spdlog::level::info;
}

// Line breaks of every kind (C0, C1, U+2028, U+2029) and bytes that are not UTF-8 are written as
// escapes, so a log line is one line of valid text whatever a server or a file name put into it.
std::string escape_controls(std::string text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return text;
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [](std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  std::string out;
  out.reserve(text.size() + 8);
  const std::string_view all(text);
  for (std::size_t i = 0; i < all.size();) {
    const auto c = static_cast<unsigned char>(all[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += all[i++];
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c < 0x80) {
      out += "\\x", hex(out, c, 2), ++i;
    } else if (const std::size_t n = json::utf8_sequence_length(all.substr(i)); n == 0) {
      out += "\\x", hex(out, c, 2), ++i;
    } else {
      const std::uint32_t cp = json::decode_utf8_sequence(all.substr(i, n));
      if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029) out += "\\u", hex(out, cp, 4);
      else out.append(all.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

void write(Level level, std::string_view target, std::string message) {
  // What a server or a file name puts into a message must not start a line of its own.
  message = escape_controls(std::move(message));
  {
    std::lock_guard lock(captures_mutex);
    for (auto* c : captures()) {
      std::lock_guard inner(c->mutex);
      c->records.push_back(Record{level, std::string(target), message});
    }
  }
  try {
    spdlog::default_logger_raw()->log(spdlog::source_loc{}, to_spdlog(level), "[{}] {}", target, message);
  } catch (...) {
    // A failing sink must never take the caller down.
  }
}

Capture::Capture() : impl_(new Impl) {
  std::lock_guard lock(captures_mutex);
  captures().push_back(impl_);
}

Capture::~Capture() {
  {
    std::lock_guard lock(captures_mutex);
    auto& list = captures();
    list.erase(std::remove(list.begin(), list.end(), impl_), list.end());
  }
  delete impl_;
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

std::vector<Record> Capture::of(std::string_view target) const {
  std::vector<Record> out;
  for (auto& r : records()) {
    if (r.target == target) out.push_back(r);
  }
  return out;
}

}  // namespace orvalin::log
