#pragma once
// The 60 commands as data: each row names its mode and the sources its body reads, in reading
// order; `bind` attaches the body that a subsystem provides.
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatch/call.hpp"
#include "core/dispatch/state_registry.hpp"

namespace orvalin {

enum class Mode { Inline, Task };

enum class ArgType { String, Bool, U32, U64, F64, F32, StringList, Regolazioni, OptionalJson };

struct Source {
  enum class Kind { App, State, Arg };
  Kind kind = Kind::App;
  std::string_view key;            // the state's key ("player") or the argument's camelCase key
  ArgType type = ArgType::String;  // arguments only

  bool operator==(const Source&) const = default;
};

constexpr Source app_source() { return {Source::Kind::App, {}, ArgType::String}; }
constexpr Source state_source(std::string_view key) { return {Source::Kind::State, key, ArgType::String}; }
constexpr Source arg_source(std::string_view key, ArgType type) { return {Source::Kind::Arg, key, type}; }

std::string_view to_string(Mode mode);
std::string_view to_string(ArgType type);
std::string to_string(const Source& source);

// What a bound body gets from the dispatcher for one call.
struct Invocation {
  std::string_view command;
  const Payload& payload;
  const AppHandle& app;
  const StateRegistry& states;
  Responder& responder;
};

// Reads the sources, runs the body and answers through the responder.
using Body = std::function<void(Invocation&)>;

struct CommandRow {
  std::string_view name;
  Mode mode = Mode::Inline;
  std::vector<Source> sources;
  Body body;  // empty until a subsystem binds it
};

// A body whose parameters do not match its row. Bindings happen at start-up, so any test that
// assembles the program finds it.
struct BindingError : std::logic_error {
  using std::logic_error::logic_error;
};

class CommandTable {
 public:
  // The program's 60 rows, without bodies.
  static CommandTable standard();

  explicit CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {}

  // Byte-for-byte match.
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

  // Binds `body` to the row `name`. The body's parameters are the row's sources in order:
  // `const AppHandle&` for the app, a reference to the state's type for managed state, and
  // for page arguments std::string, bool, std::uint32_t, std::uint64_t, double, float,
  // std::vector<std::string>, Regolazioni or std::optional<json::Value> (by value or const
  // reference). It returns void (null), a value, AppResult<T> (failing with the display text)
  // or Expected<T, std::string> (failing with the plain text).
  template <class F>
  void bind(std::string_view name, F body);

 private:
  CommandRow& row_for_binding(std::string_view name);
  void check_state_type(std::string_view command, std::string_view key, std::type_index type);

  std::vector<CommandRow> rows_;
  std::map<std::string_view, std::type_index> state_types_;
};

}  // namespace orvalin

#include "core/dispatch/binding.hpp"
