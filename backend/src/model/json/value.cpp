/*
 * Lookup and replacement both walk an object's member vector from the front, so each costs time in
 * proportion to its size and order survives an edit.
 */
#include "model/json/value.hpp"

namespace orvalin::json {

double Value::as_number() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    // Null, text and containers land here too, and as_float then throws std::bad_variant_access.
    default: return as_float();
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

void Value::set(std::string key, Value value) {
  auto& members = as_object();
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  // Appending may move the whole vector, so a pointer got earlier from find is no longer valid
  // after this.
  members.emplace_back(std::move(key), std::move(value));
}

}  // namespace orvalin::json
