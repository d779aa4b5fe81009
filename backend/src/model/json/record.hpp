/*
 * Turns a table of member pointers into the parsing, checking and writing of one record type.
 * Codec<T> at the end forwards each call to the table that describe() returns, and the table hands
 * every member to the Codec of that member's own type, so records nest through the same path.
 * Members absent from the input take their fallback or fail the read. Broken record rules are
 * thrown without a position, which read() adds on the way out. Members are stored as they are
 * read, so a failed read can leave the output partly changed.
 */
#pragma once
// Records are described by a field table; reading (object and array form), the messages and
// writing all come from here. A record type T provides, found by argument-dependent lookup:
//
//   inline const auto& describe(json::Tag<T>) {
//     static const auto type = json::record<T>("T", json::field("a", &T::a), ...);
//     return type;
//   }
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "model/json/codec.hpp"

namespace orvalin::json {

// Empty, so describe() overloads can be chosen without building a T; argument-dependent lookup
// also searches the namespace of T, because T is a template argument here.
template <class T>
struct Tag {};

// What a field does when its key is absent from an object.
enum class Missing {
  Required,  // the read fails with "missing field"
  Null,      // the field becomes null (still required in the array form)
  Default,   // the declared default (may also be left off the end of the array form)
};

template <class M>
struct WithDefault {
  M value;
};
template <class M>
WithDefault<std::decay_t<M>> with_default(M&& value) {
  return {std::forward<M>(value)};
}
// Picks the field() overload whose fallback is M{}, so the caller need not spell out an empty
// value.
struct ValueInitialized {};
inline ValueInitialized with_default() { return {}; }

template <class C, class M>
struct Field {
  using Member = M;
  // Not owned: the characters must outlive the table, as a string literal does.
  std::string_view name;
  M C::*member;
  Missing missing;
  // Copied into the member when the input leaves it out; never read for a Required field.
  M fallback{};
};

template <class>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Required, or null when missing for an optional member.
template <class C, class M>
Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, is_optional<M>::value ? Missing::Null : Missing::Required, M{}};
}
// The explicit M(...) conversion lets the default have another type than the member:
// with_default("x") holds a const char* and can still fill a std::string.
template <class C, class M, class D>
Field<C, M> field(std::string_view name, M C::*member, WithDefault<D> fallback) {
  return {name, member, Missing::Default, M(std::move(fallback.value))};
}
template <class C, class M>
Field<C, M> field(std::string_view name, M C::*member, ValueInitialized) {
  return {name, member, Missing::Default, M{}};
}

template <class T, class... F>
class RecordType {
 public:
  static constexpr std::size_t size = sizeof...(F);

  // Members initialize in declaration order, which matters twice: array_expectation_ is built from
  // the finished expectation_, and names_ copies the names before fields_ moves the fields away.
  // Two fields under the name "T" give "struct T with 2 elements".
  RecordType(std::string_view name, F... fields)
      : expectation_("struct " + std::string(name)),
        array_expectation_(expectation_ + " with " + std::to_string(size) +
                           (size == 1 ? " element" : " elements")),
        names_{fields.name...},
        fields_(std::move(fields)...) {}

  const std::string& expectation() const { return expectation_; }
  const std::string& array_expectation() const { return array_expectation_; }

  void read(Reader& r, T& out) const {
    const int c = r.peek_token();
    if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
    if (c == '{') {
      r.enter();
      r.bump();
      try {
        read_members(r, out);
      } catch (ReadFailure& f) {
        // A nested record has already placed its own failure, so outer records pass it on
        // unchanged and the innermost position survives.
        if (!f.positioned) {
          r.end_object_after_failure();
          r.place(f);
        }
        throw;
      }
      r.end_object();
      r.leave();
    } else if (c == '[') {
      r.enter();
      r.bump();
      try {
        read_elements(r, out);
      } catch (ReadFailure& f) {
        if (!f.positioned) {
          r.end_array_after_failure();
          r.place(f);
        }
        throw;
      }
      // read_elements stops after the last field without looking for more, so surplus elements are
      // still unread here.
      r.end_array();
      r.leave();
    } else {
      r.fail_invalid_type(expectation_);
    }
  }

  // From a DOM value (command arguments): no duplicates can remain, and an array longer
  // than the record fails with "fewer elements in array".
  void from_value(const Value& v, T& out) const {
    if (v.is_object()) {
      std::array<bool, size> seen{};
      for (const auto& member : v.as_object()) {
        const std::size_t i = match(member.first);
        // Unknown keys are ignored, as in read_members.
        if (i == size) continue;
        with_field(i, [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::Member;
          Codec<M>::from_value(member.second, out.*(f.member));
        });
        seen[i] = true;
      }
      fill_missing(seen, out);
    } else if (v.is_array()) {
      const auto& items = v.as_array();
      for (std::size_t i = 0; i < size; ++i) {
        if (i >= items.size()) {
          fill_array_tail(i, out);
          break;
        }
        with_field(i, [&](const auto& f) {
          using M = typename std::decay_t<decltype(f)>::Member;
          Codec<M>::from_value(items[i], out.*(f.member));
        });
      }
      // Checked after the conversions, so a bad element among the first `size` is reported before
      // the length.
      if (items.size() > size) {
        fail_unpositioned("invalid length " + std::to_string(items.size()) +
                          ", expected fewer elements in array");
      }
    } else {
      fail_value_type(v, expectation_);
    }
  }

  // Writes the object form with every field in table order, including those equal to their
  // default; the comma fold guarantees that order.
  void write(Writer& w, const T& value) const {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.name), Codec<typename std::decay_t<decltype(f)>::Member>::write(w, value.*(f.member))),
           ...);
        },
        fields_);
    w.end_object();
  }

 private:
  // Returns `size` for an unknown key, which callers must test before using the result as an
  // index.
  std::size_t match(std::string_view key) const {
    for (std::size_t i = 0; i < size; ++i) {
      if (names_[i] == key) return i;
    }
    return size;
  }

  template <class Fn>
  void with_field(std::size_t index, Fn&& fn) const {
    with_field_impl(index, fn, std::index_sequence_for<F...>{});
  }
  template <class Fn, std::size_t... I>
  void with_field_impl(std::size_t index, Fn& fn, std::index_sequence<I...>) const {
    (void)((index == I && (fn(std::get<I>(fields_)), true)) || ...);
  }

  void read_members(Reader& r, T& out) const {
    std::array<bool, size> seen{};
    bool first = true;
    std::string scratch;
    // May point into scratch, so it is used only before the value is read and the next key
    // replaces it.
    std::string_view key;
    while (r.next_key(first, key, scratch)) {
      const std::size_t i = match(key);
      if (i == size) {
        r.object_colon();
        r.skip_value();
        continue;
      }
      // Tested before the colon and value are consumed, so the first value is not overwritten.
      // Only known keys are tracked; a repeated unknown key is just skipped again.
      if (seen[i]) fail_unpositioned("duplicate field `" + std::string(key) + "`");
      r.object_colon();
      with_field(i, [&](const auto& f) {
        using M = typename std::decay_t<decltype(f)>::Member;
        Codec<M>::read(r, out.*(f.member));
      });
      seen[i] = true;
    }
    fill_missing(seen, out);
  }

  void read_elements(Reader& r, T& out) const {
    bool first = true;
    for (std::size_t i = 0; i < size; ++i) {
      if (!r.next_element(first)) {
        fill_array_tail(i, out);
        return;
      }
      with_field(i, [&](const auto& f) {
        using M = typename std::decay_t<decltype(f)>::Member;
        Codec<M>::read(r, out.*(f.member));
      });
    }
  }

  void fill_missing(const std::array<bool, size>& seen, T& out) const {
    // Goes in table order, so with several required fields absent the message names the first one
    // declared.
    for (std::size_t i = 0; i < size; ++i) {
      if (seen[i]) continue;
      with_field(i, [&](const auto& f) {
        switch (f.missing) {
          case Missing::Required:
            // Does not fall through to the next case, since fail_unpositioned never returns.
            fail_unpositioned("missing field `" + std::string(f.name) + "`");
          case Missing::Null:
          case Missing::Default:
            out.*(f.member) = f.fallback;
        }
      });
    }
  }

  // The array ended before field `from`: declared defaults fill in, anything else is too short.
  void fill_array_tail(std::size_t from, T& out) const {
    for (std::size_t i = from; i < size; ++i) {
      with_field(i, [&](const auto& f) {
        if (f.missing != Missing::Default) {
          // Reports the index of the first field without a default, which can exceed the element
          // count: with three fields of which only the second has a default, a one-element array
          // fills field 1 and fails with "invalid length 2". Optional fields declared without a
          // default fail here too.
          fail_unpositioned("invalid length " + std::to_string(i) + ", expected " + array_expectation_);
        }
        out.*(f.member) = f.fallback;
      });
    }
  }

  std::string expectation_;
  std::string array_expectation_;
  std::array<std::string_view, size> names_;
  std::tuple<F...> fields_;
};

// T is named by the caller, since no argument need reveal it when there are no fields; F is
// deduced.
template <class T, class... F>
RecordType<T, F...> record(std::string_view name, F... fields) {
  return RecordType<T, F...>(name, std::move(fields)...);
}

// Holds when a describe() overload accepts Tag<T>, which is what selects the Codec below.
template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <Described T>
struct Codec<T> {
  static void read(Reader& r, T& out) { describe(Tag<T>{}).read(r, out); }
  static void from_value(const Value& v, T& out) { describe(Tag<T>{}).from_value(v, out); }
  static void write(Writer& w, const T& v) { describe(Tag<T>{}).write(w, v); }
};

}  // namespace orvalin::json
