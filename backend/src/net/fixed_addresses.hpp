#pragma once
// The fixed addresses the back end talks to besides the stored music server, each a base address
// with its scheme and without a trailing "/". They are build settings; only test-hook builds let
// the end-to-end runs move them to loopback fakes through the environment (and there an address
// without its variable goes to a closed loopback port).
#include <string>

namespace orvalin {

// The identity server of the in-app sign-in (device code).
std::string identity_server();
// The music server used when none is stored; the page's DEFAULT_SERVER comes from the same setting.
std::string default_server();
// The maker's site that answers the release endpoint.
std::string release_server();

}  // namespace orvalin
