#pragma once
// The error of every command that can fail; the page recognises its kind by the display text.
#include <string>
#include <system_error>
#include <variant>

#include "model/expected.hpp"
#include "model/json/error.hpp"

namespace orvalin {

class AppError {
 public:
  enum class Kind { Io, Json, Shell, Network, NoMusicFolder, MaxRequired, Message };

  // An empty Message; lets AppResult<void> hold its error slot.
  AppError() : AppError(Kind::Message, {}) {}

  static AppError io(std::string description) { return {Kind::Io, std::move(description)}; }
  // The system's description of an errno value, e.g. "Permission denied (os error 13)".
  static AppError io(std::error_code code);
  static AppError json(const json::Error& e) { return {Kind::Json, e.to_string()}; }
  static AppError json(std::string message) { return {Kind::Json, std::move(message)}; }
  static AppError shell(std::string text) { return {Kind::Shell, std::move(text)}; }
  static AppError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static AppError no_music_folder() { return {Kind::NoMusicFolder, {}}; }
  static AppError max_required() { return {Kind::MaxRequired, {}}; }
  static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // What the variant carries (the description, the text), without the prefix.
  const std::string& detail() const noexcept { return detail_; }
  // The text the page receives.
  std::string display() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using AppResult = Expected<T, AppError>;

// "Permission denied (os error 13)": the system's wording and number, no paths.
std::string describe_os_error(int errno_value);

}  // namespace orvalin
