#pragma once
#include <string>
#include <string_view>

namespace orvalin {

// File names and tag texts are bytes; what goes into JSON must be UTF-8. Every maximal
// invalid subsequence becomes one U+FFFD, valid text passes unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace orvalin
