#include "core/log.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/spdlog.h>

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

std::string escape_controls(std::string text) {
  const auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  if (std::none_of(text.begin(), text.end(), [&](char c) { return is_control(static_cast<unsigned char>(c)); })) {
    return text;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_control(c)) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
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
