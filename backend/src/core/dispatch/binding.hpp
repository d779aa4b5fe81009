/*
 * Work is split between binding and calling. At binding, the parameter types of a body are reduced
 * to Shapes, checked against the row, and built into a Body that owns the callable and a copy of
 * the row's sources. At each call that Body fills one holder per parameter, then unwraps the
 * holders into the arguments and sends the result to the responder. Parameters and sources are
 * paired by position, so both must be in the same order.
 */
#pragma once
// How `CommandTable::bind` turns a typed body into a row's body: the parameters say what is
// read, the row says from where; the result type says how the call is answered.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "core/dispatch/arguments.hpp"
#include "core/dispatch/command_table.hpp"
#include "model/json/json.hpp"
#include "model/records/settings.hpp"

namespace orvalin::binding {

// A type without a specialisation below is no page argument, and Param then treats it as managed
// state. A new argument type needs its entry here.
template <class V>
struct ArgTypeOf : std::false_type {};
template <ArgType T>
struct Known : std::true_type {
  static constexpr ArgType type = T;
};
template <> struct ArgTypeOf<std::string> : Known<ArgType::String> {};
template <> struct ArgTypeOf<bool> : Known<ArgType::Bool> {};
template <> struct ArgTypeOf<std::uint32_t> : Known<ArgType::U32> {};
template <> struct ArgTypeOf<std::uint64_t> : Known<ArgType::U64> {};
template <> struct ArgTypeOf<double> : Known<ArgType::F64> {};
template <> struct ArgTypeOf<float> : Known<ArgType::F32> {};
template <> struct ArgTypeOf<std::vector<std::string>> : Known<ArgType::StringList> {};
template <> struct ArgTypeOf<Regolazioni> : Known<ArgType::Regolazioni> {};
template <> struct ArgTypeOf<std::optional<json::Value>> : Known<ArgType::OptionalJson> {};

// Sorts a parameter into handle, argument or state and picks what is held for it during the call:
// a pointer to the handle, the argument's own value, or a shared_ptr that keeps the state alive
// while the body runs.
template <class P>
struct Param {
  using V = std::remove_cvref_t<P>;
  static constexpr bool is_app = std::is_same_v<V, AppHandle>;
  static constexpr bool is_arg = ArgTypeOf<V>::value;
  static constexpr bool is_state = !is_app && !is_arg;
  static_assert(!is_app || std::is_same_v<P, const AppHandle&> || std::is_same_v<P, AppHandle>,
                "the application handle is taken as const AppHandle&");
  // The value is passed on as an rvalue, which a non-const lvalue reference could not bind to.
  static_assert(!is_arg || !std::is_lvalue_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>,
                "a page argument is taken by value or by const reference");
  // Also catches unlisted argument types: an `int` taken by value counts as state and stops here
  // at compile time.
  static_assert(!is_state || (std::is_lvalue_reference_v<P> && std::is_class_v<V>),
                "managed state is taken by reference to its type");
  using Holder = std::conditional_t<is_app, const AppHandle*, std::conditional_t<is_arg, V, std::shared_ptr<V>>>;
};

// The parameter list of a lambda, a function object or a function pointer.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
// Only const call operators are matched, so a `mutable` lambda does not compile; the body is
// stored const and may run in two calls at once.
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

// `type` has meaning only for an argument and `state` only for managed state; shape_of puts
// placeholders in the others.
struct Shape {
  Source::Kind kind;
  ArgType type;
  std::type_index state;
};

template <class P>
Shape shape_of() {
  using T = Param<P>;
  if constexpr (T::is_app) return {Source::Kind::App, ArgType::String, typeid(void)};
  else if constexpr (T::is_arg) return {Source::Kind::Arg, ArgTypeOf<typename T::V>::type, typeid(void)};
  else return {Source::Kind::State, ArgType::String, typeid(typename T::V)};
}

// The pointer serves only to deduce P; callers pass null and it is never dereferenced.
template <class... P>
std::vector<Shape> shapes_of(std::tuple<P...>*) {
  return {shape_of<P>()...};
}

template <class T>
struct ExpectedTraits : std::false_type {};
template <class T, class E>
struct ExpectedTraits<Expected<T, E>> : std::true_type {
  using Value = T;
  using Error = E;
};

inline std::string error_text(const AppError& e) { return e.display(); }
inline std::string error_text(const std::string& e) { return e; }

template <class T>
std::string result_json(const T& value) {
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::monostate>) return "null";
  else return json::write_compact(value);
}

// A failed Expected is answered through err, a void success with "null", and any other value with
// its JSON. A body that returns a plain value cannot report failure this way.
template <class R>
void answer(Responder& responder, R&& result) {
  using D = std::remove_cvref_t<R>;
  if constexpr (ExpectedTraits<D>::value) {
    static_assert(std::is_same_v<typename ExpectedTraits<D>::Error, AppError> ||
                      std::is_same_v<typename ExpectedTraits<D>::Error, std::string>,
                  "a body fails with an AppError or a plain text");
    if (!result) {
      responder.err(error_text(result.error()));
    } else if constexpr (std::is_void_v<typename ExpectedTraits<D>::Value>) {
      responder.ok("null");
    } else {
      responder.ok(result_json(*result));
    }
  } else {
    responder.ok(result_json(result));
  }
}

// On true `out` is filled; on false `rejection` holds the full text for the page and `out` stays
// empty.
template <class P>
bool read_source(const Invocation& inv, const Source& source, std::optional<typename Param<P>::Holder>& out,
                 std::string& rejection) {
  using T = Param<P>;
  if constexpr (T::is_app) {
    out = &inv.app;
    return true;
  } else if constexpr (T::is_state) {
    // The cast is unchecked: it relies on the state found under a type's typeid being of that very
    // type. A null result stays null and becomes the rejection below.
    auto value = std::static_pointer_cast<typename T::V>(inv.states.find(typeid(typename T::V)));
    if (!value) {
      rejection = reject::state_not_managed(source.key, inv.command);
      return false;
    }
    out = std::move(value);
    return true;
  } else {
    auto value = read_argument<typename T::V>(inv.payload, inv.command, source.key);
    if (!value) {
      rejection = std::move(value.error());
      return false;
    }
    // For an absent optional argument this stores an empty inner optional in a filled outer one,
    // so invoke can still dereference the holder.
    out = std::move(*value);
    return true;
  }
}

// Arguments are moved out, so each holder may be unwrapped only once; the handle and state are
// handed over as references to the shared object.
template <class P, class H>
decltype(auto) unwrap(H& holder) {
  if constexpr (Param<P>::is_arg) return std::move(holder);
  else return *holder;
}

// Reads every source in order (the first failure is the answer and nothing runs), then runs
// the body and answers with its result.
template <class F, class... P, std::size_t... I>
void invoke(const F& body, Invocation& inv, const std::vector<Source>& sources, std::tuple<P...>*,
            std::index_sequence<I...>) {
  // The optionals let every holder start empty, whether or not its type has a default constructor.
  std::tuple<std::optional<typename Param<P>::Holder>...> holders;
  std::string rejection;
  // The fold runs left to right and stops at the first false: if the second of three sources
  // fails, the third is not read. With no parameters it is true.
  const bool read = (read_source<P>(inv, sources[I], std::get<I>(holders), rejection) && ...);
  if (!read) {
    inv.responder.err(std::move(rejection));
    return;
  }
  using R = std::invoke_result_t<const F&, P...>;
  if constexpr (std::is_void_v<R>) {
    body(unwrap<P>(*std::get<I>(holders))...);
    inv.responder.ok("null");
  } else {
    answer(inv.responder, body(unwrap<P>(*std::get<I>(holders))...));
  }
}

// The sources are copied into the closure, so a later change to the row does not reach a body
// already bound.
template <class F, class... P>
Body make_body(F body, std::vector<Source> sources, std::tuple<P...>*) {
  // Shared so that the row's std::function stays copyable whatever the body captures; const
  // because two calls of one task command may run at once.
  auto fn = std::make_shared<const F>(std::move(body));
  return [fn, sources = std::move(sources)](Invocation& inv) {
    invoke(*fn, inv, sources, static_cast<std::tuple<P...>*>(nullptr), std::index_sequence_for<P...>{});
  };
}

// Why the shapes do not fit the row, or empty when they do.
std::string mismatch(const CommandRow& row, const std::vector<Shape>& shapes);

}  // namespace orvalin::binding

namespace orvalin {

// The body is stored last, so a mismatch throws before row.body is assigned. The loop indexes
// row.sources by parameter and therefore must come after the mismatch check.
template <class F>
void CommandTable::bind(std::string_view name, F body) {
  using Params = typename binding::Signature<F>::Params;
  CommandRow& row = row_for_binding(name);
  const std::vector<binding::Shape> shapes = binding::shapes_of(static_cast<Params*>(nullptr));
  if (std::string why = binding::mismatch(row, shapes); !why.empty()) throw BindingError(why);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].kind == Source::Kind::State) check_state_type(row.name, row.sources[i].key, shapes[i].state);
  }
  row.body = binding::make_body(std::move(body), row.sources, static_cast<Params*>(nullptr));
}

}  // namespace orvalin
