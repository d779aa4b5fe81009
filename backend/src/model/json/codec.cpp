/*
 * Reads JSON into a DOM value and writes it back, and holds the number checks and type messages
 * that the typed codecs share. read_value picks a branch from the next token and recurses for each
 * nested element, taking syntax checks from the reader; write_value walks the same tree into the
 * writer. Failures leave as exceptions: those found on a text carry its position, while those
 * found on a DOM value or a finished number have none.
 */
#include "model/json/codec.hpp"

#include <unordered_map>

#include "model/json/number_format.hpp"

namespace orvalin::json {

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Kind::Float: return "floating point `" + format_f64(v.as_float()) + "`";
    case Value::Kind::String: return describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "null";
}

void fail_value_type(const Value& v, std::string_view expected) {
  fail_unpositioned(invalid_type(describe_value(v), expected));
}

// Returns only for a token that starts like a number; the end of the input is told apart from a
// value of another type, which the reader names in its message.
Number read_number_token(Reader& r, std::string_view expected) {
  const int c = r.peek_token();
  if (c == Reader::kEnd) r.fail_peek("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) return r.read_number();
  r.fail_invalid_type(expected);
}

Number number_of(const Value& v, std::string_view expected) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::UInt: n.kind = Number::Kind::UInt; n.u = v.as_uint(); return n;
    case Value::Kind::Int: n.kind = Number::Kind::Int; n.i = v.as_int(); return n;
    case Value::Kind::Float: n.kind = Number::Kind::Float; n.f = v.as_float(); return n;
    default: fail_value_type(v, expected);
  }
}

// The kind decides the message before the size does: for a maximum of 4294967295, 1.0 is an
// invalid type although whole, while -1 and 4294967296 are invalid values.
std::uint64_t unsigned_from(const Number& n, std::uint64_t max, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::Float: fail_unpositioned(invalid_type(describe_number(n), expected));
    case Number::Kind::Int: fail_unpositioned(invalid_value(describe_number(n), expected));
    case Number::Kind::UInt: break;
  }
  if (n.u > max) fail_unpositioned(invalid_value(describe_number(n), expected));
  return n.u;
}

namespace {

Value value_of(const Number& n) {
  switch (n.kind) {
    case Number::Kind::UInt: return Value(n.u);
    case Number::Kind::Int: return Value(n.i);
    case Number::Kind::Float: break;
  }
  return Value(n.f);
}

}  // namespace

void read_value(Reader& r, Value& out) {
  const int c = r.peek_token();
  switch (c) {
    case Reader::kEnd: r.fail_peek("EOF while parsing a value");
    case 'n': r.bump(); r.read_ident("ull"); out = Value(); return;
    case 't': r.bump(); r.read_ident("rue"); out = Value(true); return;
    case 'f': r.bump(); r.read_ident("alse"); out = Value(false); return;
    case '"': {
      r.bump();
      std::string scratch;
      const std::string_view s = r.read_string(scratch);
      out = Value(std::string(s));
      return;
    }
    case '[': {
      r.enter();
      r.bump();
      Value::Array items;
      bool first = true;
      while (r.next_element(first)) {
        // The slot is added first and filled in place; the nested call has its own items, so the
        // reference stays valid.
        items.emplace_back();
        read_value(r, items.back());
      }
      r.end_array();
      r.leave();
      out = Value(std::move(items));
      return;
    }
    case '{': {
      r.enter();
      r.bump();
      Value::Object members;
      // Large objects get an index so that repeated keys stay cheap to find.
      std::unordered_map<std::string, std::size_t> index;
      bool first = true;
      std::string scratch;
      std::string_view key;
      while (r.next_key(first, key, scratch)) {
        std::string k(key);
        r.object_colon();
        Value v;
        read_value(r, v);
        // The size of members stands for not found, since no member has that index.
        std::size_t found = members.size();
        if (members.size() < 16) {
          for (std::size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == k) {
              found = i;
              break;
            }
          }
        } else {
          // Built once, when a key arrives with 16 members already held, from the members so far;
          // below that a linear scan does.
          if (index.empty()) {
            for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
          }
          auto it = index.find(k);
          if (it != index.end()) found = it->second;
        }
        if (found < members.size()) {
          // With {"a":1,"b":2,"a":3} the result is a=3, then b=2.
          members[found].second = std::move(v);
        } else {
          // Keeps the index in step once it exists; it must run before k is moved from on the next
          // line.
          if (!index.empty()) index.emplace(k, members.size());
          members.emplace_back(std::move(k), std::move(v));
        }
      }
      r.end_object();
      r.leave();
      out = Value(std::move(members));
      return;
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        out = value_of(r.read_number());
        return;
      }
      r.fail_peek("expected value");
  }
}

// Members go out in the order they are stored, so a DOM read and written again keeps its key
// order.
void write_value(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: w.null(); return;
    case Value::Kind::Bool: w.boolean(v.as_bool()); return;
    case Value::Kind::UInt: w.u64(v.as_uint()); return;
    case Value::Kind::Int: w.i64(v.as_int()); return;
    case Value::Kind::Float: w.f64(v.as_float()); return;
    case Value::Kind::String: w.string(v.as_string()); return;
    case Value::Kind::Array:
      w.begin_array();
      for (const Value& e : v.as_array()) write_value(w, e);
      w.end_array();
      return;
    case Value::Kind::Object:
      w.begin_object();
      for (const auto& [k, e] : v.as_object()) {
        w.key(k);
        write_value(w, e);
      }
      w.end_object();
      return;
  }
}

}  // namespace orvalin::json
