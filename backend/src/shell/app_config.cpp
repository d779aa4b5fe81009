/*
 * Copies the compile-time identity into one owned AppConfiguration; window size and entry page
 * keep their struct defaults.
 */
#include "shell/app_config.hpp"

#include <stdexcept>

namespace orvalin {

AppConfiguration build_app_configuration() {
  const auto version = parse_semver(identity::version);
  if (!version) throw std::runtime_error("the application version is not a semantic version");
  AppConfiguration c;
  c.identifier = identity::identifier;
  c.product_name = identity::product_name;
  c.version_text = identity::version;
  // Its pre_release and build are views into the static version text.
  c.version = *version;
  c.authors = identity::authors;
  c.description = identity::description;
  c.package_name = identity::package_name;
  c.window.title = c.product_name;
  return c;
}

}  // namespace orvalin
