#include "net/fixed_addresses.hpp"

#ifdef ORVALIN_TEST_HOOKS
#include "core/test_hooks_switch.hpp"
#endif

#include <cstdlib>
#include <string_view>

namespace orvalin {

namespace {

std::string address(const char* built_in, [[maybe_unused]] const char* test_variable) {
#ifdef ORVALIN_TEST_HOOKS
  if (test_hooks_enabled()) {
    if (const char* moved = std::getenv(test_variable); moved && *moved) return moved;
    // A test run never reaches the deployed address: without its fake nothing answers.
    return "http://127.0.0.1:9";
  }
#endif
  return built_in;
}

}  // namespace

std::string identity_server() { return address(ORV_IDENTITY_SERVER, "ORVALIN_TEST_IDENTITY_URL"); }
std::string default_server() { return address(ORV_DEFAULT_SERVER, "ORVALIN_TEST_DEFAULT_SERVER"); }
std::string release_server() { return address(ORV_RELEASE_SERVER, "ORVALIN_TEST_RELEASE_URL"); }

}  // namespace orvalin
