#include "shell/cover_scope.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace orvalin {
namespace {

struct FreeDeleter {
  void operator()(char* p) const noexcept { std::free(p); }
};

// realpath(3); empty when the path cannot be resolved (missing, unreadable, too long).
std::string canonical(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string{};
}

std::string lower_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

CoverDecision check_cover_path(std::string_view covers_dir, std::string_view requested) {
  if (requested.empty() || requested.front() != '/' || requested.find('\0') != std::string_view::npos ||
      covers_dir.empty() || covers_dir.find('\0') != std::string_view::npos) {
    return {CoverAccess::Refused, {}};
  }
  const std::string file = canonical(std::string(requested));
  if (file.empty()) {
    return {errno == EACCES ? CoverAccess::Refused : CoverAccess::NotFound, {}};
  }
  const std::string dir = canonical(std::string(covers_dir));
  const auto slash = file.rfind('/');
  if (dir.empty() || slash == std::string::npos || file.compare(0, slash, dir) != 0 || slash != dir.size()) {
    return {CoverAccess::Refused, {}};
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {CoverAccess::NotFound, {}};
  if (!S_ISREG(st.st_mode)) return {CoverAccess::Refused, {}};
  return {CoverAccess::Allowed, file};
}

std::string cover_mime(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  return "application/octet-stream";
}

}  // namespace orvalin
