/*
 * Builds the error texts: the detail is fixed when the error is made, and the prefix for its kind
 * is added only by display().
 */
#include "core/app_error.hpp"

#include <cstring>

namespace orvalin {

std::string describe_os_error(int errno_value) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errno_value, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errno_value) + ")";
}

AppError AppError::io(std::error_code code) {
  // Only these two categories carry errno values here; the number of another category would get an
  // unrelated system text, so its own message is used.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return io(describe_os_error(code.value()));
  }
  return io(code.message());
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Io: return "io error: " + detail_;
    case Kind::Json: return "json error: " + detail_;
    case Kind::Shell: return "shell error: " + detail_;
    case Kind::Network: return "errore di rete: " + detail_;
    case Kind::NoMusicFolder: return "nessuna cartella musica configurata";
    case Kind::MaxRequired: return "max_required";
    case Kind::Message: return detail_;
  }
  return detail_;
}

}  // namespace orvalin
