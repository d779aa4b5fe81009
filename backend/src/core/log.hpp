#pragma once
// Logging facade: code logs records with a level and a target ("app_lib::library::scan");
// the sinks (standard output, the log file) are installed at set-up, and tests capture records.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalin::log {

enum class Level { Error, Warn, Info, Debug };

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// Control characters of the message are escaped (a line break as "\n", others as "\xHH"), so
// that a logged value can never forge a line of its own; records and sinks see the escaped text.
void write(Level level, std::string_view target, std::string message);
inline void error(std::string_view target, std::string message) { write(Level::Error, target, std::move(message)); }
inline void warn(std::string_view target, std::string message) { write(Level::Warn, target, std::move(message)); }
inline void info(std::string_view target, std::string message) { write(Level::Info, target, std::move(message)); }

// Receives every record while alive (records are still passed to the installed sinks).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // Records of one target, in order.
  std::vector<Record> of(std::string_view target) const;

 struct Impl;

 private:
  Impl* impl_;
};

}  // namespace orvalin::log
