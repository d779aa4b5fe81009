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

}  // namespace

void write(Level level, std::string_view target, std::string message) {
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
