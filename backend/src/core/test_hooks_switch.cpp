/*
 * Reads the environment on each call; unset, empty or "true" all mean off.
 */
#include "core/test_hooks_switch.hpp"

#include <cstdlib>
#include <string_view>

namespace orvalin {

bool test_hooks_enabled() {
  const char* value = std::getenv("ORVALIN_TEST_HOOKS");
  return value && std::string_view(value) == "1";
}

}  // namespace orvalin
