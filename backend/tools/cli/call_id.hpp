#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvalin::cli {

// The compact JSON of the "id" member of an input line, found from the start of the text alone,
// so that a line that is cut short, or not valid JSON after that member, can still be answered.
// Nothing when the text does not begin as an object or breaks off before a whole id.
std::optional<std::string> find_call_id(std::string_view text);

}  // namespace orvalin::cli
