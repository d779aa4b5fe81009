#pragma once
// File names and tag texts are bytes; what goes into JSON must be UTF-8.
#include "model/json/utf8.hpp"

namespace orvalin {

using json::lossy_utf8;

}  // namespace orvalin
